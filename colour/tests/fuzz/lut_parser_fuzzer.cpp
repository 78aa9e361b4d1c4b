// Fuzz target of the embedded look-table parser: any bytes as a clip's item 0.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "arvo/colour/ArvoLUTParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  ArvoLUTParser parser;
  const std::uint32_t result = parser.readELUT(bytes);
  std::uint32_t count = 0;
  parser.getLUTElementsCount(count);
  std::vector<float> table(parser.getLUTElementsCount());
  if (!table.empty()) parser.get3DLUT(table.data(), static_cast<std::uint32_t>(table.size()));
  char name[64];
  parser.getCubeFilePath(name, sizeof name);
  if (result == 0 && !parser.lutMetaExists()) __builtin_trap();  // success always leaves a table
  return 0;
}
