// Per-frame cost of the exposure pass (copy in, kernel, copy out) without a table and with 33- and
// 65-point tables, beside a trivial gain kernel of the same shape (the pass's own kernel with
// exposure only) and the buffer manager's plain copy, on frames already in the manager's buffers.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "arvo/vulkan/IBufferManager.h"
#include "arvo/vulkan/PavroImpl.h"

namespace {

using zenoth::core::FrameData;

// Times the pass's render call and the manager's own buffer copy over the same frame sizes and
// layouts. Frames owns the manager, the host pixels and the two buffers; ready() must succeed
// before a loop starts, and it uploads the input once, outside the timing. ExposurePass then
// repeats render and PlainCopy repeats copyVulkan on those same buffers. Both read the values set
// by Args by position, so their order there must match the range() indexes.
struct Frames {
  std::shared_ptr<arvo::vulkan::IBufferManager> manager = arvo::vulkan::createBufferManager("");
  std::vector<std::uint8_t> in, out;
  std::shared_ptr<FrameData> input, output;

  bool ready(int width, int height, zenoth::core::COLOR_TYPE layout) {
    if (!manager->setDevice(nullptr)) return false;
    const int rowBytes = width * static_cast<int>(zenoth::core::bytesPerPixel(layout));
    in.assign(static_cast<std::size_t>(rowBytes) * height, 0x40);
    out.assign(in.size(), 0);
    FrameData host{in.data(), zenoth::core::MEMORY_TYPE_HOST,
                   layout,    static_cast<std::uint32_t>(in.size()),
                   width,     height,
                   rowBytes,  0};
    input = std::make_shared<FrameData>(manager->createBufferInput(host));
    // The same description serves the output, whose size and layout are equal; only the pointer
    // moves to the second vector.
    host.data = out.data();
    output = std::make_shared<FrameData>(manager->createBufferOutput(host));
    return !input->empty() && !output->empty() && manager->copyToVulkan();
  }
};

// Red runs fastest, the order in which the pass reads a table. n must be at least 2, since n - 1
// divides: with n = 33, r = 16 gives 16 / 32 = 0.5.
std::vector<float> identity(int n) {
  std::vector<float> table;
  for (int b = 0; b < n; ++b)
    for (int g = 0; g < n; ++g)
      for (int r = 0; r < n; ++r) {
        table.push_back(static_cast<float>(r) / (n - 1));
        table.push_back(static_cast<float>(g) / (n - 1));
        table.push_back(static_cast<float>(b) / (n - 1));
      }
  return table;
}

void Args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h", "color", "lut"});
  for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
    for (int color : {zenoth::core::COLOR_TYPE_BGRA_8U, zenoth::core::COLOR_TYPE_BGRA_16U}) {
      // PlainCopy does not read lut, so its three rows for one size and layout time the same copy.
      for (int lut : {0, 33, 65}) b->Args({w, h, color, lut});
    }
  }
  b->Unit(benchmark::kMillisecond);
  // Wall-clock time, because work on the GPU does not show in this thread's CPU time.
  b->UseRealTime();
}

// lut 0: exposure only, which is the gain kernel the goal compares with.
void ExposurePass(benchmark::State& state) {
  Frames frames;
  if (!frames.ready(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                    static_cast<zenoth::core::COLOR_TYPE>(state.range(2)))) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  auto pass = std::make_shared<arvo::vulkan::PavroImpl>();
  const int lattice = static_cast<int>(state.range(3));
  if (lattice != 0) pass->importLut(identity(lattice));
  // This untimed render keeps first-use costs, the table upload among them, out of the loop.
  if (!pass->setDevice(frames.manager) || !pass->render(frames.input, frames.output, 1600, 800, lattice != 0)) {
    state.SkipWithError("pass failed");
    return;
  }
  for (auto _ : state) {
    if (!pass->render(frames.input, frames.output, 1600, 800, lattice != 0)) {
      state.SkipWithError("pass failed");
      break;
    }
  }
  state.counters["table_uploads"] = static_cast<double>(pass->tableUploads());
  pass.reset();
}

void PlainCopy(benchmark::State& state) {
  Frames frames;
  if (!frames.ready(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                    static_cast<zenoth::core::COLOR_TYPE>(state.range(2)))) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  for (auto _ : state) {
    frames.manager->copyVulkan();
  }
}

}  // namespace

BENCHMARK(ExposurePass)->Apply(Args);
BENCHMARK(PlainCopy)->Apply(Args);
BENCHMARK_MAIN();
