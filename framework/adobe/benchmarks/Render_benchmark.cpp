// Per-frame render time of a pass-through instance beside a plain memcpy of the frame, at 1080p
// and 4K: through the core and the GPU buffer manager (what the render command runs), and through
// the whole plug-in driven by the host library (with the host's own frame handling, steady frames,
// also with the message over the frame); and the first frame of a new instance at 4K.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "../tests/FakeHost.h"
#include "framework/adobe/AdobeParamSettingHandler.h"
#include "framework/adobe/AdobePtrData.h"
#include "vop/host/Host.h"
#include "zenoth/core/RenderingUsecases.h"

namespace {

using zenoth::core::FrameData;
namespace P = zenoth::framework::adobe::ParamIndex;

struct Frames {
  std::vector<std::uint8_t> in, out;
  std::shared_ptr<FrameData> inFrame = std::make_shared<FrameData>(), outFrame = std::make_shared<FrameData>();
  Frames(int w, int h) : in(static_cast<std::size_t>(w) * h * 4, 7), out(in.size()) {
    *inFrame = FrameData{in.data(),
                         zenoth::core::MEMORY_TYPE_HOST,
                         zenoth::core::COLOR_TYPE_BGRA_8U,
                         static_cast<std::uint32_t>(in.size()),
                         w,
                         h,
                         w * 4,
                         0};
    *outFrame = *inFrame;
    outFrame->data = out.data();
  }
};

void Memcpy(benchmark::State& state) {
  Frames f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    std::memcpy(f.out.data(), f.in.data(), f.in.size());
    benchmark::DoNotOptimize(f.out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.in.size()));
}

void CoreRender(benchmark::State& state) {
  Frames f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  fakehost::Call call;
  for (int i :
       {P::NEVER_ANALYZED, P::ENABLE_ANALYZE, P::STABILIZATION_METADATA, P::BREATHING_METADATA, P::DATA_FROM_OLD_VER}) {
    call.check(i, false, false);
  }
  zenoth::framework::adobe::AdobePtrData record;
  auto handler = std::make_shared<zenoth::framework::adobe::AdobeParamSettingHandler>(&call.in, &call.out,
                                                                                      call.paramArray(true), &record);
  for (auto _ : state) {
    if (!zenoth::core::RenderingUsecases::render(f.inFrame, f.outFrame, 0, handler, zenoth::core::MEMORY_TYPE_HOST,
                                                 nullptr, false)) {
      state.SkipWithError("render failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.in.size()));
}

void PluginRender(benchmark::State& state) {
  vop::host::Host host;
  std::string error;
  if (!host.load(VOP_VELM_BUNDLE, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  host.globalSetup();
  host.paramsSetup();
  const std::int32_t id = host.newInstance();
  host.sequenceSetup(id);
  host.setParamValue(id, P::NEVER_ANALYZED, state.range(2) != 0 ? 1 : 0);  // 1: the message over the frame
  vop::host::Image in, out;
  in.allocate(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), vop::host::PixelFormat::Bgra8);
  // Steady frames: the first frame of an instance (device, pipelines, buffers) is PluginFirstFrame's.
  if (host.render(id, in, out, 0).err != 0) {
    state.SkipWithError("render failed");
    return;
  }
  for (auto _ : state) {
    if (host.render(id, in, out, 0).err != 0) {
      state.SkipWithError("render failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(in.pixels.size()));
}

// The first frame of a new instance at the benchmark's size: set-up, first render and set-down of
// one instance per iteration (only the render is timed), in a process that already renders frames
// of that size through another instance (range 2 = 1), or in which the last instance has gone
// before the new one comes (range 2 = 0). Range 3 = 1 marks the clip never analysed, so the
// frame shows the message.
void PluginFirstFrame(benchmark::State& state) {
  vop::host::Host host;
  std::string error;
  if (!host.load(VOP_VELM_BUNDLE, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  host.globalSetup();
  host.paramsSetup();
  const double neverAnalysed = state.range(3) != 0 ? 1 : 0;
  vop::host::Image in, out;
  in.allocate(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), vop::host::PixelFormat::Bgra8);
  const std::int32_t other = host.newInstance();
  host.sequenceSetup(other);
  host.setParamValue(other, P::NEVER_ANALYZED, neverAnalysed);
  if (host.render(other, in, out, 0).err != 0) {
    state.SkipWithError("render failed");
    return;
  }
  if (state.range(2) == 0) {
    host.sequenceSetdown(other);
    host.deleteInstance(other);
  }
  for (auto _ : state) {
    state.PauseTiming();
    const std::int32_t id = host.newInstance();
    host.sequenceSetup(id);
    host.setParamValue(id, P::NEVER_ANALYZED, neverAnalysed);
    state.ResumeTiming();
    const bool rendered = host.render(id, in, out, 0).err == 0;
    state.PauseTiming();
    host.sequenceSetdown(id);
    host.deleteInstance(id);
    state.ResumeTiming();
    if (!rendered) {
      state.SkipWithError("render failed");
      break;
    }
  }
}

void FirstFrameSizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h", "other", "message"});
  for (const std::int64_t message : {0, 1}) {
    for (const std::int64_t other : {1, 0}) b->Args({3840, 2160, other, message});
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

// Wall time: the frame's copies run on the Vulkan driver's threads, not the calling one.
BENCHMARK(Memcpy)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CoreRender)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PluginRender)
    ->ArgNames({"w", "h", "message"})
    ->Args({1920, 1080, 0})
    ->Args({3840, 2160, 0})
    ->Args({3840, 2160, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(PluginFirstFrame)->Apply(FirstFrameSizes);
BENCHMARK_MAIN();
