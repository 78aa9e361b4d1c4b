/*
 * Checks name-based and random GUID creation. Name-based GUIDs must repeat exactly for the same
 * namespace and name, whichever overload supplies the name, and one known value pins the byte
 * order. Random ones are checked only for their version and variant bits and for being different.
 */
#include "kv/KvGuidGen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string text(const GUID& g) {
  // The text takes 36 characters and a NUL. The first two bytes of Data4 are joined into the
  // fourth group, high byte first.
  char s[40];
  std::snprintf(s, sizeof s, "%08x-%04x-%04x-%04x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
                g.Data4[0] * 256 + g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return s;
}

// 6ba7b810-9dad-11d1-80b4-00c04fd430c8
const GUID kDnsNamespace = {0x6ba7b810, 0x9dad, 0x11d1, {0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};

}  // namespace

TEST(KvGuidGen, NameBasedKeepsTheDigestInMemoryOrder) {
  const GUID g = arvo::guid::createNameBasedGUID(kDnsNamespace, _KvString<char>("abc"));
  EXPECT_EQ(text(g), "07e7b86c-c50f-554f-88d4-d4fed43e64a8");
  EXPECT_EQ(arvo::guid::createNameBasedGUID(kDnsNamespace, _KvString<char>("abc")), g);
  EXPECT_EQ(arvo::guid::createNameBasedGUID(kDnsNamespace, _KvString<wchar_t>(L"abc")), g);
  EXPECT_EQ(arvo::guid::createNameBasedGUID(kDnsNamespace, "abc", 3), g);
}

TEST(KvGuidGen, EmptyAndInvalidNames) {
  const GUID zero{};
  const GUID empty = arvo::guid::createNameBasedGUID(kDnsNamespace, _KvString<char>(""));
  EXPECT_FALSE(empty == zero);
  // The top four bits of Data3 hold the version, and the top two bits of Data4[0] must be binary
  // 10.
  EXPECT_EQ(empty.Data3 >> 12, 5);
  EXPECT_EQ(empty.Data4[0] & 0xC0, 0x80);
  // A wide name that has no UTF-8 form is hashed as the empty name.
  _KvString<wchar_t> bad = L"a";
  // A lone surrogate spoils the whole name: the valid 'a' before it isn't hashed either.
  bad.push_back(wchar_t(0xD800));
  EXPECT_EQ(arvo::guid::createNameBasedGUID(kDnsNamespace, bad), empty);
  // A null name with a length gives the all-zero GUID instead of reading through the pointer.
  EXPECT_EQ(arvo::guid::createNameBasedGUID(kDnsNamespace, nullptr, 5), zero);
  EXPECT_EQ(arvo::guid::createNameBasedGUID(kDnsNamespace, nullptr, 0), empty);
  // The namespace takes part.
  GUID other = kDnsNamespace;
  // Flipping a single namespace bit must change the result.
  other.Data1 ^= 1;
  EXPECT_FALSE(arvo::guid::createNameBasedGUID(other, _KvString<char>("")) == empty);
}

TEST(KvGuidGen, RandomGuidsAreVersion4) {
  const GUID a = arvo::guid::createRandomGUID();
  const GUID b = arvo::guid::createRandomGUID();
  EXPECT_FALSE(a == b);
  for (const GUID& g : {a, b}) {
    EXPECT_EQ(g.Data3 >> 12, 4) << text(g);
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80) << text(g);
  }
}
