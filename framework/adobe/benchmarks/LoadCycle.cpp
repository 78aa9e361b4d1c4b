// Resource check of the plug-in in one host process (not run by ctest):
//   framework_load_cycle BUNDLE CLIP cycles N      load, set up, analyse, render, set down and
//                                                  unload N times; threads, open files, memory
//                                                  and the allocator's heap, then the growth from
//                                                  cycle 1 (and cycle 10) to cycle N
//   framework_load_cycle BUNDLE CLIP frames N      one analysed instance renders N frames; peak
//                                                  memory after 100 and after N frames
// CLIP: a clip with camera metadata (metadata/fixtures/make_clip.py). HOME is pointed at a
// temporary folder for the plug-in's settings, log and analysis data.
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "vop/host/Host.h"

namespace {

using namespace vop::host;

std::size_t entries(const char* folder) {
  std::size_t n = 0;
  if (DIR* d = opendir(folder)) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// A line of /proc/self/status in kB ("VmRSS", "VmHWM").
long statusKb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return -1;
}

Image picture(std::int32_t w, std::int32_t h) {
  Image image;
  image.allocate(w, h, PixelFormat::Bgra8);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
  return image;
}

// Loads the bundle and sets up one analysed instance of the clip; false on any failure.
bool setUp(Host& host, const std::string& bundle, const std::string& clip, std::int32_t& id) {
  std::string error;
  if (!host.load(bundle, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  ClipInfo info;
  info.path = clip;
  if (host.globalSetup().err || host.paramsSetup().err) return false;
  id = host.newInstance(info);
  if (host.sequenceSetup(id).err || host.updateParamsUI(id).err) return false;
  const FxErr analysed = host.userChangedParam(id, 2).err;
  if (analysed != FX_ERR_NONE) std::fprintf(stderr, "Analyze answered %d\n", analysed);
  return analysed == FX_ERR_NONE;
}

struct Figures {
  std::size_t threads = 0, files = 0;
  long rssKb = 0;
};

// One line of figures; heap: what the allocator holds from the system (all arenas), of it in use.
Figures report(const char* when) {
  const Figures f{entries("/proc/self/task"), entries("/proc/self/fd"), statusKb("VmRSS")};
  const struct mallinfo2 heap = mallinfo2();
  std::printf("%-22s threads %3zu  open files %3zu  RSS %7ld kB  peak RSS %7ld kB  heap %6zu kB (in use %6zu kB)\n",
              when, f.threads, f.files, f.rssKb, statusKb("VmHWM"), (heap.arena + heap.hblkhd) / 1024,
              (heap.uordblks + heap.hblkhd) / 1024);
  std::fflush(stdout);
  return f;
}

double growth(long from, long to) { return from > 0 ? 100.0 * static_cast<double>(to - from) / from : 0.0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s BUNDLE CLIP cycles|frames N\n", argv[0]);
    return 2;
  }
  const std::string bundle = argv[1], clip = argv[2], mode = argv[3];
  const long n = std::strtol(argv[4], nullptr, 10);
  char home[] = "/tmp/vop-load-cycle-XXXXXX";
  if (mkdtemp(home) == nullptr) return 2;
  setenv("HOME", home, 1);
  const Image in = picture(160, 90);
  const Figures before = report("before");
  int status = 0;
  if (mode == "cycles") {
    Figures first, tenth, last;
    for (long cycle = 1; cycle <= n && status == 0; ++cycle) {
      {
        Host host;
        std::int32_t id = 0;
        Image out;
        if (!setUp(host, bundle, clip, id) || host.render(id, in, out, 0).err != FX_ERR_NONE ||
            host.globalSetdown().err != FX_ERR_NONE) {
          std::fprintf(stderr, "cycle %ld failed\n", cycle);
          status = 1;
        }
      }  // the host unloads the plug-in
      if (cycle == 1 || cycle % 10 == 0 || cycle == n) {
        last = report(("after cycle " + std::to_string(cycle)).c_str());
        if (cycle == 1) first = last;
        if (cycle == 10) tenth = last;
      }
    }
    if (status == 0) {
      std::printf("threads %zu -> %zu, open files %zu -> %zu (before cycle 1 -> after cycle %ld)\n", before.threads,
                  last.threads, before.files, last.files, n);
      std::printf("RSS growth: cycle 1 -> %ld %+.1f%%", n, growth(first.rssKb, last.rssKb));
      if (n > 10) std::printf(", cycle 10 -> %ld %+.1f%%", n, growth(tenth.rssKb, last.rssKb));
      std::printf("\n");
    }
  } else {
    Host host;
    std::int32_t id = 0;
    if (!setUp(host, bundle, clip, id)) return 1;
    Image out;
    for (long frame = 0; frame < n; ++frame) {
      if (host.render(id, in, out, static_cast<std::int32_t>(frame % 24)).err != FX_ERR_NONE) {
        std::fprintf(stderr, "frame %ld failed\n", frame);
        return 1;
      }
      if (frame + 1 == 100 || frame + 1 == n) report(("after " + std::to_string(frame + 1) + " frames").c_str());
    }
    host.globalSetdown();
  }
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return status;
}
