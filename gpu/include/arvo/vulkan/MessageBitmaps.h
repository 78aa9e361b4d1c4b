// The message bitmaps' resource table. The bitmaps are embedded deflated, only into the binaries
// that show them (those that link vop_gpu_message_bitmaps and call embedMessageBitmaps), and each
// is expanded into its BMP file on first lookup; the expanded bytes stay until the process ends
// or the plug-in holding them is unloaded.
#pragma once

#include <cstddef>
#include <cstdint>

namespace arvo::vulkan {

// One embedded bitmap: its file name in lower case, the file deflated (a zlib stream) and the
// file's byte size once expanded.
struct EmbeddedMessageBitmap {
  const char* name;
  const std::uint8_t* deflated;
  std::uint64_t deflatedBytes;
  std::uint64_t fileBytes;
};

// Adds rows to the resource table; a name already there keeps its first row.
void registerMessageBitmaps(const EmbeddedMessageBitmap* rows, std::size_t count);

// Registers the eleven bitmaps embedded by vop_gpu_message_bitmaps (any number of calls).
void embedMessageBitmaps();

// How many names the resource table holds.
std::size_t analyze_resource_count();

}  // namespace arvo::vulkan
