// Cost of one corrected frame on the CPU (the engine's per-frame work besides the buffer copies).
#include "Warp.h"
#include "velm/VelmLib.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// Times warpFrame on a 1920x1080 frame in the pixel format given at registration, with both
// buffers allocated and filled before the timed loop so that setup stays out of the result.
void warp(benchmark::State& state, std::uint32_t format) {
  const std::uint32_t w = 1920, h = 1080;
  const std::uint32_t bpp = velm_engine::bytesPerPixel(format);
  std::vector<std::uint8_t> in(std::size_t(w) * h * bpp, 0x40), out(in.size());
  velm_engine::FrameView src{in.data(), w, h, w * bpp, format, false};
  velm_engine::FrameView dst{out.data(), w, h, w * bpp, format, false};
  const velm_engine::WarpTransform t{1.5, 12.0, -7.0, 1.08};
  for (auto _ : state) {
    velm_engine::warpFrame(src, dst, t);
    // Lets the output pointer escape, so the optimizer can't discard the warp as unused work.
    benchmark::DoNotOptimize(out.data());
  }
  // One item per iteration, so the reported items per second are frames per second.
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(warp, rgba8_1080p, velm::kPixelRgba8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(warp, rgba32f_1080p, velm::kPixelRgba32F)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
