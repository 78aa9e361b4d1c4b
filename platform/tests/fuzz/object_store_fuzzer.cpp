// Object-store files through the reader the applications use, against a model with every
// attribute type.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vop/platform/ObjectStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vop::platform::AttributeType;
  // Static, so the model is built on the first input only; being const, it carries nothing from
  // one input to the next.
  static const vop::platform::ObjectModel model{{{"Item",
                                                  {{"text", AttributeType::Text},
                                                   {"flag", AttributeType::Boolean},
                                                   {"date", AttributeType::Date},
                                                   {"bytes", AttributeType::Bytes}}}}};
  // Neither the result nor this text is looked at: a refused input is an ordinary outcome, and
  // only a crash or a sanitizer report counts as a finding.
  std::string error;
  (void)vop::platform::parseObjectStore(std::string(reinterpret_cast<const char*>(data), size), model, &error);
  return 0;
}
