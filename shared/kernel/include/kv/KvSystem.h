// Questions the library asks the platform; every operation is static.
#pragma once

#include "kv/KvGuid.h"

class KvSystem {
 public:
  // A new random (version 4) UUID from the kernel's random source; the record holds it in text
  // order (the first 8 hexadecimal digits are Data1, and so on).
  static GUID CreateGUID();
};
