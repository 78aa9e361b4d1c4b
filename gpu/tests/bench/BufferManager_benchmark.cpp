// Per-frame cost of the pass-through (host -> input buffer -> Vulkan copy -> output buffer -> host)
// next to a plain memcpy of the same frame bytes, the floor of any copy path.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "arvo/vulkan/BufferManager.h"
#include "arvo/vulkan/ObjectCount.h"

namespace {

using zenoth::core::FrameData;

// Times the whole host-to-host path through the buffer manager and a bare memcpy over the same
// sizes and pixel formats. Both cases build padded input and output pictures with Frame and report
// bytes processed the same way, so their throughputs compare directly. PassThrough runs one
// complete frame before timing, then also reports how many Vulkan objects the later frames create.
constexpr int kPadding = 256;  // bytes after every row, as hosts often align rows

// frame.data points into bytes, so the vector must not be resized while the record is in use, and
// the record of a copied Frame would still point at the first one's pixels.
struct Frame {
  std::vector<std::uint8_t> bytes;
  FrameData frame;
  Frame(zenoth::core::COLOR_TYPE colorType, int width, int height) {
    // At 4 bytes a pixel, a row of 1920 pixels takes 1920 * 4 + 256 = 7936 bytes.
    const int rowBytes = width * static_cast<int>(zenoth::core::bytesPerPixel(colorType)) + kPadding;
    bytes.assign(static_cast<std::size_t>(rowBytes) * height, 0x5A);
    frame.data = bytes.data();
    frame.memoryType = zenoth::core::MEMORY_TYPE_HOST;
    frame.colorType = colorType;
    frame.size = static_cast<std::uint32_t>(bytes.size());
    frame.width = width;
    frame.height = height;
    frame.rowBytes = rowBytes;
  }
};

void PassThrough(benchmark::State& state) {
  const auto colorType = static_cast<zenoth::core::COLOR_TYPE>(state.range(2));
  Frame in(colorType, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  Frame out(colorType, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  arvo::vulkan::BufferManager manager("");
  if (!manager.setDevice(nullptr)) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  // Runs one frame in the order the data travels, stopping at the first step that fails. Both
  // create calls are repeated for every frame and so belong to the measured cost.
  auto frame = [&] {
    return !manager.createBufferInput(in.frame).empty() && !manager.createBufferOutput(out.frame).empty() &&
           manager.copyToVulkan() && manager.copyVulkan() && manager.copyFromVulkan();
  };
  if (!frame()) {  // the first frame makes the buffers
    state.SkipWithError("pass-through failed");
    return;
  }
  // Read after the warm-up frame, so the difference taken below covers the timed frames alone.
  const auto created = arvo::vulkan::vulkanObjectsCreated();
  for (auto _ : state) {
    if (!frame()) {
      state.SkipWithError("pass-through failed");
      break;
    }
    benchmark::DoNotOptimize(out.bytes.data());
  }
  // kAvgIterations divides the difference by the iteration count: 6 objects over 3 frames would
  // show as 2.
  state.counters["vk_objects_per_frame"] = benchmark::Counter(
      static_cast<double>(arvo::vulkan::vulkanObjectsCreated() - created), benchmark::Counter::kAvgIterations);
  // Counts the frame once per iteration, padding included, however many copies its bytes go
  // through.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * in.frame.size);
}

void Memcpy(benchmark::State& state) {
  const auto colorType = static_cast<zenoth::core::COLOR_TYPE>(state.range(2));
  Frame in(colorType, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  Frame out(colorType, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    std::memcpy(out.bytes.data(), in.bytes.data(), in.bytes.size());
    // Together with ClobberMemory this makes the compiler assume that the copied bytes are read,
    // so it cannot drop the memcpy.
    benchmark::DoNotOptimize(out.bytes.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * in.frame.size);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h", "color"});
  for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
    // The format travels as the enum's number and is cast back in the cases; two sizes by three
    // formats give six runs of each.
    for (int color :
         {zenoth::core::COLOR_TYPE_BGRA_8U, zenoth::core::COLOR_TYPE_BGRA_16U, zenoth::core::COLOR_TYPE_BGRA_32F}) {
      b->Args({w, h, color});
    }
  }
  b->Unit(benchmark::kMillisecond);
  b->UseRealTime();
}

}  // namespace

BENCHMARK(Memcpy)->Apply(Sizes);
BENCHMARK(PassThrough)->Apply(Sizes);
BENCHMARK_MAIN();
