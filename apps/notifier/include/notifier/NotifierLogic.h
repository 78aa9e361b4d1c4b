// What the notifier decides without a platform: the mode of a command line, the version dialog's
// texts and download address, the news dialog's texts, and the click counter file.
//
// Command line (entry 0 the program): "version" CODE VERSION [MUST-UPDATE [DOWNLOAD-ADDRESS]] or
// "infomation" [CODE [DATE [TITLE [DESCRIPTION [LINK [COUNTER-FOLDER]]]]]]; later entries are
// ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "notifier/DialogModel.h"

namespace notifier {

using Arguments = std::vector<std::string>;

inline constexpr const char* kVersionMode = "version";
inline constexpr const char* kNewsMode = "infomation";  // spelled so by the plug-ins
inline constexpr const char* kStoryboardName = "Main";
inline constexpr const char* kVersionWindowController = "VersionWindowController";
inline constexpr const char* kInfoWindowController = "InfoWindowContoroller";  // spelled so by the layout
inline constexpr const char* kNoArgumentsMessage = "No arguments. Exiting.";
inline constexpr const char* kUnknownModePrefix = "Unknown mode: ";
inline constexpr const char* kCounterFailurePrefix = "Failed to update counter: ";

enum class Mode { Version, News, Refused };

struct ModeChoice {
  Mode mode = Mode::Refused;
  std::string message;  // the line to print when refused
};

// The mode word compared whole and with letter case (no other text is canonically equivalent to
// these lower-case ASCII words, so comparing bytes is comparing Unicode texts).
ModeChoice selectMode(const Arguments& arguments);

// ---- version dialog ----

inline constexpr const char* kDialogTitle = "Information";

struct VersionDialogTexts {
  std::string text;
  std::string downloadTitle;
  std::string okTitle;
};

// The dialog's text and button titles; nothing with fewer than 4 entries. A locale code outside
// the version tables gives the English texts.
std::optional<VersionDialogTexts> composeVersionDialog(const Arguments& arguments, const DialogModel& model);
// The built-in download page (the host is a build setting).
std::string builtInDownloadPage();
// Entry 5 when the list holds it, else the built-in page.
std::string downloadAddress(const Arguments& arguments);

// ---- news dialog ----

struct NewsDialogTexts {
  std::string heading;
  std::optional<std::string> date, title, description;  // absent: the layout's text stays
  std::string linkUrl;
  std::string countPath;
  std::optional<std::string> detailsTitle, closeTitle;  // absent: the layout's title stays
  bool detailsHidden = true;
};

NewsDialogTexts fillNewsDialog(const Arguments& arguments, const DialogModel& model);

// ---- the click counter ----

inline constexpr const char* kCounterFileName = "counter.txt";
// A counter file larger than this is not read (a failure: it is left as it is).
inline constexpr std::uint64_t kMaxCounterFileBytes = 1 << 20;

// The count a file's text holds: white space and line breaks at both ends removed, then an
// optional sign and one or more ASCII digits within the signed 64-bit range; anything else is 0.
std::int64_t readCount(const std::string& text);
// The count as the file holds it: decimal, '-' for a negative value, nothing else.
std::string countText(std::int64_t count);

struct CountOutcome {
  bool counted = false;
  std::int64_t count = 0;  // the new count when counted
  std::string error;       // why not, when not counted
};

// Adds one click in <countPath>/counter.txt: the folder is made with its parents when nothing is
// there, the old count read by readCount (0 without a file), the new one written atomically. A
// count at the largest 64-bit value stays there. Any failure leaves the file as it was.
CountOutcome countClick(const std::string& countPath);

}  // namespace notifier
