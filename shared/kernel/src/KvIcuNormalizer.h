// Unicode normalisation by ICU, loaded on the first call (see KvIcuNormalizer.cpp).
#pragma once

#include <string>

namespace kv_detail {

// The text (Unicode scalar values only) in the form of KvNormalizeString (kKvNormalizationForm*);
// throws std::runtime_error when ICU cannot be loaded or reports an error.
std::wstring icuNormalize(const std::wstring& text, int form);

}  // namespace kv_detail
