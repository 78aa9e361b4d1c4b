// The colour effect's bundle driven by the command-line host, as a person would run it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "fixtures/ClipFixtures.h"
#include "vop/host/Image.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string, so
// the comparison that follows fails, not this helper.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The colour effect's log files in the test's home.
std::string logText() {
  std::string text;
  const fs::path folder =
      fs::path(std::getenv("HOME")) / "Library" / "Application Support" / "Arvo" / "nle_plugin" / "3.0";
  // With the error code, an absent log folder gives an empty loop and not an exception; the text
  // is then empty and the ordered check reports the first line it lacks.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().rfind("quon_", 0) == 0) text += readAll(entry.path());
  }
  return text;
}

// Finds each text at or after the start of the previous match, so several entries can match parts
// of one output line, such as a parameter's index and its name. The same text twice in a row would
// match one place twice; the two render lines are told apart by the entries between them. The
// assertion ends this function only, and the calling test goes on.
void expectInOrder(const std::string& text, const std::vector<std::string>& lines) {
  std::size_t at = 0;
  for (const std::string& line : lines) {
    const std::size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing, in order: " << line << "\n--- output:\n" << text;
    at = found;
  }
}

// Runs one scripted session with two instances, one on a generated clip and one on a path where no
// file exists, then checks the printed results, the two written pictures and the log. Both
// instances render the same input picture, so what differs between the outputs comes from the
// clip.
TEST(ColourBundle, RegistersSetsUpDeclaresRendersAndAnswersTheOtherCommands) {
  const fs::path dir = vop::fixtures::scratchFolder("colour-bundle", "cli");
  const std::string clip =
      vop::fixtures::makeClip((dir / "A.MXF").string(), {"--frames", "4", "--size", "48x28", "--exposure-index", "1600",
                                                         "--iso", "800", "--elut-lattice", "33"})
          .clip;
  vop::host::Image frame;
  frame.allocate(48, 27, vop::host::PixelFormat::Bgra8);
  // Multiplying by an odd number runs through all 256 byte values before repeating, so the picture
  // covers the full range in every channel, alpha included.
  for (std::size_t i = 0; i < frame.pixels.size(); ++i) frame.pixels[i] = static_cast<std::uint8_t>(i * 7);
  std::string error;
  ASSERT_TRUE(vop::host::writeImage(dir / "in.png", frame, error)) << error;
  {
    std::ofstream script(dir / "session.txt");
    // The order is the host's life cycle: set-up commands before the first instance, parameter UI
    // before the listing, and the first instance's sequence set-down before the second instance
    // starts.
    script << "register\nglobal-setup\nparams-setup\ninstance " << clip << "\nsequence-setup\nupdate-ui\nparams\n"
           << "render " << (dir / "in.png").string() << " " << (dir / "out.png").string() << " 0\n"
           << "cmd 2\ncmd 7\ncmd 9\ncmd 10\ncmd 12\ncmd 16\ncmd 17\ncmd 18\ncmd 19\ncmd 20\ncmd 21\n"
           << "sequence-setdown\n"
           << "instance " << (dir / "missing.MXF").string() << "\nsequence-setup\n"
           << "render " << (dir / "in.png").string() << " " << (dir / "through.png").string() << " 0\n"
           << "global-setdown\n";
  }
  const kvtest::RunResult run = kvtest::runProgram(
      {VOP_HOST_CLI, "--bundle", VOP_QUON_BUNDLE, "--strict", "--script", (dir / "session.txt").string()});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  // The entries are fragments where the rest of a line varies, such as ids and paths, and whole
  // lines with their newline where the full result is fixed.
  expectInOrder(
      run.out,
      {
          "register: result 0, calls 1, name \"Adjust color\", match name \"Adjust color\", category \"Vireon Omnel "
          "Plugin\", entry point \"EffectMain\"",
          "cmd 1 (global set-up): result 0, version 0x001810b9, out flags 0x02000000, out flags 2 0x00001000\n",
          // The count of the parameter list, the input layer included, for editors that check it.
          "cmd 4 (parameter set-up): result 0, parameters 40",
          "instance: filter id ",
          ", 40 parameters, clip ",
          "cmd 5 (sequence set-up): result 0, sequence data 4 bytes\n",
          "cmd 14 (update parameter UI): result 0",
          "[ 3] id   2 kind popup ",
          "name \"EI mode\"",
          "[22] id  20 kind button ",
          "name \"Version 3.0.2.697\"",
          "[39] id  45 kind slider ",
          "name \"Fps Ratio\"",
          "cmd 11 (render): result 0, frame 0, 48x27 written to ",
          "cmd 2 (",
          "cmd 21 (",
          "cmd 8 (sequence set-down): result 0",
          "cmd 11 (render): result 0, frame 0, 48x27 written to ",
          "cmd 3 (global set-down): result 0\n",
      });
  // The clip's look table was found and shown as the check box's name.
  EXPECT_EQ(run.out.find("name \"Use embedded LUT\""), std::string::npos);
  // A missing clip passes its frame through unchanged.
  vop::host::Image through;
  ASSERT_TRUE(vop::host::readImage(dir / "through.png", through, error)) << error;
  EXPECT_EQ(through.pixels, frame.pixels);
  vop::host::Image rendered;
  ASSERT_TRUE(vop::host::readImage(dir / "out.png", rendered, error)) << error;
  // The clip's 1600 on 800 doubles the exposure and its table applies as well, so an unchanged
  // picture would mean that neither reached the render.
  EXPECT_NE(rendered.pixels, frame.pixels);
  expectInOrder(logText(),
                {"[INFO][CORE] Global Setup, Version: 3.0.2.0.697, Lang: en_US\n",
                 "[INFO][CORE] ofx folder: ", "[INFO][CORE] resource folder: ", "[INFO][CORE] token folder: ",
                 "[INFO][CORE] Sequence Setup, filter id: 0x", "[INFO][CORE] UpdateParameterUI, filter id: 0x"});
}

// Frame-0 damage of every kind the clip tool makes, through the bundle: the clip's look table stays
// on and every undamaged frame renders as the clean clip's (within one 8-bit step); the damaged
// frame renders as a frame recorded without metadata (exposure x1, the table as usual).
TEST(ColourBundle, FrameZeroDamageOfEveryKindStaysInFrameZero) {
  const fs::path dir = vop::fixtures::scratchFolder("colour-bundle", "damage");
  constexpr int kFrames = 4;
  vop::host::Image frame;
  frame.allocate(48, 27, vop::host::PixelFormat::Bgra8);
  for (std::size_t i = 0; i < frame.pixels.size(); ++i) frame.pixels[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::string error;
  ASSERT_TRUE(vop::host::writeImage(dir / "in.png", frame, error)) << error;

  // The clip's "Use embedded LUT" value, its own exposure index ("EI", "Has EI") and its frames
  // rendered in the EI mode Metadata.
  struct Rendered {
    // -1 stands for a value that was not found in the listing; it differs from the values expected
    // below, so an absent line fails the checks.
    int lut = -1, ei = -1, hasEi = -1;
    std::vector<vop::host::Image> frames;
  };
  // The value on the parameter listing's first line that holds `text`.
  const auto valueAt = [](const std::string& out, const std::string& text) {
    // Goes from the text back to the newline before it, then forward to " value ", whose 7
    // characters are skipped before the number is read. Each search that fails passes npos on, and
    // the result is -1.
    const std::size_t at = out.find(text);
    const std::size_t line = at == std::string::npos ? at : out.rfind('\n', at);
    const std::size_t value = line == std::string::npos ? line : out.find(" value ", line);
    return value == std::string::npos ? -1 : std::atoi(out.c_str() + value + 7);
  };
  // Makes a clip, renders the same picture at each of its frames in one host run and collects the
  // panel values and the results. The name is used for the clip, the script and the output
  // pictures, so it must be unique per call. On ISO 800 the indices 1600, 3200 and 400 give gains
  // of 2, 4 and 0.5, so a frame that takes its neighbour's values shows.
  const auto render = [&](const std::string& name, const std::string& extension, std::vector<std::string> options) {
    Rendered r;
    // The common options go in front, and the caller's extra ones follow them.
    options.insert(options.begin(), {"--frames", std::to_string(kFrames), "--size", "48x28", "--exposure-index",
                                     "1600,3200,400", "--iso", "800", "--elut-lattice", "17"});
    const std::string clip = vop::fixtures::makeClip((dir / (name + extension)).string(), options).clip;
    const fs::path script = dir / (name + ".txt");
    {
      std::ofstream out(script);
      out << "register\nglobal-setup\nparams-setup\ninstance " << clip << "\nsequence-setup\nupdate-ui\nparams\n";
      for (int f = 0; f < kFrames; ++f) {
        out << "render " << (dir / "in.png").string() << " " << (dir / (name + std::to_string(f) + ".png")).string()
            << " " << f << "\n";
      }
      out << "global-setdown\n";
    }
    const kvtest::RunResult run =
        kvtest::runProgram({VOP_HOST_CLI, "--bundle", VOP_QUON_BUNDLE, "--strict", "--script", script.string()});
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and this lambda
    // returns the results.
    EXPECT_EQ(run.exitCode, 0) << run.out;
    r.lut = valueAt(run.out, " kind checkbox ");  // the first check box: the table's
    // The quotes and the newline pin the whole name, so "Has EI", "Display EI" and "EI mode" do
    // not match.
    r.ei = valueAt(run.out, " name \"EI\"\n");
    r.hasEi = valueAt(run.out, " name \"Has EI\"\n");
    for (int f = 0; f < kFrames; ++f) {
      vop::host::Image image;
      EXPECT_TRUE(vop::host::readImage(dir / (name + std::to_string(f) + ".png"), image, error)) << error;
      r.frames.push_back(image);
    }
    return r;
  };
  // Allows one 8-bit step per channel for rounding. Empty or differently sized pictures count as
  // different, so two failed reads do not pass as equal.
  const auto within1 = [](const vop::host::Image& a, const vop::host::Image& b) {
    if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return false;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
      if (std::abs(int{a.pixels[i]} - int{b.pixels[i]}) > 1) return false;
    }
    return true;
  };

  struct Format {
    const char* extension;
    Rendered clean, without;
  };
  Format formats[] = {{".MXF", {}, {}}, {".MP4", {}, {}}};
  for (Format& f : formats) {
    const std::string kind = f.extension + 1;
    f.clean = render("clean-" + kind, f.extension, {});
    // The same clip with no metadata recorded for frame 0: the picture a damaged frame 0 has to
    // match.
    f.without = render("without-" + kind, f.extension, {"--skip-rt", "0"});
    ASSERT_EQ(f.clean.lut, 1) << kind;
    ASSERT_EQ(f.clean.ei, 1600) << kind;
    // Frame 0 renders at gain 2 in the clean clip and at 1 in the other. If the two looked alike,
    // the comparisons below could not tell a damaged frame from a clean one.
    ASSERT_FALSE(within1(f.clean.frames[0], f.without.frames[0])) << kind << ": frame 0's exposure shows";
  }
  struct Damage {
    const char* corrupt;
    int format;  // index into formats
  };
  // Three kinds of damage for the MXF clip (format 0) and three for the MP4 clip (format 1); only
  // set-length is tried in both.
  for (const Damage& d : {Damage{"set-length", 0}, Damage{"anc-count", 0}, Damage{"essence-ber", 0},
                          Damage{"set-length", 1}, Damage{"stco-offset", 1}, Damage{"sample-length", 1}}) {
    const Format& f = formats[d.format];
    SCOPED_TRACE(std::string(d.corrupt) + " at frame 0 of an " + (f.extension + 1));
    // The ":0" puts the damage in frame 0. The extension without its dot keeps the names of the
    // two set-length runs apart.
    const Rendered damaged = render(std::string(d.corrupt) + "-" + (f.extension + 1), f.extension,
                                    {"--corrupt", std::string(d.corrupt) + ":0"});
    EXPECT_EQ(damaged.lut, 1);
    EXPECT_EQ(damaged.hasEi, 1);
    EXPECT_EQ(damaged.ei, 3200);  // the first readable frame's
    // The panel shows 3200 from frame 1, but that value must not reach frame 0's pixels: a gain of
    // 4 in place of 1 would fail here.
    EXPECT_TRUE(within1(damaged.frames[0], f.without.frames[0]));
    // The later frames keep their own gains of 4, 0.5 and 2, so damage that shifted the metadata
    // by a frame would show.
    for (int n = 1; n < kFrames; ++n) EXPECT_TRUE(within1(damaged.frames[n], f.clean.frames[n])) << "frame " << n;
  }
}

}  // namespace
