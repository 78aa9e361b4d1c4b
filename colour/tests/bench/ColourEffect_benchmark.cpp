// Per-frame render time of the colour effect at 1080p and 4K (8-bit BGRA, a clip with 1600 EI on
// 800 ISO and a 33-point look table): through the whole plug-in driven by the host library, beside
// the exposure pass alone on the same frames (copy in, pass, copy out through a buffer manager).
// HostFrameHandling is the host library's share of PluginRender. Runs in a temporary home of its own.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "arvo/colour/ArvoLUTParser.h"
#include "arvo/vulkan/IBufferManager.h"
#include "arvo/vulkan/Pavro.h"
#include "fixtures/ClipFixtures.h"
#include "vop/host/Host.h"

namespace {

std::string g_clip;

void PassAlone(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  auto manager = arvo::vulkan::createBufferManager("");
  auto pass = arvo::vulkan::createPavro();
  if (!manager->setDevice(nullptr) || !pass->setDevice(manager)) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  ostrel::lut_parser* table = ostrel::create_lut_parser(g_clip.c_str());
  pass->importLut(table->get_lut());
  ostrel::delete_lut_parser(table);
  std::vector<std::uint8_t> in(static_cast<std::size_t>(width) * height * 4, 0x40), out(in.size());
  zenoth::core::FrameData host{in.data(),
                               zenoth::core::MEMORY_TYPE_HOST,
                               zenoth::core::COLOR_TYPE_BGRA_8U,
                               static_cast<std::uint32_t>(in.size()),
                               width,
                               height,
                               width * 4,
                               0};
  for (auto _ : state) {
    auto input = std::make_shared<zenoth::core::FrameData>(manager->createBufferInput(host));
    host.data = out.data();
    auto output = std::make_shared<zenoth::core::FrameData>(manager->createBufferOutput(host));
    host.data = in.data();
    if (!manager->copyToVulkan() || !pass->render(input, output, 1600, 800, true) || !manager->copyFromVulkan()) {
      state.SkipWithError("pass failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(in.size()));
}

void PluginRender(benchmark::State& state) {
  vop::host::Host host;
  std::string error;
  if (!host.load(VOP_QUON_BUNDLE, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  host.globalSetup();
  host.paramsSetup();
  vop::host::ClipInfo clip;
  clip.path = g_clip;
  const std::int32_t id = host.newInstance(clip);
  host.sequenceSetup(id);
  host.updateParamsUI(id);
  vop::host::Image in, out;
  in.allocate(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), vop::host::PixelFormat::Bgra8);
  for (auto _ : state) {
    if (host.render(id, in, out, 0).err != 0) {
      state.SkipWithError("render failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(in.pixels.size()));
  host.globalSetdown();
}

// The host library's own work per render call (its copy of the input and a new output image), which
// PluginRender includes and the plug-in does not do.
void HostFrameHandling(benchmark::State& state) {
  vop::host::Image in;
  in.allocate(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), vop::host::PixelFormat::Bgra8);
  for (auto _ : state) {
    vop::host::Image src = in.converted(vop::host::PixelFormat::Bgra8);
    vop::host::Image out;
    out.allocate(src.width, src.height, src.format);
    benchmark::DoNotOptimize(out.pixels.data());
    benchmark::DoNotOptimize(src.pixels.data());
  }
}

}  // namespace

BENCHMARK(HostFrameHandling)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PassAlone)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PluginRender)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::string home = (fs::temp_directory_path() / "vop-colour-bench-XXXXXX").string();
  if (mkdtemp(home.data()) == nullptr) return 1;
  fs::create_directories(fs::path(home) / "tmp");
  setenv("HOME", home.c_str(), 1);
  setenv("TMPDIR", (fs::path(home) / "tmp").c_str(), 1);
  g_clip = vop::fixtures::makeClip(
               (fs::path(home) / "A.MXF").string(),
               {"--frames", "4", "--size", "64x36", "--exposure-index", "1600", "--iso", "800", "--elut-lattice", "33"})
               .clip;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
