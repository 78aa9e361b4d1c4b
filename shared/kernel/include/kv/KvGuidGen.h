// Random GUIDs and name-based GUIDs (version 5 over SHA-1).
#pragma once

#include <cstdint>

#include "kv/KvGuid.h"
#include "kv/KvString.h"

namespace arvo::guid {

// A new random (version 4) GUID, its fields in text order.
GUID createRandomGUID();

// Version-5 GUID of `count` name bytes in the namespace `ns`. The namespace is hashed in network byte
// order while the digest's first 16 bytes become the record in memory order, so the text differs
// from the RFC 4122 text of the same input. Any failure gives the all-zero GUID.
GUID createNameBasedGUID(GUID ns, const void* bytes, std::uint64_t count);
// Over the string's bytes.
GUID createNameBasedGUID(GUID ns, const _KvString<char>& name);
// Over the name's UTF-8 form (that of the empty name when the name is not valid text).
GUID createNameBasedGUID(GUID ns, const _KvString<wchar_t>& name);

}  // namespace arvo::guid
