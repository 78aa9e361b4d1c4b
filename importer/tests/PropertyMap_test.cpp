// Property maps: key order, deep copies, kind-exact values and equality.
#include <gtest/gtest.h>

#include <locale>
#include <string>
#include <vector>

#include "arvo/importer/xml/KvPropertyMap.h"
#include "arvo/metadata/mxf/CameraUnitMetadata.h"

// Builds ordered maps from wide keys to KvProperty values that remember their exact type, and
// checks lookup, text conversion, comparison and copying. Reading a value as another type gives
// that type's default, and equality needs the same type as well as the same value. Copying a map
// duplicates nested maps, but objects held by shared pointer remain the same object in both.
TEST(KvPropertyMap, KeyOrderAndEmplace) {
  KvPropertyMap map;
  for (const wchar_t* key : {L"a", L"B", L"b", L"ab"}) map.emplace(key, std::string("x"));
  std::vector<std::wstring> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  // Keys compare by code unit, not by language rules: "B" (66) comes before "a" (97), and "a"
  // before the longer "ab".
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"B", L"a", L"ab", L"b"}));

  // An existing key keeps its type as well as its value: the int 7 is dropped and the entry still
  // reads as a string.
  const auto again = map.emplace(L"a", 7);
  EXPECT_FALSE(again.second);  // the old value stays
  EXPECT_EQ(again.first->second.GetValue<std::string>(), "x");
  EXPECT_EQ(map.size(), 4u);
  // Above U+FFFF sorts after the Basic Multilingual Plane (32-bit code units).
  KvPropertyMap wide;
  // With 16-bit units 0x1F3AC would be cut to 0xF3AC and sort before 0xFFFD, so begin() would then
  // hold 1.
  wide.emplace(std::wstring(1, wchar_t(0x1F3AC)), 1);
  wide.emplace(std::wstring(1, wchar_t(0xFFFD)), 2);
  EXPECT_EQ(wide.begin()->second.GetValue<int>(), 2);
}

TEST(KvPropertyMap, KindExactValuesAndDefaults) {
  KvPropertyMap map;
  map.emplace(L"int", 7);
  map.emplace(L"text", std::string("caf\xC3\xA9"));
  map.emplace(L"bad", std::string("\xFF"));
  map.emplace(L"negative", -12);
  map.emplace(L"long", 5LL);
  map.emplace(L"list", std::vector<KvPropertyMap>{KvPropertyMap{}});
  const KvProperty empty;

  EXPECT_EQ(map.at(L"int").GetValue<int>(), 7);
  EXPECT_EQ(map.at(L"int").GetValue<long long>(), 0);  // no conversion between kinds
  EXPECT_EQ(empty.GetValue<int>(), 0);
  EXPECT_TRUE(map.at(L"text").GetValue<std::vector<KvPropertyMap>>().empty());
  EXPECT_EQ(map.at(L"list").GetValue<std::vector<KvPropertyMap>>().size(), 1u);
  EXPECT_EQ(map.at(L"text").GetValue<_KvString<wchar_t>>(), L"");
  // An empty property reports void, which sets it apart from a stored 0 even though both read as 0
  // through GetValue<int>.
  EXPECT_EQ(empty.type(), typeid(void));
  EXPECT_EQ(map.at(L"long").type(), typeid(long long));

  EXPECT_TRUE(map.at(L"int").is_numeric());
  EXPECT_FALSE(map.at(L"text").is_numeric());
  // Puts a dot between all digits, so a conversion that followed the global locale would give
  // "1.2.3" and so on instead of plain digits.
  struct Grouping : std::numpunct<wchar_t> {
    wchar_t do_thousands_sep() const override { return L'.'; }
    std::string do_grouping() const override { return "\1"; }
  };
  // The locale owns the facet and deletes it. The global locale is shared by the whole process, so
  // it is put back below; EXPECT rather than ASSERT in between makes sure that line is reached.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Grouping));
  EXPECT_EQ(map.at(L"negative").to_wstring(), L"-12");
  EXPECT_EQ(KvProperty(123456789LL).to_wstring(), L"123456789");
  std::locale::global(previous);
  // Narrow text is decoded as UTF-8. Bytes that do not decode, and lists, give an empty string
  // instead of an exception.
  EXPECT_EQ(map.at(L"text").to_wstring(), L"caf\u00e9");
  EXPECT_EQ(map.at(L"bad").to_wstring(), L"");
  EXPECT_EQ(map.at(L"list").to_wstring(), L"");
}

TEST(KvPropertyMap, EqualityAndCopies) {
  EXPECT_NE(KvProperty(5), KvProperty(5LL));
  EXPECT_EQ(KvProperty(), KvProperty());
  EXPECT_NE(KvProperty(), KvProperty(0));
  EXPECT_EQ(KvProperty(std::string("a")), KvProperty(std::string("a")));

  KvPropertyMap inner;
  inner.emplace(L"frameCount", std::string("10"));
  KvPropertyMap a;
  a.emplace(L"rows", std::vector<KvPropertyMap>{inner});
  a.emplace(L"n", 1);
  KvPropertyMap b = a;  // deep copy
  EXPECT_EQ(a, b);
  // The erase must come first, because emplace would leave the existing int in place and the maps
  // would stay equal.
  b.erase(L"n");
  b.emplace(L"n", 1LL);  // same keys, one value of another kind
  EXPECT_NE(a, b);
  KvPropertyMap c = a;
  c.emplace(L"extra", 0);
  EXPECT_NE(a, c);

  // Acquisition sets are shared, not copied.
  const auto camera = CameraUnitMetadata::create();
  KvPropertyMap sets;
  sets.emplace(L"CameraUnitMetadata", camera);
  const KvPropertyMap copy = sets;
  // Compares pointers, so it passes only if the copy holds the very same object.
  EXPECT_EQ(copy.at(L"CameraUnitMetadata").GetValue<std::shared_ptr<CameraUnitMetadata>>(), camera);
  EXPECT_EQ(copy, sets);
  KvPropertyMap other;
  // A second create() returns a different object, which makes the maps unequal under the same key.
  other.emplace(L"CameraUnitMetadata", CameraUnitMetadata::create());
  EXPECT_NE(other, sets);
}
