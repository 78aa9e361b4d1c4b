// Identity of an effect plug-in: version numbers (both effects share them) and the texts it registers
// under (each effect builds its own, buildTexts).
#pragma once

#include <cstdint>
#include <string>

namespace zenoth::framework::adobe::PLUGIN_INFO {

inline constexpr std::int32_t MAJOR_VERSION = 3;
inline constexpr std::int32_t MINOR_VERSION = 0;
inline constexpr std::int32_t BUG_VERSION = 2;
inline constexpr std::int32_t STAGE_VERSION = 0;
inline constexpr std::int32_t BUILD_VERSION = 697;

// Built when the plug-in loads, in the host's text encoding; live until it unloads.
extern std::string NAME;         // the effect's name and match name
extern std::string PLUGIN_NAME;  // the category the effect is listed under
extern std::string DESCRIPTION;  // one line under the name in the About box

// (Re)builds the three texts from their English wording: translated into the host language in
// force and encoded in its text encoding. The plug-in does so once, when it loads, before any
// host language is known.
void buildTexts();

}  // namespace zenoth::framework::adobe::PLUGIN_INFO

namespace zenoth::framework::adobe {

// The host's version word: major, minor, bug, stage and build packed as the host expects.
constexpr std::uint32_t packVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t bug, std::uint32_t stage,
                                    std::uint32_t build) {
  return ((major & 0x78u) << 23) | ((major & 7u) << 19) | ((minor & 15u) << 15) | ((bug & 15u) << 11) |
         ((stage & 3u) << 9) | (build & 511u);
}

}  // namespace zenoth::framework::adobe
