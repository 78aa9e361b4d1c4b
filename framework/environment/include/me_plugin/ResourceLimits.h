// Limits of the icon reader, checked before anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace me_plugin {

// Largest icon file read into memory.
inline constexpr std::uint64_t kMaxIconFileBytes = 16u * 1024u * 1024u;
// Largest icon width and height in pixels.
inline constexpr std::uint32_t kMaxIconWidth = 8192;
inline constexpr std::uint32_t kMaxIconHeight = 8192;
// Largest decoded image (four bytes a pixel).
inline constexpr std::uint64_t kMaxIconPixelBytes = 64u * 1024u * 1024u;
// Deflate packs at most this many bytes into one: a file too small to hold the pixel data that its
// header announces is refused before the pixels are allocated.
inline constexpr std::uint64_t kMaxDeflateRatio = 1032;
// Largest ancillary chunk that the PNG reader keeps (text, colour profile).
inline constexpr std::size_t kMaxPngChunkBytes = 1024u * 1024u;

}  // namespace me_plugin
