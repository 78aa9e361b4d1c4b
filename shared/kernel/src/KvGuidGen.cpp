/*
 * Makes GUIDs, either random ones from KvSystem or ones derived with SHA-1 from a namespace and a
 * name, where equal input gives an equal GUID. Both string overloads end in the byte overload;
 * wide names become UTF-8 first, so they match the same name given as UTF-8. A hashing failure
 * yields the zero GUID.
 */
#include "kv/KvCommon.h"
#include "kv/KvGuidGen.h"

#include <cstring>
#include <limits>

#include "kv/KvHash.h"
#include "kv/KvSystem.h"

namespace arvo::guid {

GUID createRandomGUID() { return KvSystem::CreateGUID(); }

GUID createNameBasedGUID(GUID ns, const void* bytes, std::uint64_t count) {
  const GUID zero{};
  const auto sha1 = createHashCalculator(KV_HASH_SHA1);
  if (!sha1) return zero;
  sha1->Initialize();

  unsigned char nsBytes[16];
  // The namespace is hashed high byte first, so the result does not depend on host byte order.
  nsBytes[0] = static_cast<unsigned char>(ns.Data1 >> 24);
  nsBytes[1] = static_cast<unsigned char>(ns.Data1 >> 16);
  nsBytes[2] = static_cast<unsigned char>(ns.Data1 >> 8);
  nsBytes[3] = static_cast<unsigned char>(ns.Data1);
  nsBytes[4] = static_cast<unsigned char>(ns.Data2 >> 8);
  nsBytes[5] = static_cast<unsigned char>(ns.Data2);
  nsBytes[6] = static_cast<unsigned char>(ns.Data3 >> 8);
  nsBytes[7] = static_cast<unsigned char>(ns.Data3);
  std::memcpy(nsBytes + 8, ns.Data4, 8);
  if (KvFailed(sha1->ProcessBytes(nsBytes, sizeof nsBytes))) return zero;

  // The calculator takes 32-bit lengths: a longer name goes in several pieces, all of it hashed.
  const auto* p = static_cast<const unsigned char*>(bytes);
  // An empty name still makes one pass, with length 0, and a null pointer is never advanced.
  do {
    const auto piece = static_cast<std::uint32_t>(
        count < std::numeric_limits<std::uint32_t>::max() ? count : std::numeric_limits<std::uint32_t>::max());
    if (KvFailed(sha1->ProcessBytes(p, piece))) return zero;
    if (p != nullptr) p += piece;
    count -= piece;
  } while (count != 0);

  KvHashValueType value;
  if (KvFailed(sha1->Finalize()) || KvFailed(sha1->GetValue(value)) || value.bytes.size() < 16) return zero;
  const std::uint8_t* d = value.bytes.data();
  GUID g{};
  g.Data1 = d[0] | (std::uint32_t{d[1]} << 8) | (std::uint32_t{d[2]} << 16) | (std::uint32_t{d[3]} << 24);
  g.Data2 = static_cast<std::uint16_t>(d[4] | (d[5] << 8));
  // The top four bits become version 5: d[6] = 0x34 and d[7] = 0xAB give 0xAB34, then 0x5B34.
  // Below, the top two bits of Data4[0] become binary 10, so 0xFF turns into 0xBF.
  g.Data3 = static_cast<std::uint16_t>(((d[6] | (d[7] << 8)) & 0x0FFF) | 0x5000);
  g.Data4[0] = static_cast<std::uint8_t>((d[8] & 0x3F) | 0x80);
  std::memcpy(g.Data4 + 1, d + 9, 7);
  return g;
}

GUID createNameBasedGUID(GUID ns, const _KvString<char>& name) {
  return createNameBasedGUID(ns, name.data(), name.size());
}

GUID createNameBasedGUID(GUID ns, const _KvString<wchar_t>& name) {
  const std::string utf8 = KvWideToUtf8(name);
  return createNameBasedGUID(ns, utf8.data(), utf8.size());
}

}  // namespace arvo::guid
