// Command-line host: loads an effect plug-in bundle and runs a sequence of commands on it as the
// editor would, printing each command's result. The commands, options, script format and exit
// status are in the help text below (vop_host_cli --help).
// vop_host_cli --importer <name>.plugin ... drives an importer bundle (see ImporterMode.cpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ImporterMode.h"
#include "ScriptWords.h"
#include "vop/host/Host.h"
#include "vop/host/Limits.h"

using namespace vop::host;

namespace {

// The text repeats what the option loop in main and Runner::run accept, so a new command or option
// has to be added here as well.
constexpr const char* kHelp =
    "usage: vop_host_cli --bundle <name>.plugin [options] [--script FILE] [command ...]\n"
    "       vop_host_cli --importer <name>.plugin [importer options] [CLIP ...]   (--importer --help)\n"
    "       vop_host_cli --help | --version\n"
    "\n"
    "Loads an effect plug-in bundle and sends it the editor's commands, printing each result.\n"
    "Commands come from the arguments, then from the script file.\n"
    "\n"
    "Commands:\n"
    "  register                  call the registration entry and print what the plug-in registered\n"
    "  about | global-setup | global-setdown | params-setup\n"
    "  instance [CLIP]           make a new instance (the current one), optionally bound to a clip\n"
    "  setclip CLIP              give the current instance another clip, as when the effect is moved\n"
    "                            onto other footage (the plug-in learns it at its next command)\n"
    "  sequence-setup | sequence-resetup | sequence-flatten | sequence-setdown\n"
    "  update-ui                 send the parameter-panel update\n"
    "  params                    list the instance's parameters: index, disk id, kind, flags, UI flags,\n"
    "                            default, value and name\n"
    "  change INDEX VALUE        set parameter INDEX as the user would and send the change (a button:\n"
    "                            any VALUE presses it)\n"
    "  draw INDEX                send a drawing event for parameter row INDEX and print what was drawn\n"
    "  render IN OUT [FRAME]     render frame FRAME (default 0) of picture IN (PNG, PPM or PAM) into\n"
    "                            OUT (.png or .pam)\n"
    "  arbitrary new [REFCON]    ask for a new arbitrary-data value (REFCON in hexadecimal)\n"
    "  cmd N                     send command N with no extra data\n"
    "  ui ELEMENT WORDS...       queue an answer for the plug-in's UI: \"ui progress cancel\",\n"
    "                            \"ui progress cancel 0.5\", \"ui file /clips/A.MXF\", \"ui alert OK\"\n"
    "  progress-test STEP        (test-hook builds) run the progress window, STEP percent at a time\n"
    "\n"
    "Options:\n"
    "  --bundle DIR              the effect's bundle (<name>.plugin folder)\n"
    "  --script FILE             read more commands from FILE (see below)\n"
    "  --app premiere|encoder    the host application the plug-in is told it runs in (premiere)\n"
    "  --language LANG           the host's language, e.g. ja_JP (en_US)\n"
    "  --format 8|16|32f         the pixel format of rendered frames (8)\n"
    "  --bottom-up               hand frames over bottom row first\n"
    "  --keep-going              run every command even after the plug-in answered one with an error\n"
    "  --strict                  stop at the first command the plug-in answers with an error (the default)\n"
    "  --ui-record FILE          append every record of the plug-in's headless UI to FILE\n"
    "  --help, -h                this text\n"
    "  --version                 the host's version\n"
    "\n"
    "Script file: one command per line. Words are separated by blanks; '...' keeps its text as it is;\n"
    "\"...\" keeps its text, where \\\" stands for \" and \\\\ for \\; outside quotes \\ keeps the next\n"
    "character and # starts a comment. Example: render \"/tmp/my clips/in.png\" '/tmp/out 1.png' 0\n"
    "\n"
    "The plug-in's UI is headless: progress windows are drawn as a line in this terminal and its\n"
    "questions take the answers queued with \"ui\" (or those of the file VOP_UI_SCRIPT names).\n"
    "The plug-in's files are under $HOME/Library; the caches of what it loads (the GPU driver's\n"
    "shader cache) under $HOME/.cache, unless XDG_CACHE_HOME or MESA_SHADER_CACHE_DIR name others.\n"
    "\n"
    "Exit status: 0 when every command succeeded; 1 for a mistake in the arguments or the script, or\n"
    "a bundle, picture or file that cannot be read or written; 2 when the plug-in answered a command\n"
    "with an error (with --keep-going: after the last command).\n";

// A mistake in the command line: one line naming it, and where the help is.
int usageError(const std::string& problem) {
  // The returned 1 is the exit status for argument mistakes, so main can return this call
  // directly.
  std::fprintf(stderr, "vop_host_cli: %s (see vop_host_cli --help)\n", problem.c_str());
  return 1;
}

// Makes text fit on one output line: a line feed becomes \n, a tab becomes \x09. Bytes from 0x80
// up pass unchanged, so UTF-8 names stay readable.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // Plain char may be signed; without the cast a UTF-8 byte such as 0xE3 would be negative and
    // count as a control byte below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '"')
      out += "\\\"";
    else if (byte < 0x20 || byte == 0x7F) {
      // Four characters such as \x1b and the terminator take five of these bytes.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

// A word from the command line or a script as it may be shown: quoted, control bytes escaped, and
// cut short when long.
std::string shown(const std::string& word) {
  // The limit counts bytes before escaping: a 70-byte word shows its first 64 bytes in quotes,
  // then three dots after the closing quote.
  constexpr std::size_t kShown = 64;
  return word.size() <= kShown ? quoted(word) : quoted(word.substr(0, kShown)) + "...";
}

// Prints one line for each command result. Global setup shows its version and both flag words even
// when they are zero; other commands show out flags only when some are set. The caller's extra
// text goes last.
void printResult(std::int32_t cmd, const CommandResult& r, const std::string& more = {}) {
  std::printf("cmd %d (%s): result %d", cmd, commandName(cmd), r.err);
  if (!r.message.empty()) std::printf(", message %s", quoted(r.message).c_str());
  if (cmd == FX_CMD_GLOBAL_SETUP) {
    std::printf(", version 0x%08x, out flags 0x%08x, out flags 2 0x%08x", r.myVersion, r.outFlags, r.outFlags2);
  } else if (r.outFlags != 0) {
    std::printf(", out flags 0x%08x", r.outFlags);
  }
  if (cmd == FX_CMD_PARAMS_SETUP) std::printf(", parameters %d", r.numParams);
  if (!more.empty()) std::printf(", %s", more.c_str());
  std::printf("\n");
}

const char* paramKindName(std::int32_t type) {
  switch (type) {
    case FX_PARAM_LAYER: return "layer";
    case FX_PARAM_FLOAT_SLIDER: return "slider";
    case FX_PARAM_CHECKBOX: return "checkbox";
    case FX_PARAM_POPUP: return "popup";
    case FX_PARAM_GROUP_START: return "group";
    case FX_PARAM_GROUP_END: return "group-end";
    case FX_PARAM_BUTTON: return "button";
    case FX_PARAM_ARBITRARY: return "arbitrary";
    default: return "unknown";
  }
}

// The declared default: a slider's number, a check box's 0 or 1, a pop-up's item of its count,
// an arbitrary value's reference constant; "-" for the rest.
std::string paramDefaultText(const FxParamDef& p) {
  // The dash stays for kinds that the switch does not fill in.
  char text[64] = "-";
  switch (p.param_type) {
    case FX_PARAM_FLOAT_SLIDER: std::snprintf(text, sizeof text, "%g", p.u.fs.dflt); break;
    case FX_PARAM_CHECKBOX: std::snprintf(text, sizeof text, "%d", p.u.cb.dflt); break;
    case FX_PARAM_POPUP: std::snprintf(text, sizeof text, "%d/%d", p.u.pd.dflt, p.u.pd.num_choices); break;
    case FX_PARAM_ARBITRARY: std::snprintf(text, sizeof text, "0x%" PRIx64, p.u.arb.refcon); break;
    default: break;
  }
  return text;
}

// Slider values get 17 significant digits, enough to tell any two doubles apart, so 0.1 prints as
// 0.10000000000000001. The declared default gets the shorter %g form.
std::string paramValueText(const FxParamDef& p) {
  char text[64] = "-";
  switch (p.param_type) {
    case FX_PARAM_FLOAT_SLIDER: std::snprintf(text, sizeof text, "%.17g", p.u.fs.value); break;
    case FX_PARAM_CHECKBOX: std::snprintf(text, sizeof text, "%d", p.u.cb.value); break;
    case FX_PARAM_POPUP: std::snprintf(text, sizeof text, "%d", p.u.pd.value); break;
    default: break;
  }
  return text;
}

// Refuses a number that is not a whole 32-bit one, with a message naming what it was for.
bool int32Argument(const char* what, const std::string& text, std::int32_t& v) {
  // toInt32 writes v only on success, so a refused number leaves the caller's value as it was.
  if (toInt32(text, v)) return true;
  std::fprintf(stderr, "%s must be a whole number from %d to %d, not %s\n", what, INT32_MIN, INT32_MAX,
               shown(text).c_str());
  return false;
}

// The pictures render writes: PNG (.png, .PNG) or PAM (.pam, .PAM), chosen by the name's extension.
bool writableImageName(const std::string& name) {
  // A dot counts only in the last path component: in /tmp/v1.2/out the last dot stands before the
  // last slash, so the name has no extension. The comparison takes all-lower or all-upper case, so
  // out.Png is refused.
  const std::size_t dot = name.rfind('.');
  const std::size_t slash = name.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  const std::string ext = name.substr(dot + 1);
  return ext == "png" || ext == "PNG" || ext == "pam" || ext == "PAM";
}

// Runs commands from a flat list of words against one host and keeps what has to last from one
// command to the next. Two kinds of failure are kept apart: run returns false for mistakes in the
// words or for files that fail, while an error answered by the plug-in only sets anyError and run
// still returns true. main turns the first into exit status 1 and the second into 2.
struct Runner {
  Host& host;
  // The filter id of the instance that commands act on, 0 until the instance command has run.
  // Commands that cannot do without one call needInstance; cmd and arbitrary pass the 0 on.
  std::int32_t current = 0;
  // Set once and not cleared, so with --keep-going an early plug-in error still decides the exit
  // status after later commands succeed.
  bool anyError = false;
  std::string answerFile;  // the plug-in's UI reads its answers from here

  // An index of the current instance's parameters, else a message naming the range.
  bool knownParam(const std::string& command, std::int32_t index) {
    // The count is asked for at each call because current may have moved to another instance since
    // the last one. Valid indexes run from 0 to count - 1.
    const std::int32_t count = host.paramCount(current);
    if (index >= 0 && index < count) return true;
    std::fprintf(stderr, "%s: no parameter %d: the instance has %d parameters (0 to %d)\n", command.c_str(), index,
                 count, count - 1);
    return false;
  }

  bool needInstance() {
    if (current != 0) return true;
    std::fprintf(stderr, "no instance: use 'instance' first\n");
    return false;
  }

  void note(const CommandResult& r) {
    if (r.err != FX_ERR_NONE) anyError = true;
  }

  // Runs the command at words[pos], advancing pos; false on a usage or host error.
  bool run(const std::vector<std::string>& words, std::size_t& pos) {
    // pos steps over the command's name here and over each argument as it is taken, so after a
    // true result it stands at the next command. A surplus word is therefore read as a command
    // name: "about foo" runs about and then fails on foo. The reference points into words, which
    // must not change during the call.
    const std::string& w = words[pos++];
    // Takes a required argument whatever it says, even when it equals a command name: "setclip
    // about" binds a clip called about.
    auto arg = [&](std::string& out) {
      if (pos >= words.size()) return false;
      out = words[pos++];
      return true;
    };
    // Takes the next word unless it is a command name. The word list holds no line ends, so this
    // is the only sign that an optional argument was left out: in "instance render a.png b.png"
    // the instance gets no clip. A clip with such a name can be written as ./render. Each command
    // that run handles has to be in this list, or an optional argument before it would swallow its
    // name.
    auto optionalArg = [&](std::string& out) {
      static const char* kCommands[] = {"register",
                                        "about",
                                        "global-setup",
                                        "global-setdown",
                                        "params-setup",
                                        "instance",
                                        "setclip",
                                        "sequence-setup",
                                        "sequence-resetup",
                                        "sequence-flatten",
                                        "sequence-setdown",
                                        "render",
                                        "change",
                                        "update-ui",
                                        "draw",
                                        "arbitrary",
                                        "params",
                                        "cmd",
                                        "ui",
                                        "progress-test"};
      if (pos >= words.size()) return false;
      for (const char* c : kCommands) {
        if (words[pos] == c) return false;
      }
      out = words[pos++];
      return true;
    };
    if (w == "register") {
      const FxErr err = host.registerPlugin();
      const Registration& r = host.registration();
      std::printf(
          "register: result %d, calls %d, name %s, match name %s, category %s, entry point %s, "
          "kind '%s', API version %d.%d, reserved info %d\n",
          err, r.calls, quoted(r.name).c_str(), quoted(r.matchName).c_str(), quoted(r.category).c_str(),
          quoted(r.entryPoint).c_str(), fourCCText(r.kind).c_str(), r.apiVersion, r.apiSubVersion, r.reservedInfo);
      // Registration gives a bare error code instead of the CommandResult that note takes, so the
      // error is recorded by hand.
      if (err != FX_ERR_NONE) anyError = true;
      return true;
    }
    if (w == "about" || w == "global-setup" || w == "global-setdown" || w == "params-setup") {
      // The surrounding condition lets four names in, so the last branch can only be params-setup.
      const std::int32_t cmd = w == "about"            ? FX_CMD_ABOUT
                               : w == "global-setup"   ? FX_CMD_GLOBAL_SETUP
                               : w == "global-setdown" ? FX_CMD_GLOBAL_SETDOWN
                                                       : FX_CMD_PARAMS_SETUP;
      const CommandResult r = host.command(cmd);
      note(r);
      printResult(cmd, r);
      return true;
    }
    if (w == "instance") {
      ClipInfo clip;
      std::string path;
      // Without a clip word the path stays empty, which stands for an instance bound to no clip.
      if (optionalArg(path)) clip.path = path;
      current = host.newInstance(clip);
      std::printf("instance: filter id 0x%x, %d parameters%s%s\n", current, host.paramCount(current),
                  clip.path.empty() ? "" : ", clip ", clip.path.c_str());
      return true;
    }
    if (w == "setclip") {
      std::string path;
      if (!arg(path)) {
        std::fprintf(stderr, "setclip needs a CLIP\n");
        return false;
      }
      if (!needInstance()) return false;
      // Starts from the clip the instance has and replaces only the path, so the other fields of
      // ClipInfo are handed back as they were.
      ClipInfo clip = host.clip(current);
      clip.path = path;
      host.setClip(current, clip);
      std::printf("setclip: filter id 0x%x, clip %s\n", current, clip.path.c_str());
      return true;
    }
    if (w == "sequence-setup" || w == "sequence-resetup" || w == "sequence-flatten" || w == "sequence-setdown" ||
        w == "update-ui") {
      if (!needInstance()) return false;
      const std::int32_t cmd = w == "sequence-setup"     ? FX_CMD_SEQUENCE_SETUP
                               : w == "sequence-resetup" ? FX_CMD_SEQUENCE_RESETUP
                               : w == "sequence-flatten" ? FX_CMD_SEQUENCE_FLATTEN
                               : w == "sequence-setdown" ? FX_CMD_SEQUENCE_SETDOWN
                                                         : FX_CMD_UPDATE_PARAMS_UI;
      const CommandResult r = host.command(cmd, current);
      note(r);
      // Read after the command, because these commands may create, replace or drop the sequence
      // data. A null handle prints as "none" and is not passed to handleBytes.
      const FxHandle seq = host.sequenceData(current);
      printResult(
          cmd, r,
          "sequence data " + (seq ? std::to_string(host.handleBytes(seq).size()) + " bytes" : std::string("none")));
      return true;
    }
    if (w == "render") {
      std::string in, out, frameText;
      if (!arg(in) || !arg(out)) {
        std::fprintf(stderr, "render needs IN and OUT\n");
        return false;
      }
      std::int32_t frame = 0;
      // A frame number that is present but malformed fails the command; only a missing one falls
      // back to 0. A command name in this place counts as missing.
      if (optionalArg(frameText) && !int32Argument("render: the frame number", frameText, frame)) return false;
      if (!needInstance()) return false;
      // The output name is checked before anything is read or rendered, so a name such as out.jpg
      // costs no render.
      if (!writableImageName(out)) {
        std::fprintf(stderr, "render: cannot write %s: the picture is written as PNG (.png) or PAM (.pam)\n",
                     shown(out).c_str());
        return false;
      }
      Image input, output;
      std::string error;
      if (!readImage(in, input, error)) {
        std::fprintf(stderr, "render: %s\n", error.c_str());
        return false;
      }
      const CommandResult r = host.render(current, input, output, frame);
      // The plug-in's error is recorded, but the picture is still written. If the writing fails
      // too, run returns false and the exit status is 1, not 2.
      note(r);
      if (!writeImage(out, output, error)) {
        std::fprintf(stderr, "render: %s\n", error.c_str());
        return false;
      }
      // The result line comes after the picture is written, so its "written to" holds whenever it
      // is printed.
      printResult(FX_CMD_RENDER, r,
                  "frame " + std::to_string(frame) + ", " + std::to_string(input.width) + "x" +
                      std::to_string(input.height) + " written to " + out);
      return true;
    }
    if (w == "change" || w == "draw") {
      // change and draw share the reading of the index and the instance check; the branches below
      // differ in what they send. The index is kept as text too, for the result line.
      std::string indexText, valueText;
      std::int32_t index = 0;
      if (!arg(indexText)) {
        std::fprintf(stderr, "%s needs a parameter index\n", w.c_str());
        return false;
      }
      if (!int32Argument((w + ": the parameter index").c_str(), indexText, index)) return false;
      if (!needInstance()) return false;
      if (w == "change") {
        double value = 0;
        if (!arg(valueText)) {
          std::fprintf(stderr, "change needs INDEX VALUE\n");
          return false;
        }
        char* end = nullptr;
        errno = 0;
        value = std::strtod(valueText.c_str(), &end);
        // Each test catches a different input: "1.5x" leaves end at the x, "1e999" sets ERANGE,
        // and "nan" and "inf" convert in full without an error, so only isfinite refuses them.
        if (valueText.empty() || end == nullptr || *end != '\0' || errno == ERANGE || !std::isfinite(value)) {
          std::fprintf(stderr, "change: the value must be a finite number, not %s\n", shown(valueText).c_str());
          return false;
        }
        // The range check has to come before setParamValue and param, which take the index as it
        // is given here.
        if (!knownParam(w, index)) return false;
        // A value that is not accepted does not end the command. At most a note is printed, and
        // the change is sent all the same.
        if (!host.setParamValue(current, index, value)) {
          // A button takes no value (any VALUE presses it, as its help says); a pop-up's item out
          // of its range leaves the parameter as it was.
          const FxParamDef def = host.param(current, index);
          if (def.param_type == FX_PARAM_POPUP) {
            std::printf("change: parameter %d has items 1 to %d, not %s; sending the change only\n", index,
                        def.u.pd.num_choices, valueText.c_str());
          } else if (def.param_type != FX_PARAM_BUTTON) {
            std::printf("change: parameter %d takes no value; sending the change only\n", index);
          }
        }
        // Sent after the value is set, since the command tells the plug-in of a change that has
        // already been made.
        const CommandResult r = host.userChangedParam(current, index);
        note(r);
        printResult(FX_CMD_USER_CHANGED_PARAM, r, "parameter " + indexText);
      } else {
        if (!knownParam(w, index)) return false;
        const DrawRecord d = host.drawEvent(current, index);
        // The drawing result counts toward the exit status like any other command's; the recorded
        // operations follow the result line, one to a line.
        note(d.result);
        printResult(FX_CMD_EVENT, d.result,
                    "draw parameter " + indexText + ", " + std::to_string(d.ops.size()) + " operations, " +
                        std::to_string(d.objectsLeft) + " drawing objects left");
        for (const vop::platform::DrawOp& op : d.ops) std::printf("  %s\n", vop::platform::describe(op).c_str());
      }
      return true;
    }
    if (w == "arbitrary") {
      std::string what, refconText;
      if (!arg(what) || what != "new") {
        std::fprintf(stderr, "arbitrary: only 'new' is supported\n");
        return false;
      }
      // The reference constant sent when the command names none.
      std::uint64_t refcon = 0xDEADBEEFDEADBEEFull;
      if (optionalArg(refconText)) {
        char* end = nullptr;
        errno = 0;
        refcon = std::strtoull(refconText.c_str(), &end, 16);
        // strtoull accepts a minus sign and wraps the number round, so "-1" would become
        // ffffffffffffffff without the test of the first character. With base 16 a leading 0x is
        // allowed: "1f" and "0x1f" both give 31.
        if (refconText.empty() || refconText[0] == '-' || end == nullptr || *end != '\0' || errno == ERANGE) {
          std::fprintf(stderr, "arbitrary: REFCON must be a 64-bit hexadecimal number, not %s\n",
                       shown(refconText).c_str());
          return false;
        }
      }
      // The plug-in hands its new value back through this pointer. It starts as null so that a
      // request that made nothing can be told from one that did.
      FxHandle value = nullptr;
      FxArbitraryExtra request{};
      request.refcon = refcon;
      request.which_function = FX_ARB_NEW;
      request.u.new_func.arbP = &value;
      const CommandResult r = host.arbitrary(request, current);
      note(r);
      // The constant is padded to 16 digits, so 1f prints as 0x000000000000001f.
      std::string more = "refcon 0x" + [&] {
        char b[32];
        std::snprintf(b, sizeof b, "%016" PRIx64, refcon);
        return std::string(b);
      }();
      // The same request structure is filled again for two follow-up calls, with refcon unchanged:
      // first the flat size, then disposal. Their results are not noted, so only the first request
      // affects the printed result and the exit status.
      if (value != nullptr) {
        std::uint32_t flat = 0;
        request.which_function = FX_ARB_FLAT_SIZE;
        request.u.flat_size_func.arb = value;
        request.u.flat_size_func.flat_sizeP = &flat;
        host.arbitrary(request, current);
        more += ", new value of " + std::to_string(host.handleBytes(value).size()) + " bytes, flat size " +
                std::to_string(flat);
        // Disposal comes last, because the flat size and the handle's byte count both need the
        // value to exist.
        request.which_function = FX_ARB_DISPOSE;
        request.u.dispose_func.arb = value;
        host.arbitrary(request, current);
      } else {
        more += ", no value";
      }
      printResult(FX_CMD_ARBITRARY_CALLBACK, r, more);
      return true;
    }
    if (w == "params") {
      if (!needInstance()) return false;
      const std::int32_t n = host.paramCount(current);
      for (std::int32_t i = 0; i < n; ++i) {
        const FxParamDef p = host.param(current, i);
        // The fixed column widths keep the rows lined up; the name has no fixed width and so goes
        // last, quoted.
        std::printf("  [%2d] id %3d kind %-9s flags 0x%02x ui 0x%03x default %-12s value %-20s name %s\n", i, p.id,
                    paramKindName(p.param_type), p.flags, p.ui_flags, paramDefaultText(p).c_str(),
                    paramValueText(p).c_str(), quoted(p.name).c_str());
      }
      return true;
    }
    if (w == "ui") {
      std::string line;
      // Takes words up to the end of the list or the next command name, so an answer that equals a
      // command name cannot be queued this way.
      while (pos < words.size()) {
        std::string word;
        if (!optionalArg(word)) break;
        // Each word is put in quotes again, so one with blanks stays one word: ui file "/my
        // clips/A.MXF" becomes the line "file" "/my clips/A.MXF".
        line += (line.empty() ? "" : " ") + ("\"" + word + "\"");
      }
      if (line.empty()) {
        std::fprintf(stderr, "ui needs an element and its answer\n");
        return false;
      }
      // The stream is a temporary that closes at the end of this statement, so the line is in the
      // file before a later command makes the plug-in look for it. Append mode keeps the answers
      // queued earlier.
      std::ofstream(answerFile, std::ios::app) << line << '\n';
      std::printf("ui: answer queued: %s\n", line.c_str());
      return true;
    }
    if (w == "progress-test") {
      std::string stepText;
      std::int32_t step = 0;
      if (!arg(stepText)) {
        std::fprintf(stderr, "progress-test needs a step in percent\n");
        return false;
      }
      if (!int32Argument("progress-test: the step", stepText, step)) return false;
      if (!needInstance()) return false;
      // The test hook is set just before the one command it is meant for and cleared right after,
      // so the commands that follow run without it.
      host.setTestFault(FX_CMD_USER_CHANGED_PARAM, FX_TEST_HOOK_PROGRESS, step);
      const CommandResult r = host.userChangedParam(current, 2);
      host.clearTestFaults();
      note(r);
      printResult(FX_CMD_USER_CHANGED_PARAM, r, "progress test");
      return true;
    }
    if (w == "cmd") {
      std::string n;
      std::int32_t cmd = 0;
      if (!arg(n)) {
        std::fprintf(stderr, "cmd needs a command number\n");
        return false;
      }
      if (!int32Argument("cmd: the command number", n, cmd)) return false;
      // No instance is asked for, since a command number may be one that needs none; current is
      // then 0.
      const CommandResult r = host.command(cmd, current);
      note(r);
      printResult(cmd, r);
      return true;
    }
    std::fprintf(stderr, "unknown command %s\n", shown(w).c_str());
    return false;
  }
};

// Reads the script's words: a regular file of at most limits::kMaxScriptBytes, lines of at most
// limits::kMaxScriptLineBytes. Opened without blocking, so that a FIFO under the name cannot stall.
bool readScript(const std::string& path, std::vector<std::string>& words) {
  if (path.empty()) {
    std::fprintf(stderr, "cannot read script: empty file name\n");
    return false;
  }
  // O_NOCTTY keeps a terminal device under this name from becoming the controlling terminal, and
  // O_CLOEXEC keeps the descriptor out of programs started later.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    std::fprintf(stderr, "cannot read script %s: %s\n", shown(path).c_str(), std::strerror(errno));
    return false;
  }
  struct stat info {};
  const char* problem = nullptr;
  // The checks use the open descriptor, not the path, so they describe the very file that is read
  // below. A folder can be opened for reading, so it has to be refused here.
  if (::fstat(fd, &info) != 0)
    problem = std::strerror(errno);
  else if (S_ISDIR(info.st_mode))
    problem = "is a folder";
  else if (!S_ISREG(info.st_mode))
    problem = "not a regular file";
  else if (static_cast<std::uint64_t>(info.st_size) > limits::kMaxScriptBytes)
    problem = "too large";
  std::string text;
  if (problem == nullptr) {
    // The size has passed the limit check and also bounds the reading: bytes added to the file
    // after fstat are not read.
    text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
      // A signal may interrupt the read before any data came; it is simply tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // Cuts off the unfilled rest if the file became shorter after its size was taken, which would
    // otherwise be read as zero bytes.
    text.resize(done);
  }
  ::close(fd);
  // Reported only after the close, so a refused file does not leave its descriptor open.
  if (problem != nullptr) {
    std::fprintf(stderr, "cannot read script %s: %s\n", shown(path).c_str(), problem);
    return false;
  }
  std::istringstream in(text);
  std::string line;
  // Lines are counted from 1 for the messages. getline removes the line feed; the carriage return
  // of a CRLF file stays and is taken as a blank by splitScriptLine.
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    if (line.size() > limits::kMaxScriptLineBytes) {
      std::fprintf(stderr, "script %s: line %zu is longer than %zu bytes\n", shown(path).c_str(), number,
                   limits::kMaxScriptLineBytes);
      return false;
    }
    std::string problem;
    // Words go onto the end of the same list the arguments filled, so commands from the arguments
    // run first. Line ends are not recorded: a command may take its arguments from the next line,
    // but a quote has to close on its own line.
    if (!splitScriptLine(line, words, problem)) {
      std::fprintf(stderr, "script %s: line %zu: %s\n", shown(path).c_str(), number, problem.c_str());
      return false;
    }
  }
  return true;
}

// The caches of what the plug-ins load follow HOME, as the plug-ins' own files do: the
// GPU driver would otherwise find its shader cache through the user database, in the real home
// even when HOME names another. Folders the environment names already are kept.
void keepCachesInHome() {
  const char* home = std::getenv("HOME");
  // A cache path built on a missing or relative HOME would not be absolute, so the environment is
  // then left alone.
  if (home == nullptr || home[0] != '/') return;
  // With HOME=/tmp/h the cache folder becomes /tmp/h/.cache. The final 0 passed to setenv keeps a
  // value that is already set.
  const std::string base(home);
  // The driver makes the folder XDG_CACHE_HOME names (not its parents) and its own inside.
  setenv("XDG_CACHE_HOME", (base + "/.cache").c_str(), 0);
}

}  // namespace

// Reads all options and the script first, then prepares the environment for the plug-in's UI, and
// only then loads the bundle and runs the words. The order matters because the plug-in gets these
// settings through environment variables, which have to be in place before its code runs.
int main(int argc, char** argv) {
  // Done before the mode is chosen, so that both modes get the same cache folder.
  keepCachesInHome();
  // Recognised only as the first argument; further on it is refused as an unknown option. The
  // shifted argv puts --importer where a program name would stand, so the importer's own options
  // start at index 1.
  if (argc > 1 && std::strcmp(argv[1], "--importer") == 0) return runImporterMode(argc - 1, argv + 1);
  HostSettings settings;
  std::string bundle, script;
  // Kept apart from the name so that --script "" reaches readScript and is refused there, instead
  // of passing for no script at all.
  bool haveScript = false;
  bool keepGoing = false;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument whatever it looks like and moves i past it: "--bundle --strict"
    // names a bundle called --strict.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    const std::string needsValue = a + " needs a value";
    std::string v;
    if (a == "--bundle") {
      if (!value(bundle)) return usageError(needsValue);
    } else if (a == "--script") {
      if (!value(script)) return usageError(needsValue);
      haveScript = true;
    } else if (a == "--app") {
      if (!value(v)) return usageError(needsValue);
      if (v == "premiere")
        settings.appFourCC = FX_APP_FOURCC_PREMIERE;
      else if (v == "encoder")
        settings.appFourCC = FX_APP_FOURCC_MEDIA_ENCODER;
      else
        return usageError("--app takes premiere or encoder, not " + shown(v));
    } else if (a == "--language") {
      if (!value(settings.language)) return usageError(needsValue);
    } else if (a == "--format") {
      if (!value(v)) return usageError(needsValue);
      if (!parsePixelFormat(v, settings.renderFormat))
        return usageError("--format takes 8, 16 or 32f, not " + shown(v));
    } else if (a == "--bottom-up") {
      settings.bottomUpFrames = true;
    } else if (a == "--strict") {
      // This option and --keep-going set the same flag, so the later one on the command line wins.
      keepGoing = false;
    } else if (a == "--keep-going") {
      keepGoing = true;
    } else if (a == "--ui-record") {
      if (!value(v)) return usageError(needsValue);
      // The UI settings travel by environment variable; the final 1 lets the option replace a
      // value that is already set.
      setenv("VOP_UI_RECORD", v.c_str(), 1);
    } else if (a == "--help" || a == "-h") {
      // Ends the run at once: options before it have been checked already, those after it are not
      // looked at.
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("vop_host_cli %s\n", VOP_VERSION);
      // Needs no bundle, since the check for one comes after this loop.
      return 0;
    } else if (a.rfind("--", 0) == 0) {
      // Only two leading dashes mark an unknown option, so a negative number stays a command word:
      // in "change 3 -5" the -5 is the value.
      return usageError("unknown option " + shown(a));
    } else {
      // Words are gathered between options as well, so options may stand before, among or after
      // the commands and still apply to all of them.
      words.push_back(a);
    }
  }
  if (bundle.empty()) return usageError("no bundle: name one with --bundle <name>.plugin");
  // The whole script is read and split before the plug-in is loaded, so an open quote on its last
  // line stops the run before any command is sent.
  if (haveScript && !readScript(script, words)) return 1;

  // The plug-in's headless UI: answers from a file of ours (unless one is named already), and
  // progress windows as a progress line on this terminal.
  std::string answerFile;
  bool ownedAnswers = false;
  // A variable that is set but empty counts as not set. A file named by the user gets the queued
  // answers appended and is left in place at the end.
  if (const char* named = std::getenv("VOP_UI_SCRIPT"); named != nullptr && *named != '\0') {
    answerFile = named;
  } else {
    const char* tmp = std::getenv("TMPDIR");
    // mkstemp writes the chosen name over the six X characters, so the string has to be writable.
    // With TMPDIR=/var/tmp the file is /var/tmp/vop-ui- and six other characters.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vop-ui-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
      std::fprintf(stderr, "cannot make the UI answer file\n");
      return 1;
    }
    // Only the name is needed from here on; the ui command opens the file anew for each answer.
    close(fd);
    answerFile = pattern;
    ownedAnswers = true;
    setenv("VOP_UI_SCRIPT", answerFile.c_str(), 1);
  }
  // Removes the temporary answer file on each return from main below this point. It is declared
  // before the host and so destroyed after it, which keeps the file in place while the host is
  // torn down.
  struct RemoveAnswers {
    std::string path;
    bool owned;
    ~RemoveAnswers() {
      if (owned) std::remove(path.c_str());
    }
  } removeAnswers{answerFile, ownedAnswers};
  // Any value already in the environment is kept, even an empty one.
  if (std::getenv("VOP_UI_TERMINAL") == nullptr) setenv("VOP_UI_TERMINAL", "1", 1);

  Host host(settings);
  std::string error;
  if (!host.load(bundle, error)) {
    std::fprintf(stderr, "cannot load %s: %s\n", bundle.c_str(), error.c_str());
    return 1;
  }
  std::printf("loaded %s\n", bundle.c_str());
  // The values are matched to Runner's fields by position, so the order of the fields there has to
  // stay as it is here.
  Runner runner{host, 0, false, answerFile};
  // The step is missing on purpose: run moves pos past at least the command's name, which is also
  // what makes the loop end.
  for (std::size_t pos = 0; pos < words.size();) {
    // A mistake in the words ends the run even with --keep-going, and its status 1 takes the place
    // of an earlier plug-in error's 2.
    if (!runner.run(words, pos)) return 1;
    // Flushed after each command so that results sent to a pipe or a file come out before the
    // messages on stderr, and are kept if a later command crashes the process.
    std::fflush(stdout);
    if (runner.anyError && !keepGoing) {
      std::fprintf(stderr,
                   "vop_host_cli: the plug-in answered a command with an error; stopped (--keep-going runs on)\n");
      return 2;
    }
  }
  // Reached with an error only under --keep-going, as the loop has returned otherwise. A run
  // without commands loads the bundle and ends with 0.
  if (runner.anyError) {
    std::fprintf(stderr, "vop_host_cli: the plug-in answered a command with an error\n");
    return 2;
  }
  return 0;
}
