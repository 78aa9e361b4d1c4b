// News lists from outside through the parser the application uses, over the platform's XML
// parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "signin/News.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bool wellFormed = false;
  const auto records =
      signin::NewsParser::parse(std::string_view(reinterpret_cast<const char*>(data), size), &wellFormed);
  std::size_t values = 0;
  for (const auto& record : records) values += record.size();
  (void)values;
  return 0;
}
