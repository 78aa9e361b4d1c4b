// vop_steadiness: how steady a run of frames is, measured from the pictures alone.
//
//   vop_steadiness --count N [--first K] [--at-most R] [--pairs] INPUT [CORRECTED]
//     INPUT and CORRECTED name the frames with one %d (or %0Nd) for the frame number, K to K+N-1.
//     Prints the frame-to-frame motion of each run (mean of the absolute changes between
//     neighbouring frames: sideways and vertical in pixels, roll in degrees). With --at-most R the
//     corrected run's sideways motion and roll must be at most R times the input's (exit 1).
//   vop_steadiness --against REFERENCE FRAME
//     The frame laid onto the reference picture: its turn (its tilt against the reference), shift
//     and scale.
// Exit 0 when measured (and steady enough), 1 when not steady enough, 2 on bad arguments or
// pictures that cannot be read or matched.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FrameMotion.h"
#include "vop/host/Image.h"

namespace {

using vop::steadiness::Gray;
using vop::steadiness::Motion;

constexpr const char* kHelp =
    "usage: vop_steadiness --count N [--first K] [--at-most R] [--pairs] INPUT [CORRECTED]\n"
    "       vop_steadiness --against REFERENCE FRAME\n"
    "       vop_steadiness --help | --version\n"
    "\n"
    "How steady a run of frames is, measured from the pictures alone.\n"
    "INPUT and CORRECTED name the frames with one %d or %0Nd for the frame number (%% for a %).\n"
    "\n"
    "  --count N      the number of frames, 2 to 1000000\n"
    "  --first K      the first frame's number (default 1)\n"
    "  --at-most R    exit 1 when the corrected run moves more than R times the input, sideways or in roll\n"
    "  --pairs        print each pair of neighbouring frames too\n"
    "  --against REFERENCE FRAME\n"
    "                 the frame laid onto the reference picture: its turn, shift and scale\n"
    "  --help         this text\n"
    "  --version      the tool's version\n"
    "\n"
    "Exit status: 0 measured (and steady enough), 1 not steady enough, 2 a mistake in the arguments or\n"
    "pictures that cannot be read or matched.\n";

// One line naming the mistake, status 2.
int usage(const std::string& problem) {
  std::fprintf(stderr, "vop_steadiness: %s (see vop_steadiness --help)\n", problem.c_str());
  return 2;
}

// The file name of frame `number`: the pattern's one %d or %0Nd (N up to 9) replaced, %% kept as %.
// False when the pattern has no such field, more than one, or another % sequence.
bool frameName(const std::string& pattern, long number, std::string& out) {
  out.clear();
  int fields = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      out += pattern[i];
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int width = 0;
    if (j < pattern.size() && pattern[j] == '0') {
      ++j;
      if (j >= pattern.size() || pattern[j] < '1' || pattern[j] > '9') return false;
      width = pattern[j++] - '0';
    }
    if (j >= pattern.size() || pattern[j] != 'd' || ++fields > 1) return false;
    std::string digits = std::to_string(number);
    if (static_cast<int>(digits.size()) < width) digits.insert(0, std::size_t(width) - digits.size(), '0');
    out += digits;
    i = j;
  }
  return fields == 1;
}

bool load(const std::string& path, Gray& gray) {
  vop::host::Image image;
  std::string error;
  if (!vop::host::readImage(path, image, error)) {
    std::fprintf(stderr, "vop_steadiness: %s\n", error.c_str());  // the message names the file
    return false;
  }
  gray = vop::steadiness::toGray(image);
  return true;
}

bool parseNumber(const char* text, double low, double high, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(value) && value >= low && value <= high;
}

struct Run {
  double sideways = 0, vertical = 0, roll = 0;           // means of the absolute changes
  double maxSideways = 0, maxVertical = 0, maxRoll = 0;  // largest absolute changes
};

// The frame-to-frame motion of frames first .. first + count - 1; false (with a message) when a
// frame cannot be read, differs in size or cannot be laid onto its neighbour.
bool measureRun(const std::string& pattern, long first, long count, bool pairs, const char* label, Run& run) {
  Gray previous, current;
  std::string name;
  for (long k = 0; k < count; ++k) {
    frameName(pattern, first + k, name);
    if (!load(name, current)) return false;
    if (k > 0) {
      if (current.width != previous.width || current.height != previous.height) {
        std::fprintf(stderr, "vop_steadiness: %s: %dx%d, not %dx%d as the frame before\n", name.c_str(), current.width,
                     current.height, previous.width, previous.height);
        return false;
      }
      const Motion m = vop::steadiness::measure(previous, current);
      if (!m.found) {
        std::fprintf(stderr, "vop_steadiness: %s: could not be laid onto the frame before\n", name.c_str());
        return false;
      }
      if (pairs) {
        std::printf("%-10s frames %ld-%ld: sideways %+7.2f px, vertical %+7.2f px, roll %+6.2f deg, scale %.4f\n",
                    label, first + k - 1, first + k, m.dx, m.dy, m.roll, m.scale);
      }
      run.sideways += std::fabs(m.dx);
      run.vertical += std::fabs(m.dy);
      run.roll += std::fabs(m.roll);
      run.maxSideways = std::max(run.maxSideways, std::fabs(m.dx));
      run.maxVertical = std::max(run.maxVertical, std::fabs(m.dy));
      run.maxRoll = std::max(run.maxRoll, std::fabs(m.roll));
    }
    std::swap(previous, current);
  }
  const double n = double(count - 1);
  run.sideways /= n;
  run.vertical /= n;
  run.roll /= n;
  return true;
}

void printRun(const char* label, long count, const Run& r) {
  std::printf(
      "%-10s frame-to-frame motion over %ld frames: sideways %.2f px, vertical %.2f px, roll %.2f deg"
      " (largest %.2f px, %.2f px, %.2f deg)\n",
      label, count, r.sideways, r.vertical, r.roll, r.maxSideways, r.maxVertical, r.maxRoll);
}

int against(const std::string& referencePath, const std::string& framePath) {
  Gray reference, frame;
  if (!load(referencePath, reference) || !load(framePath, frame)) return 2;
  if (reference.width != frame.width || reference.height != frame.height) {
    std::fprintf(stderr, "vop_steadiness: %s: %dx%d, not %dx%d as the reference\n", framePath.c_str(), frame.width,
                 frame.height, reference.width, reference.height);
    return 2;
  }
  const Motion m = vop::steadiness::measure(reference, frame, {.searchScale = true});
  if (!m.found) {
    std::fprintf(stderr, "vop_steadiness: %s: could not be laid onto the reference\n", framePath.c_str());
    return 2;
  }
  std::printf("against the reference: roll %+.2f deg, sideways %+.2f px, vertical %+.2f px, scale %.4f\n", m.roll, m.dx,
              m.dy, m.scale);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("vop_steadiness %s\n", VOP_VERSION);
      return 0;
    }
  }
  std::vector<std::string> patterns;
  double count = 0, first = 1, atMost = -1;
  bool pairs = false;
  std::string reference;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--count" || arg == "--first" || arg == "--at-most" || arg == "--against") && i + 1 >= argc) {
      return usage(arg + " needs a value");
    }
    if (arg == "--count") {
      if (!parseNumber(argv[++i], 2, 1e6, count) || count != std::floor(count))
        return usage(std::string("--count takes a whole number from 2 to 1000000, not \"") + argv[i] + "\"");
    } else if (arg == "--first") {
      if (!parseNumber(argv[++i], 0, 1e9, first) || first != std::floor(first))
        return usage(std::string("--first takes a whole number from 0 to 1000000000, not \"") + argv[i] + "\"");
    } else if (arg == "--at-most") {
      if (!parseNumber(argv[++i], 0, 1e6, atMost))
        return usage(std::string("--at-most takes a number from 0 to 1000000, not \"") + argv[i] + "\"");
    } else if (arg == "--against") {
      reference = argv[++i];
    } else if (arg == "--pairs") {
      pairs = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return usage("unknown option \"" + arg + "\"");
    } else {
      patterns.push_back(arg);
    }
  }
  if (!reference.empty()) {
    if (patterns.size() != 1) return usage("--against takes a REFERENCE and one FRAME");
    return against(reference, patterns[0]);
  }
  if (patterns.empty()) return usage("no INPUT given");
  if (patterns.size() > 2) return usage("an INPUT and at most one CORRECTED (also given: \"" + patterns[2] + "\")");
  if (count < 2) return usage("--count N is needed");
  if (atMost >= 0 && patterns.size() != 2) return usage("--at-most needs a CORRECTED run");
  std::string name;
  for (const std::string& p : patterns) {
    if (!frameName(p, 0, name)) return usage(p + ": needs one %d or %0Nd for the frame number");
  }
  const long n = static_cast<long>(count), k = static_cast<long>(first);
  Run input, corrected;
  if (!measureRun(patterns[0], k, n, pairs, "input", input)) return 2;
  printRun("input", n, input);
  if (patterns.size() == 1) return 0;
  if (!measureRun(patterns[1], k, n, pairs, "corrected", corrected)) return 2;
  printRun("corrected", n, corrected);
  auto share = [](double after, double before) { return before > 0 ? after / before : (after > 0 ? INFINITY : 0.0); };
  const double sideways = share(corrected.sideways, input.sideways), roll = share(corrected.roll, input.roll);
  std::printf("corrected against input: sideways %.2fx, vertical %.2fx, roll %.2fx\n", sideways,
              share(corrected.vertical, input.vertical), roll);
  if (atMost >= 0 && (sideways > atMost || roll > atMost)) {
    std::fprintf(stderr,
                 "vop_steadiness: the corrected frames are not steady enough: sideways %.2fx and roll %.2fx of the "
                 "input's motion, at most %.2fx allowed\n",
                 sideways, roll, atMost);
    return 1;
  }
  return 0;
}
