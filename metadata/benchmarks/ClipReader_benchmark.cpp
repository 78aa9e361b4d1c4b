// Reading every frame's metadata of a clip, as the stabilisation analysis does: a new reader over
// the clip file, then each frame's real-time bytes in order (and, in the second benchmark, the
// acquisition sets parsed from them). The counters give the reads through a counting byte source.
//
//   metadata_clip_reader_benchmark --clip=A.mxf --clip=B.mp4 [benchmark options]
//
// compare_ffprobe.py makes the 10,000-frame clips, runs this and ffprobe -show_packets on them.
#include "ClipBenchmark.h"

namespace {

using namespace clip_benchmark;

void parseEveryFrame(benchmark::State& state, const std::string& path) {
  Counted last;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    last = open(path);
    frames = last.reader->getFrameCount();
    std::uint64_t sets = 0;
    for (std::uint64_t f = 0; f < frames; ++f) sets += last.reader->getAcquisitions(f).size();
    benchmark::DoNotOptimize(sets);
  }
  report(state, last, frames);
}

}  // namespace

int main(int argc, char** argv) {
  return runWithClips(argc, argv, [](const std::string& clip, const std::string& name) {
    benchmark::RegisterBenchmark(("ReadEveryFrame/" + name).c_str(), readEveryFrame, clip)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ParseEveryFrame/" + name).c_str(), parseEveryFrame, clip)
        ->Unit(benchmark::kMillisecond);
  });
}
