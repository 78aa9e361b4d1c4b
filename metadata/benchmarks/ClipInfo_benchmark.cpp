// clipinfo's whole-clip JSON on one thread (`clipinfo --json --threads 1 CLIP`, the tool's own
// code, its output discarded) beside a plain read of the same file, as `cat` reads it: 128 KiB at a
// time through the file's descriptor, each piece handed to the same discarding stream. Compare the
// processor times (goal: the JSON within 4x the read).
//
//   metadata_clipinfo_benchmark --clip=CLIP.mxf [benchmark options]
//
// `metadata/fixtures/make_clip.py clip CLIP.mxf --variant mxf-basic --frames 30000 --size 16x16`
// makes the 30,000-frame clip the goal is set for.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ClipBenchmark.h"
#include "ClipInfoRun.h"

namespace {

// A stream that takes every byte and keeps none, counting them.
struct Discard {
  std::FILE* stream = nullptr;
  std::uint64_t bytes = 0;
  Discard() {
    cookie_io_functions_t io{};
    io.write = [](void* self, const char*, std::size_t size) -> ssize_t {
      static_cast<Discard*>(self)->bytes += size;
      return static_cast<ssize_t>(size);
    };
    stream = fopencookie(this, "w", io);
    if (stream == nullptr) throw std::runtime_error("fopencookie failed");
  }
  ~Discard() { std::fclose(stream); }
  Discard(const Discard&) = delete;
  Discard& operator=(const Discard&) = delete;
};

void clipinfoJson(benchmark::State& state, const std::string& path) {
  Discard out;
  Discard err;
  std::string program = "clipinfo", json = "--json", threads = "--threads", one = "1", clip = path;
  std::vector<char*> argv{program.data(), json.data(), threads.data(), one.data(), clip.data()};
  for (auto _ : state) {
    const int status = clipinfo::main(static_cast<int>(argv.size()), argv.data(), out.stream, err.stream);
    std::fflush(out.stream);
    if (status != 0) state.SkipWithError("clipinfo failed");
  }
  state.counters["output_bytes"] = static_cast<double>(out.bytes) / static_cast<double>(state.iterations());
}

void readFile(benchmark::State& state, const std::string& path) {
  Discard out;
  std::vector<char> buffer(128 * 1024);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      state.SkipWithError("cannot open the clip");
      break;
    }
    for (;;) {
      const ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got <= 0) break;
      std::fwrite(buffer.data(), 1, static_cast<std::size_t>(got), out.stream);
    }
    ::close(fd);
    std::fflush(out.stream);
  }
  state.counters["file_bytes"] = static_cast<double>(out.bytes) / static_cast<double>(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  return clip_benchmark::runWithClips(argc, argv, [](const std::string& clip, const std::string& name) {
    benchmark::RegisterBenchmark(("ClipinfoJsonOneThread/" + name).c_str(), clipinfoJson, clip)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ReadFile/" + name).c_str(), readFile, clip)->Unit(benchmark::kMillisecond);
  });
}
