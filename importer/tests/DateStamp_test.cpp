// UMIDs, SMPTE 330M date stamps, the trimming of date-stamp change tables and change tables as
// property maps.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "ImporterTestSupport.h"
#include "arvo/importer/DateStamp.h"
#include "arvo/importer/LtcChangeTable.h"
#include "arvo/importer/xml/KvPropertyMap.h"

using importertest::errorOf;
using namespace arvo::util;

namespace {

// Two digits make one byte, so hexOf(64) reads as 32 bytes of 0xAA.
std::string hexOf(std::size_t digits, char c = 'a') { return std::string(digits, c); }

// Flattens a row to one text such as "4 B end", so a single comparison covers the number of rows,
// their order and these three fields.
std::vector<std::string> listed(const std::deque<Change>& rows) {
  std::vector<std::string> out;
  for (const Change& row : rows) {
    out.push_back(std::to_string(row.frameCount) + " " + row.value + " " + row.status);
  }
  return out;
}

}  // namespace

TEST(DateStamp, UmidSizes) {
  struct Row {
    std::size_t digits;
    const char* error;
    UMID::Type type;
    std::size_t bytes;
  };
  // The digit count alone picks the type: 64 digits give 32 bytes, 128 give 64. With 129 the odd
  // last digit makes no pair and adds no byte. Two digits less or more than 64 are refused, as is
  // an empty text.
  const Row rows[] = {{64, "no error", UMID::basicUMID, 32},
                      {128, "no error", UMID::extendedUMID, 64},
                      {129, "no error", UMID::extendedUMID, 64},
                      {62, "assertion failure: valid UMID size", UMID::basicUMID, 0},
                      {66, "assertion failure: valid UMID size", UMID::basicUMID, 0},
                      {0, "assertion failure: valid UMID size", UMID::basicUMID, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.digits);
    UMID umid;
    EXPECT_EQ(errorOf([&] { umid = toUMID(hexOf(row.digits)); }), row.error);
    if (std::string(row.error) == "no error") {
      EXPECT_EQ(umid.type, row.type);
      // Fatal on a mismatch, because front() on an empty list is undefined.
      ASSERT_EQ(umid.bytes.size(), row.bytes);
      EXPECT_EQ(umid.bytes.front(), 0xAA);
    }
  }
  // The four parts are joined in order, 16 bytes from 32 digits each, so they begin at bytes 0,
  // 16, 32 and 48. In the last part the digits 01 to EF fill bytes 48 to 55 and "zz" falls on byte
  // 56, where it counts as zero instead of failing the call.
  const UMID four = toUMID(hexOf(32, '0'), hexOf(32, '1'), hexOf(32, 'f'), "0123456789ABCDEFzz" + hexOf(14, '0'));
  EXPECT_EQ(four.type, UMID::extendedUMID);
  EXPECT_EQ(four.bytes[0], 0x00);
  EXPECT_EQ(four.bytes[16], 0x11);
  EXPECT_EQ(four.bytes[32], 0xFF);
  EXPECT_EQ(four.bytes[48], 0x01);
  EXPECT_EQ(four.bytes[55], 0xEF);
  EXPECT_EQ(four.bytes[56], 0x00);  // "zz" is no number
}

TEST(DateStamp, StampAsNumber) {
  // The first byte is the least significant one: 01 02 becomes 0x0201.
  EXPECT_EQ(toSMPTE330MDateStampAndUnitCount("0102"), 0x201u);
  EXPECT_EQ(toSMPTE330MDateStampAndUnitCount(""), 0u);
  // Eight bytes fill the number, so the ninth, FF, is left out. In the next line a lone digit
  // makes no whole byte and gives 0.
  EXPECT_EQ(toSMPTE330MDateStampAndUnitCount("0619000000000680FF"), 0x8006000000001906ull);
  EXPECT_EQ(toSMPTE330MDateStampAndUnitCount("f"), 0u);
}

TEST(DateStamp, UnitsPerDayAndRates) {
  struct Row {
    MXFRational rate;
    std::int64_t units;
  };
  // Units per day are the rate times 86400, rounded up: 24000 * 86400 / 1001 is 2071528.47 and
  // gives 2071529, where rounding to the nearest would give one less. At 25/1 the product is exact
  // and stays 2160000.
  for (const Row& row :
       {Row{{30000, 1001}, 2589411}, Row{{24000, 1001}, 2071529}, Row{{60000, 1001}, 5178822}, Row{{25, 1}, 2160000}}) {
    EXPECT_EQ(getMaximumUnitCount(row.rate), row.units) << row.rate.numerator;
  }
  EXPECT_EQ(errorOf([] { getMaximumUnitCount({25, 0}); }), "assertion failure: positive unit rate denominator");
  EXPECT_EQ(errorOf([] { getMaximumUnitCount({25, -1}); }), "assertion failure: positive unit rate denominator");

  // The parentheses around MXFRational keep the macro from splitting its argument at the comma
  // inside the braces.
  EXPECT_EQ(dateStampUnitRate(61), (MXFRational{44100000, 64064}));
  EXPECT_EQ(dateStampUnitRate(0), (MXFRational{750, 1}));
  EXPECT_EQ(dateStampUnitRate(24), (MXFRational{120, 1}));
  // Unknown codes also lie between known ones: 5 and 11 are refused although 0 and 24 are
  // accepted, so a plain range check would not be enough.
  for (unsigned code : {5u, 11u, 25u, 59u, 62u, 63u}) {
    EXPECT_EQ(errorOf([&] { dateStampUnitRate(code); }), "assertion failure: supported date stamp unit rate") << code;
  }
}

// MJD 60000 is 2023-02-25, 59999 is 2023-02-24, 60001 is 2023-02-26, 60365 is 2024-02-25
// (Python: datetime.date(1858, 11, 17) + timedelta(days=mjd)).
TEST(DateStamp, CarriedToAnotherFrame) {
  struct Row {
    int rowFrame;
    // Eight bytes in hex, lowest byte first. The low six bits hold the rate code and the bits
    // above them the unit count: 0619 is 0x1906, or 100 * 64 + 6, which is unit 100 with code 6.
    // Three bytes of decimal digit pairs carry the date, again lowest first, so 60000 is written
    // 000006. The 80 at the end marks the date as MJD.
    const char* value;
    // Must be 64 bits wide: 60000 days of 2592000 units are 155520000000. The LL suffix in the
    // rows makes the multiplication itself wide enough.
    long long frame;
    int unitsPerDay;
    const char* when;  // or the error text
  };
  // The distance in frames is added to the unit count, and whole days move into the date. Ten
  // frames on, unit 100 becomes 110, which is 110 * 64 + 6 = 0x1B86, written 861B. For frame -200
  // the count falls to -100, so a day of 2592000 is borrowed: unit 2591900 on day 59999. The range
  // errors come from stepping past 999999, the largest six-digit date, and below 0.
  const Row rows[] = {
      {0, "0619000000000680", 10, 2592000, "861B000000000680"},
      {0, "0619000000000680", -200, 2592000, "0627E30999990580"},                // one day back
      {0, "863DE30900000680", 20, 2592000, "8602000001000680"},                  // one day forward
      {0, "0619000000000680", 365LL * 2592000, 2592000, "0619000065030680"},     // 365 days at once
      {0, "0619000000000680", -60000LL * 2592000, 2592000, "0619000000000080"},  // back to MJD 0
      {5, "0619000000000600", 15, 2592000, "861B000000000600"},                  // no MJD bit, no day step
      {0, "0619000000000600", 2592000, 2592000, "assertion failure: date stamp is MJD date"},
      {0, "06190000000A0680", 2592000, 2592000, "assertion failure: date stamp is valid MJD date"},
      {0, "0619000099999980", 2592000, 2592000, "assertion failure: valid range for date stamp MJD date"},
      {0, "0619000000000080", -200, 2592000, "assertion failure: valid range for date stamp MJD date"},
      {0, "0619000000000680", 10, 0, "assertion failure: positive units per day"},
      {0, "0619000000000680", 10, -5, "assertion failure: positive units per day"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.value) + " to " + std::to_string(row.frame));
    // A marker value: if it is still there after an error, the failed call has not written to its
    // output.
    std::string when = "unchanged";
    bool flag = false;
    const std::string error = errorOf([&] {
      calculateWhenString(Change(row.rowFrame, row.value, "increment"), row.frame, row.unitsPerDay, 1, when, flag);
    });
    if (error == "no error") {
      EXPECT_EQ(when, row.when);
      EXPECT_TRUE(flag);
    } else {
      EXPECT_EQ(error, row.when);
      EXPECT_EQ(when, "unchanged");
    }
  }
}

TEST(ChangeTrimming, Cases) {
  const std::string s100 = "0619000000000680";  // rate code 6 (30/1), unit 100, MJD 60000
  struct Row {
    const char* name;
    std::deque<Change> rows;
    // The range covers start to start + duration - 1. Results are counted from start, so the
    // closing row sits at duration - 1.
    int start, duration;
    std::vector<std::string> expected;
  };
  // A limit without a row of its own gets one, computed from a neighbour. In the first case, frame
  // 10 gives unit 110 (861B) and frame 14 gives unit 114 (861C). In the fourth, the first row is
  // at 12, so the opening row is carried two frames back to unit 98 (8618). Where rows already sit
  // on both limits, their values stay as they are and the last one's status becomes "end". With
  // duration 1 both limits are the same frame, yet two rows come out.
  const std::vector<Row> cases = {
      {"only row before the range",
       {Change(0, s100, "increment")},
       10,
       5,
       {"0 861B000000000680 increment", "4 861C000000000680 end"}},
      {"rows at start and at end - 1",
       {Change(0, s100, "increment"), Change(10, "A", "increment"), Change(14, "B", "increment"),
        Change(20, "C", "end")},
       10,
       5,
       {"0 A increment", "4 B end"}},
      {"duration 1 with a row at start",
       {Change(10, s100, "increment")},
       10,
       1,
       {"0 " + s100 + " increment", "0 " + s100 + " end"}},
      {"first row after start",
       {Change(12, s100, "increment")},
       10,
       5,
       {"0 8618000000000680 increment", "2 " + s100 + " increment", "4 8619000000000680 end"}},
      {"rows past the end only",
       {Change(0, s100, "increment"), Change(30, "X", "end")},
       10,
       5,
       {"0 861B000000000680 increment", "4 861C000000000680 end"}},
  };
  for (const Row& c : cases) {
    SCOPED_TRACE(c.name);
    // updateRange works in place, so each case trims a copy.
    std::deque<Change> rows = c.rows;
    EXPECT_EQ(errorOf([&] { Change::updateRange(c.start, c.duration, "29.97p", rows); }), "no error");
    EXPECT_EQ(listed(rows), c.expected);
  }
}

TEST(ChangeTrimming, ErrorsLeaveTheListAlone) {
  // An empty list returns before the format text is looked at, so even "bogus" raises no error
  // here.
  std::deque<Change> empty;
  EXPECT_EQ(errorOf([&] { Change::updateRange(0, 5, "bogus", empty); }), "no error");
  EXPECT_TRUE(empty.empty());

  const std::deque<Change> original = {Change(0, "0619000000000680", "increment"),
                                       Change(3, "0619000000000680", "increment"),
                                       Change(20, "0619000000000680", "end")};
  struct Row {
    const char* formatFps;
    std::deque<Change> rows;
    const char* error;
  };
  // The range is frames 2 to 26. In the second row the value at frame 0 begins 0519, or 0x1905,
  // whose low six bits are 5, and it is needed to compute a row for frame 2. In the third the
  // stamp stands at unit 2591990, ten short of a full day, so carrying it to frame 26 crosses
  // midnight.
  const Row rows[] = {
      {"bogus", original, "assertion failure: valid formatFps"},
      // Rate code 5 is unknown; the trimmed, re-based list without its new rows is never stored.
      {"25p",
       {Change(0, "0519000000000680", "increment"), Change(3, "X", "increment"), Change(20, "Y", "end")},
       "assertion failure: supported date stamp unit rate"},
      // A day step needs the MJD bit.
      {"25p",
       {Change(0, "863DE30900000600", "increment"), Change(40, "Y", "end")},
       "assertion failure: date stamp is MJD date"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    std::deque<Change> list = row.rows;
    EXPECT_EQ(errorOf([&] { Change::updateRange(2, 25, row.formatFps, list); }), row.error);
    EXPECT_EQ(listed(list), listed(row.rows));
  }
}

namespace {

// Keeps the map's own order, so the expected lists below also check how keys are sorted.
std::vector<std::wstring> keysOf(const KvPropertyMap& map) {
  std::vector<std::wstring> keys;
  for (const auto& [key, value] : map) keys.emplace_back(key.begin(), key.end());
  return keys;
}

}  // namespace

TEST(ChangeTableMaps, LtcTable) {
  const auto table = std::make_shared<LtcChangeTable>(
      true, "030.0",
      LtcChangeTable::Rows{LtcChange::create(-5, "15302001", "increment"), LtcChange::create(99, "16302001", "end")});
  const KvPropertyMap map = LtcChangeTable::construct_map(table);
  // Capitals sort before small letters, which puts LtcChange first.
  EXPECT_EQ(keysOf(map), (std::vector<std::wstring>{L"LtcChange", L"halfStep", L"tcFps"}));
  EXPECT_EQ(map.at(L"halfStep").GetValue<std::string>(), "true");
  // The rate text is normalised: "030.0" loses its leading zero and its fraction, and "029" below
  // becomes "29".
  EXPECT_EQ(map.at(L"tcFps").GetValue<std::string>(), "30");
  const auto& rows = map.at(L"LtcChange").GetValue<std::vector<KvPropertyMap>>();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(keysOf(rows[0]), (std::vector<std::wstring>{L"frameCount", L"status", L"value"}));
  // The count stays an int in the map, while status and value are read as strings.
  EXPECT_EQ(rows[0].at(L"frameCount").type(), typeid(int));
  EXPECT_EQ(rows[0].at(L"frameCount").to_wstring(), L"-5");
  EXPECT_TRUE(rows[0].at(L"frameCount").is_numeric());
  EXPECT_EQ(rows[1].at(L"status").GetValue<std::string>(), "end");
  EXPECT_EQ(rows[1].at(L"value").GetValue<std::string>(), "16302001");

  const KvPropertyMap bare =
      LtcChangeTable::construct_map(std::make_shared<LtcChangeTable>(false, "029", LtcChangeTable::Rows{}));
  EXPECT_EQ(bare.at(L"tcFps").GetValue<std::string>(), "29");
  EXPECT_EQ(bare.at(L"halfStep").GetValue<std::string>(), "false");
  EXPECT_TRUE(bare.at(L"LtcChange").GetValue<std::vector<KvPropertyMap>>().empty());
  // A null table gives a map without keys, unlike the table without rows above, which still has
  // its row key with an empty list.
  EXPECT_TRUE(LtcChangeTable::construct_map(nullptr).empty());
}

TEST(ChangeTableMaps, PlainRowsAndIntegerContent) {
  // The second argument does not show up among the keys; the rows go under the third, even when
  // there are none.
  const KvPropertyMap empty = Change::construct_map({}, L"BodyUmidWhenChangeTable", L"BodyUmidWhenChange");
  EXPECT_EQ(keysOf(empty), (std::vector<std::wstring>{L"BodyUmidWhenChange"}));
  EXPECT_TRUE(empty.at(L"BodyUmidWhenChange").GetValue<std::vector<KvPropertyMap>>().empty());

  const KvPropertyMap one = Change::construct_map({Change(7, "0619000000000680", "increment")}, L"x", L"Rows");
  const auto& rows = one.at(L"Rows").GetValue<std::vector<KvPropertyMap>>();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at(L"frameCount").GetValue<int>(), 7);

  // Equality needs the same type as well as the same value, so 5 differs from both "5" and 5LL.
  EXPECT_EQ(KvProperty(5), KvProperty(5));
  EXPECT_NE(KvProperty(5), KvProperty(6));
  EXPECT_NE(KvProperty(5), KvProperty(std::string("5")));
  EXPECT_NE(KvProperty(5), KvProperty(5LL));

  KvPropertyMap map;
  EXPECT_TRUE(map.emplace(L"n", 1).second);
  // A second emplace under the same key reports false and leaves the first value in place.
  EXPECT_FALSE(map.emplace(L"n", 2).second);
  EXPECT_EQ(map.at(L"n").GetValue<int>(), 1);
}
