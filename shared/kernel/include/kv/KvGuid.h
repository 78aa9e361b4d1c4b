// The 16-byte GUID record and its text form "%08x-%04x-%04x-%04x-%02x%02x%02x%02x%02x%02x".
#pragma once

#include <cstdint>
#include <cstring>

#include "kv/KvString.h"

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
