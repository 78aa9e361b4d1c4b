// Unicode normalisation of UTF-8 texts read from clip metadata.
#pragma once

#include <string>

namespace arvo::string {

// The text up to its first NUL in Normalization Form C. Text that is not valid UTF-8 gives the
// empty text; never throws for bad input.
std::string normalize(const std::string& text);

}  // namespace arvo::string
