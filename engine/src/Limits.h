// Size limits of the engine, checked before anything is allocated.
#pragma once

#include <cstdint>

namespace velm_engine {

inline constexpr std::uint32_t kMaxFrames = 1u << 22;            // frames per clip (19 h at 60 fps)
inline constexpr std::uint32_t kMaxFrameRecordBytes = 1u << 20;  // one frame's real-time record
inline constexpr std::uint32_t kMaxNrtXmlBytes = 64u << 20;      // non-real-time XML document
inline constexpr std::uint32_t kMaxNrtBinaryBytes = 64u << 20;   // binary non-real-time item
inline constexpr std::uint32_t kMaxImageSide = 16384;            // width or height of a frame
inline constexpr std::uint32_t kMaxStoredCalculations = 16;      // calculations kept per correction
inline constexpr std::uint32_t kMaxSlowMilliseconds = 60000;     // test setting: delay per frame
inline constexpr std::uint32_t kMaxVersionTextBytes = 256;       // test setting: version override

}  // namespace velm_engine
