// Property lists from outside (the checker's preferences, bundle settings) through the reader the
// applications use.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vop/platform/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  const auto dictionary =
      vop::platform::parsePropertyList(std::string(reinterpret_cast<const char*>(data), size), &error);
  if (dictionary) (void)vop::platform::textValue(*dictionary, "PP/mode");
  return 0;
}
