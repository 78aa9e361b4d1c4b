// Limits of the plug-in environment's readers (icons, the settings file), checked before anything
// is allocated.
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

namespace zenoth::module {

// The settings file "metrics.xml". The store keeps a few dozen settings, each an element with a
// handful of attributes: the files it writes hold some hundred markup items in a few kilobytes.
// A file beyond either limit is not one the store wrote; it is moved aside like a malformed one.
// The loaded tree costs some hundred bytes a markup item and four bytes a character, so a file
// within both limits loads in a few megabytes.
inline constexpr std::uint64_t kMaxMetricsFileBytes = 1024u * 1024u;
inline constexpr std::size_t kMaxMetricsItems = 8192;

}  // namespace zenoth::module
