// Host indices of the stabilisation effect's account and help rows.
#pragma once

#include <cstdint>

namespace zenoth::framework::adobe::AccountIndex {
enum : std::int32_t {
  GROUP = 34,
  SIGN_IN = 35,
  SIGN_OUT = 36,
  VIEW_ACCOUNT = 37,
  GROUP_END = 40,
  HELP = 42,
  CHECK_INFORMATION = 43
};
}  // namespace zenoth::framework::adobe::AccountIndex
