// The built-in UI text table (UiTextTable.cpp).
#pragma once

#include <cstddef>

#include "zenoth/module/Translation.h"

namespace zenoth::module {

extern const UiTextRow kUiTextRows[];
extern const std::size_t kUiTextRowCount;

}  // namespace zenoth::module
