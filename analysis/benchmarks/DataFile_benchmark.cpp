// Loading a clip's analysis data file as the analysis object does (loadFromFile), with the heap's
// peak and the bytes read measured: a file at the general size limit (about 84 MB) of random bytes
// behind a valid version field, which is refused after its head, and real saved analyses of a
// short and of a long clip for comparison. Counters: the file's bytes, the bytes read during one
// load (the kernel's count, /proc/self/io), and the peak of the heap during one load above what
// was in use before.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "HeapPeak.h"
#include "tamsa_ofx/TamsaDataFileManager.h"

namespace {

namespace fs = std::filesystem;

std::uint64_t bytesRead() {
  std::ifstream io("/proc/self/io");
  std::string name;
  std::uint64_t value = 0;
  while (io >> name >> value) {
    if (name == "rchar:") return value;
  }
  return 0;
}

std::string le32(std::uint32_t n) {
  return {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF), static_cast<char>((n >> 16) & 0xFF),
          static_cast<char>(n >> 24)};
}

// The engine's saved analysis of a clip of that many frames with one stored calculation.
std::string savedAnalysis(std::uint32_t frames) {
  std::string bytes =
      std::string("VOPVELM1") + le32(1) + le32(frames) + le32(1) + le32(0) + le32(0) + le32(0) + le32(1) + le32(0);
  bytes.resize(bytes.size() + 20u * frames + 8 + 4, '\x5A');
  return bytes;
}

const char* const kClips[] = {"/clips/random.mxf", "/clips/short.mxf", "/clips/long.mxf"};
const char* const kLabels[] = {"random bytes at the limit", "saved analysis, 600 frames",
                               "saved analysis, 216,000 frames"};
const tamsa_ofx::TamsaDataFileManager::ProductInfo kProduct{L"nle_plugin", 3, 0};

// The three files in a home folder of the benchmark's own (HOME is pointed there).
struct Files {
  fs::path home = fs::temp_directory_path() / ("data_file_benchmark_" + std::to_string(::getpid()));
  Files() {
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    const std::string version = "VELM 2.4.1";
    const std::string head = le32(static_cast<std::uint32_t>(version.size())) + version;
    std::string random(static_cast<std::size_t>(tamsa_ofx::kMaxDataFileBytes) - head.size(), '\0');
    std::mt19937_64 generator(7);
    for (char& c : random) c = static_cast<char>(generator());
    write(kClips[0], head + random);
    write(kClips[1], head + savedAnalysis(600));
    write(kClips[2], head + savedAnalysis(216000));
  }
  ~Files() {
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }
  static void write(const char* clip, const std::string& bytes) {
    tamsa_ofx::TamsaDataFileManager manager(clip, kProduct);
    std::ofstream(manager.dataFilePath(), std::ios::binary) << bytes;
  }
};

const Files& files() {
  static const Files f;
  return f;
}

void BM_LoadDataFile(benchmark::State& state) {
  (void)files();
  const char* clip = kClips[state.range(0)];
  state.SetLabel(kLabels[state.range(0)]);
  tamsa_ofx::TamsaDataFileManager manager(clip, kProduct);
  std::size_t peak = 0;
  std::uint64_t read = 0;
  std::size_t loaded = 0;
  for (auto _ : state) {
    const std::size_t before = vop_bench::startHeapPeak();
    const std::uint64_t readBefore = bytesRead();
    {
      const auto stored = manager.loadFromFile();
      loaded = stored.second.size();
      benchmark::DoNotOptimize(stored);
    }
    read = std::max(read, bytesRead() - readBefore);
    peak = std::max(peak, vop_bench::heapPeak() - before);
  }
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(manager.dataFilePath()));
  state.counters["loaded_bytes"] = static_cast<double>(loaded);
  state.counters["read_bytes"] = static_cast<double>(read);
  state.counters["peak_bytes"] = static_cast<double>(peak);
}
BENCHMARK(BM_LoadDataFile)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
