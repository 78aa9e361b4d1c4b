// The importer's metadata pass (selector 39 through the bundle: read the metadata, write rating
// and 1,000 markers: a backup copy of the whole clip, then the clip updated in place) on a 200 MB
// MP4, beside a plain copy of the same file. The clip is made once by the clip tool (1,000 marks)
// and grown to 200 MB with a top-level free box.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "vop/host/ImporterHost.h"

namespace {

// The size that marks a finished clip, in masterClip and in both byte rates. It must stay below 4
// GiB, because the padding box carries a 32-bit size.
constexpr std::uint64_t kClipBytes = 200ull * 1024 * 1024;

// Makes the clip on the first call and returns the same path afterwards. Both benchmarks call it
// before their timing loops, so making the clip is not measured.
const std::filesystem::path& masterClip() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path dir = std::filesystem::path(VOP_BINARY_DIR) / "importer" / "benchmark_clips";
    std::filesystem::create_directories(dir);
    const auto clip = dir / "marks1000.mp4";
    // Only the exact size decides reuse, so a clip left half padded is made again. After changing
    // the marks or tool arguments, delete the old file, or it is still used.
    if (std::filesystem::exists(clip) && std::filesystem::file_size(clip) == kClipBytes) return clip;
    std::string marks;
    for (int i = 1; i <= 1000; ++i) marks += std::to_string(i) + ":Mark " + std::to_string(i) + ";";
    const auto made = kvtest::runProgram({VOP_PYTHON3, VOP_MAKE_CLIP, "clip", clip.string(), "--fps", "25", "--frames",
                                          "1100", "--clip-status", "OK", "--marks", marks},
                                         {}, true);
    if (made.exitCode != 0) throw std::runtime_error("clip tool failed");
    const std::uint64_t size = std::filesystem::file_size(clip);
    const std::uint64_t pad = kClipBytes - size;
    std::ofstream out(clip, std::ios::binary | std::ios::app);
    // The box size is big-endian and counts its own 8 header bytes: a 1,000,000-byte clip gives
    // pad 208,715,200, written 0C 70 BD C0. The made clip must be at least 8 bytes shorter than
    // kClipBytes.
    const unsigned char header[8] = {static_cast<unsigned char>(pad >> 24),
                                     static_cast<unsigned char>(pad >> 16),
                                     static_cast<unsigned char>(pad >> 8),
                                     static_cast<unsigned char>(pad),
                                     'f',
                                     'r',
                                     'e',
                                     'e'};
    out.write(reinterpret_cast<const char*>(header), 8);
    const std::vector<char> zeros(1 << 20, 0);
    // Writes 1 MiB at a time, with a shorter last piece; for that clip, 199 full blocks and then
    // 48,568 bytes.
    for (std::uint64_t left = pad - 8; left > 0;) {
      const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(left, zeros.size()));
      out.write(zeros.data(), n);
      left -= static_cast<std::uint64_t>(n);
    }
    return clip;
  }();
  return path;
}

void BM_ImportPass(benchmark::State& state) {
  vop::host::ImporterHost host;
  std::string error;
  if (!host.load(VOP_IMPORTER_BUNDLE, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  ImImportInfoRec info{};
  host.init(info);
  const auto work = masterClip().parent_path() / "work.mp4";
  for (auto _ : state) {
    // The pass changes its clip in place, so each iteration starts from a fresh copy, made with
    // the clock stopped.
    state.PauseTiming();
    std::filesystem::copy_file(masterClip(), work, std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    ImFileRec rec{};
    if (host.importMetadata(work.string(), rec) != IM_RESULT_METADATA_WRITTEN) state.SkipWithError("pass failed");
    // Closing is inside the timed part.
    host.closeFile(rec);
  }
  // Counts the clip once per iteration, whatever the pass writes, so the rate compares directly
  // with BM_CopyFile.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kClipBytes));
}

void BM_CopyFile(benchmark::State& state) {
  const auto work = masterClip().parent_path() / "copy.mp4";
  for (auto _ : state) {
    std::filesystem::copy_file(masterClip(), work, std::filesystem::copy_options::overwrite_existing);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kClipBytes));
}

}  // namespace

BENCHMARK(BM_CopyFile)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ImportPass)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
