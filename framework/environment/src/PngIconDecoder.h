// The icon decoder with a step that adjusts libpng's reader before it reads. The plug-ins never
// adjust it; the fuzz target lets chunks with a wrong checksum through, so that mutated chunks
// reach libpng's decoding.
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "me_plugin/Resource.h"

namespace me_plugin::detail {

using PngReaderAdjust = void (*)(png_structp);

bool decodePngIcon(const std::uint8_t* data, std::size_t size, Icon& icon, std::string* error, PngReaderAdjust adjust);

}  // namespace me_plugin::detail
