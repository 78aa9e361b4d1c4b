// libFuzzer target: the icon decoder on arbitrary bytes. Chunks with a wrong checksum are used
// as they are (inside this target only), so that mutated chunks reach libpng's decoding.
#include <png.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "PngIconDecoder.h"

namespace {

void useChunksWithWrongChecksums(png_structp png) { png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  me_plugin::Icon icon;
  std::string error;
  if (me_plugin::detail::decodePngIcon(data, size, icon, &error, useChunksWithWrongChecksums)) {
    if (icon.byteCount() != std::size_t{icon.rowBytes()} * icon.height()) __builtin_trap();
  }
  return 0;
}
