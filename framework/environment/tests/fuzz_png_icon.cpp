// libFuzzer target: the icon decoder on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "me_plugin/Resource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  me_plugin::Icon icon;
  std::string error;
  if (me_plugin::decodePngIcon(data, size, icon, &error)) {
    if (icon.byteCount() != std::size_t{icon.rowBytes()} * icon.height()) __builtin_trap();
  }
  return 0;
}
