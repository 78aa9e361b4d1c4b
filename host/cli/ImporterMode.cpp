// vop_host_cli --importer: drives an importer bundle as the editor does when it scans clips.
//
//   vop_host_cli --importer <name>.plugin [--app-code CODE] [--interface-version N]
//                [--fail-suite NAME] [--selector N]... [CLIP ...]
//
// Calls selector 0 (printing the import-info record), selector 14 with indices 0, 1 and 2
// (printing each format description), each --selector N with no data, then for each clip
// selector 39 and finally selector 9, printing every result.
#include "ImporterMode.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ScriptWords.h"
#include "vop/host/ImporterHost.h"

using namespace vop::host;

namespace {

// Turns the arguments into settings, selectors and clip names, then plays them through an
// ImporterHost and prints the answers. Parsing takes two passes, and a wrong argument ends the run
// before a bundle is loaded. After loading, the calls keep a fixed order: init(),
// formatDescription(), the extra selectors, then importMetadata() and closeFile() for each clip.
// Only a clip's import result can turn the final status into 2; the other results are just
// printed.
constexpr const char* kImporterHelp =
    "usage: vop_host_cli --importer <name>.plugin [--app-code CODE] [--interface-version N]\n"
    "                    [--fail-suite NAME] [--selector N]... [CLIP ...]\n"
    "\n"
    "Drives an importer bundle as the editor does when it scans clips: selector 0 (the import-info\n"
    "record), selector 14 with indices 0, 1 and 2 (the format descriptions), each --selector N with\n"
    "no data, then for each CLIP selector 39 (the clip's metadata written into its XMP) and selector 9.\n"
    "\n"
    "Options:\n"
    "  --app-code CODE           the host application's four-character code\n"
    "  --interface-version N     the interface version the host announces\n"
    "  --fail-suite NAME         (tests) the host refuses the suite NAME\n"
    "  --selector N              also send selector N with no data (repeatable)\n"
    "  --help, -h | --version\n"
    "\n"
    "Selectors (for --selector; the importer answers every other one with 3, unsupported):\n"
    "  0   init: the import-info record (answers 400)\n"
    "  8   sync: waits for a running import (answers 0)\n"
    "  9   close file (answers 0)\n"
    "  14  format description of index 0 (MXF) or 1 (MP4) (answers 0; 301 for another index)\n"
    "  36  query content (answers 101)\n"
    "  38  prepare (answers 0)\n"
    "  39  import metadata: the clip's rating and shot marks written into its XMP (answers 23 when\n"
    "      written, 0 when the clip has nothing to write, 5 when it cannot be updated, with the\n"
    "      importer's line naming the reason on standard error)\n"
    "\n"
    "Exit status: 0 when every clip was imported, 1 for a mistake in the arguments or a bundle that\n"
    "cannot be loaded, 2 when a clip's import failed.\n";

// Returns the exit status for a bad argument, so callers can report and leave in one statement.
int importerUsageError(const std::string& problem) {
  std::fprintf(stderr, "vop_host_cli: %s (see vop_host_cli --importer --help)\n", problem.c_str());
  return 1;
}

// Reads the code from its highest byte down and shows bytes outside printable ASCII as a question
// mark: 0x4D584620 gives "MXF " with its trailing space, and a zero byte gives "?".
std::string fourCC(std::uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((code >> shift) & 0xFF);
    text.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  }
  return text;
}

// Counts bytes, not characters, so an accented letter in UTF-8 takes up two of the four. On
// failure code is left as it was.
bool parseCode(const std::string& text, std::uint32_t& code) {
  if (text.size() != 4) return false;
  code = IM_FOURCC(text[0], text[1], text[2], text[3]);
  return true;
}

// Refuses a number that is not a whole 32-bit one (what the importer's fields hold), naming the option.
bool int32Option(const std::string& option, const std::string& text, std::int32_t& value, std::string& problem) {
  // problem is filled in only on failure, so the caller reads it only after a false.
  if (toInt32(text, value)) return true;
  problem = option + " takes a whole number from " + std::to_string(INT32_MIN) + " to " + std::to_string(INT32_MAX) +
            ", not \"" + text + "\"";
  return false;
}

// A fixed-size field may be full and have no terminating zero; strnlen stops at size, so the read
// stays inside the field.
std::string boundedText(const char* text, std::size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

// Reads from argv[0] on, so the caller passes the arguments without the program's name.
int runImporterMode(int argc, char** argv) {
  ImporterSettings settings;
  std::string bundle;
  std::vector<std::int32_t> extra;
  std::vector<std::string> clips;
  // Help and version are looked for first, so they win wherever they stand, even after a wrong
  // argument or in the place of an option's value.
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kImporterHelp, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("vop_host_cli %s\n", VOP_VERSION);
      return 0;
    }
  }
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    std::int32_t number = 0;
    std::string problem;
    // One test covers the five options that take a value, so the branches below can step to
    // argv[++i] without checking the end again.
    if ((a == "--importer" || a == "--app-code" || a == "--interface-version" || a == "--fail-suite" ||
         a == "--selector") &&
        !hasValue) {
      return importerUsageError(a + " needs a value");
    } else if (a == "--importer") {
      bundle = argv[++i];
    } else if (a == "--app-code") {
      // The step to the value happens in this call, so argv[i] in the message is already the
      // rejected text.
      if (!parseCode(argv[++i], settings.appCode))
        return importerUsageError("--app-code takes four characters, not \"" + std::string(argv[i]) + "\"");
    } else if (a == "--interface-version") {
      if (!int32Option(a, argv[++i], number, problem)) return importerUsageError(problem);
      settings.interfaceVersion = number;
    } else if (a == "--fail-suite") {
      settings.failingSuite = argv[++i];
    } else if (a == "--selector") {
      if (!int32Option(a, argv[++i], number, problem)) return importerUsageError(problem);
      // Selectors are kept in the order given, repeats included, and sent in that order.
      extra.push_back(number);
    } else if (a.rfind("--", 0) == 0) {
      return importerUsageError("unknown option \"" + a + "\"");
    } else {
      // Takes any other word, including one with a single dash, as a clip name.
      clips.push_back(a);
    }
  }
  // A name starting with two dashes means that --importer swallowed the next option: in
  // "--importer --selector 8" the bundle would be "--selector" and 8 a clip.
  if (bundle.empty() || bundle.rfind("--", 0) == 0)
    return importerUsageError("no bundle: name one with --importer <name>.plugin");

  ImporterHost host(settings);
  std::string error;
  if (!host.load(bundle, error)) {
    std::fprintf(stderr, "cannot load %s: %s\n", bundle.c_str(), error.c_str());
    return 1;
  }
  std::printf("loaded %s\n", bundle.c_str());

  // Zeroed first, so a field the importer leaves alone prints as 0. The result is printed and not
  // tested, so the run goes on whatever init() answers.
  ImImportInfoRec info{};
  const ImErr initResult = host.init(info);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
  std::printf(
      "selector 0: result %d, can save %d, can resize %d, has setup %d, do not cache %d, "
      "setup on double click %d, keep loaded %d, priority %d, avoid audio conform %d, bytes 145-152",
      initResult, info.can_save, info.can_resize, info.has_setup, info.do_not_cache, info.setup_on_dbl_click,
      info.keep_loaded, info.priority, info.avoid_audio_conform);
  // Reads the record by byte offset, which ties this output to the record's layout and needs it to
  // be at least 153 bytes long.
  for (int k = 145; k <= 152; ++k) std::printf(" %02x", bytes[k]);
  std::printf("\n");

  // Index 2 lies past the two formats named in the help text, so the output also shows how the
  // importer ends its list.
  for (std::intptr_t index = 0; index <= 2; ++index) {
    ImFormatDescriptionRec rec{};
    const ImErr result = host.formatDescription(index, rec);
    std::printf("selector 14 index %ld: result %d", static_cast<long>(index), result);
    // The description's fields are printed only for this result; with any other the line ends
    // after the number.
    if (result == IM_RESULT_NONE) {
      std::printf(", file type %s, can write timecode %d, name \"%s\", short name \"%s\", extension \"%s\"",
                  fourCC(rec.file_type).c_str(), rec.can_write_timecode,
                  boundedText(rec.format_name, sizeof rec.format_name).c_str(),
                  boundedText(rec.format_short_name, sizeof rec.format_short_name).c_str(),
                  boundedText(rec.platform_extension, sizeof rec.platform_extension).c_str());
    }
    std::printf("\n");
  }
  for (const std::int32_t selector : extra) {
    std::printf("selector %d: result %d\n", selector, host.call(selector, nullptr, nullptr));
  }
  int failures = 0;
  for (const std::string& clip : clips) {
    // A fresh zeroed record for each clip goes through the import and then to closeFile(), so
    // private data set by the first call reaches the second. The close is sent after a failed
    // import too.
    ImFileRec rec{};
    const ImErr result = host.importMetadata(clip, rec);
    std::printf("selector 39 %s: result %d, private data %s\n", clip.c_str(), result,
                rec.private_data != nullptr ? "allocated" : "none");
    // Two results count as success: nothing to write, and metadata written.
    if (result != IM_RESULT_NONE && result != IM_RESULT_METADATA_WRITTEN) ++failures;
    std::printf("selector 9 %s: result %d\n", clip.c_str(), host.closeFile(rec));
    // Pushes this clip's lines out before the next begins, so they are not lost if a later clip
    // brings the process down.
    std::fflush(stdout);
  }
  return failures == 0 ? 0 : 2;
}
