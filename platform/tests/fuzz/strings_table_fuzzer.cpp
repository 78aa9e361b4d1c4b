// Strings tables of a bundle's localisations through the reader of the localised-text lookup.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vop/platform/Localization.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto table = vop::platform::parseStringsTable(std::string(reinterpret_cast<const char*>(data), size));
  if (table) (void)table->count("STRID_CMN_OK_ALL");
  return 0;
}
