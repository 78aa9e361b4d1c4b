// The sign-in application's command line and its day log file.
//
// Options are whole arguments compared exactly, wherever they stand: "--lang CODE" (the last
// occurrence counts; its value is the next argument as it stands, empty when none follows),
// "--signout", "--cn", "--ver VERSION". Anything else is ignored.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace signin {

using Arguments = std::vector<std::string>;

inline constexpr std::string_view kLangOption = "--lang";
inline constexpr std::string_view kSignOutOption = "--signout";
inline constexpr std::string_view kRegionalOption = "--cn";
inline constexpr std::string_view kVersionOption = "--ver";

// The value of the last "--lang"; empty when it is the last argument or absent.
std::string langValue(const Arguments& arguments);
// Whether an argument equals the option (entry 0, the program, included as the platform has it).
bool hasOption(const Arguments& arguments, std::string_view option);

// "<Application Support>/Arvo/nle_plugin/VopExternalTool"; empty without a home folder.
std::string logFolder();
// The day's log file name: year, day of the month, month ("yyyyddMM") and ".log".
std::string logFileName(const std::tm& localDate);

}  // namespace signin
