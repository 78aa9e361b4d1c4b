/*
 * Tests a settings store that keeps typed values, keys and attributes in a tree and writes it as
 * an XML file. The fixture creates a tree with the root element nle_plugin in a scratch folder; a
 * test changes it through KvMetric handles, saves it, and inspects the file with a separate XML
 * reader or loads it into a second handle. Handles from Create, Load and OpenSubKey are given back
 * with Close. The later tests hold the store to one rule: a write that is accepted can be saved
 * and loaded again, and a write that is refused leaves the document as it was.
 */
#include "zenoth/module/KvMetrics.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "EnvTestSupport.h"
#include "ExpatDocument.h"
#include "MetricsTestSupport.h"
#include "XmlNotWellFormed.h"
#include "me_plugin/ResourceLimits.h"

namespace fs = std::filesystem;
using namespace metricstest;

namespace {

// The tree lives in memory behind root until a test saves it, so changes reach the disk only
// through saved() or an explicit Save. The scratch folder is a member and is destroyed after
// TearDown has closed the handle.
class KvMetricsTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use root without
  // checking it for null.
  void SetUp() override { ASSERT_EQ(KvMetrics::Create(&root, L"nle_plugin"), KV_OK); }
  void TearDown() override {
    // Close refuses a null handle and sets the caller's pointer to null, so the check keeps a
    // failed Create, or a test that closed root itself, from causing a bad call.
    if (root != nullptr) KvMetrics::Close(&root);
  }
  // Saves the tree and reads the file back.
  pt::wptree saved() {
    // Every call overwrites the same m.xml. A test that compares two states must read the first
    // one into memory before it saves again.
    EXPECT_EQ(KvMetrics::Save(root, L"m.xml", folder().c_str()), KV_OK);
    return readXml(scratch.path() / "m.xml");
  }
  _KvString<wchar_t> folder() const { return wide(scratch.path()); }

  envtest::ScratchFolder scratch;
  KvMetric* root = nullptr;
};

}  // namespace

// The format attribute kvmetrics="1" is in the file although the test never sets it, and it stands
// ahead of the attributes the test adds in their order of writing.
TEST_F(KvMetricsTest, NewFileCarriesFormatAndVersion) {
  ASSERT_EQ(KvMetrics::SetKeyAttrib(root, L"majorver", 3), KV_OK);
  ASSERT_EQ(KvMetrics::SetKeyAttrib(root, L"minorver", 0), KV_OK);
  const pt::wptree tree = saved();
  EXPECT_EQ(attr(tree, L"nle_plugin", L"kvmetrics"), L"1");
  EXPECT_EQ(attr(tree, L"nle_plugin", L"majorver"), L"3");
  EXPECT_EQ(attr(tree, L"nle_plugin", L"minorver"), L"0");
  int version = -1;
  EXPECT_EQ(KvMetrics::GetKeyAttrib(root, L"majorver", version), KV_OK);
  EXPECT_EQ(version, 3);
  // A missing attribute is no error for GetKeyAttrib: it returns KV_OK and leaves the variable
  // alone, so the caller puts the default there beforehand.
  EXPECT_EQ(KvMetrics::GetKeyAttrib(root, L"absent", version), KV_OK);
  EXPECT_EQ(version, 3);  // the default stays
  const std::string text = slurp(scratch.path() / "m.xml");
  // rfind with position 0 can match only at the start, so this checks that the file begins with
  // the declaration and the root line; what follows them is left open.
  EXPECT_EQ(
      text.rfind(
          "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nle_plugin kvmetrics=\"1\" majorver=\"3\" minorver=\"0\"/>", 0),
      0u)
      << text;
}

// A path is relative to the handle it is used with: "Epoch" under the FirstRun handle and
// "FirstRun.Epoch" under the root name the same metric, and both see one shared tree.
TEST_F(KvMetricsTest, TypedMetricsInSubKeys) {
  KvMetric* firstRun = nullptr;
  ASSERT_EQ(KvMetrics::OpenSubKey(root, &firstRun, L"FirstRun"), KV_OK);
  EXPECT_EQ(KvMetrics::SetMetric<long long>(firstRun, L"Epoch", 42), KV_OK);
  // The type code is fixed by the write that made the element. The long long write gave 6, and the
  // int write replaces the value with 43 without turning the code into 1.
  EXPECT_EQ(KvMetrics::SetMetric<int>(firstRun, L"Epoch", 43), KV_OK);  // keeps "type" 6
  EXPECT_EQ(KvMetrics::GetMetric<long long>(firstRun, L"Epoch", -1), 43);
  EXPECT_EQ(KvMetrics::GetMetric<long long>(root, L"FirstRun.Epoch", -1), 43);
  // A sub-key handle points into the root's tree, so saving is refused on it and must go through
  // the root handle.
  EXPECT_EQ(KvMetrics::Save(firstRun, L"m.xml", folder().c_str()), KV_E_INVALIDARG);  // no tree of its own
  EXPECT_EQ(KvMetrics::Close(&firstRun), KV_OK);
  EXPECT_EQ(firstRun, nullptr);

  KvMetric* deep = nullptr;
  // Opening "a.b" makes both levels, but only the key that was asked for gets key="1"; the element
  // a passed on the way stays unmarked.
  ASSERT_EQ(KvMetrics::OpenSubKey(root, &deep, L"a.b"), KV_OK);
  KvMetrics::Close(&deep);
  const pt::wptree tree = saved();
  EXPECT_EQ(attr(tree, L"nle_plugin.FirstRun", L"key"), L"1");
  EXPECT_EQ(attr(tree, L"nle_plugin.FirstRun.Epoch", L"type"), L"6");
  EXPECT_EQ(attr(tree, L"nle_plugin.FirstRun.Epoch", L"value"), L"43");
  EXPECT_EQ(attr(tree, L"nle_plugin.a", L"key"), kAbsent);  // made on the way
  EXPECT_EQ(attr(tree, L"nle_plugin.a.b", L"key"), L"1");
}

// Pins the file format: the type code and the text form of each value type. These codes are stored
// in files, so changing one changes how files that already exist are read.
TEST_F(KvMetricsTest, ValueTextAndTypeCodes) {
  EXPECT_EQ(KvMetrics::SetMetric<int>(root, L"v.i", -5), KV_OK);
  // This value is above the largest int, 2,147,483,647, and the unsigned long long below is above
  // the largest signed 64-bit number. A detour through a signed type would show as a negative
  // text.
  EXPECT_EQ(KvMetrics::SetMetric<unsigned int>(root, L"v.u", 4000000000u), KV_OK);
  EXPECT_EQ(KvMetrics::SetMetric<bool>(root, L"v.b", true), KV_OK);
  EXPECT_EQ(KvMetrics::SetMetric<long long>(root, L"v.ll", -9000000000LL), KV_OK);
  EXPECT_EQ(KvMetrics::SetMetric<unsigned long long>(root, L"v.ull", 18000000000000000000ULL), KV_OK);
  EXPECT_EQ(KvMetrics::SetMetric<float>(root, L"v.f", 0.1f), KV_OK);
  EXPECT_EQ(KvMetrics::SetMetric<double>(root, L"v.d", 0.1), KV_OK);
  EXPECT_EQ(KvMetrics::SetMetric<_KvString<wchar_t>>(root, L"v.s", L"1.2"), KV_OK);
  const pt::wptree tree = saved();
  // Numbers and bools keep their value in an attribute, a string in a child element named value,
  // hence kAbsent in the last row. float and double share type code 8 but differ in digits: 9 for
  // float and 17 for double, enough to get the same binary value back from the text.
  const struct {
    const wchar_t* name;
    const wchar_t* type;
    const wchar_t* value;
  } cases[] = {{L"i", L"1", L"-5"},
               {L"u", L"4", L"4000000000"},
               {L"b", L"5", L"true"},
               {L"ll", L"6", L"-9000000000"},
               {L"ull", L"7", L"18000000000000000000"},
               {L"f", L"8", L"0.100000001"},
               {L"d", L"8", L"0.10000000000000001"},
               {L"s", L"11", kAbsent}};
  for (const auto& c : cases) {
    EXPECT_EQ(attr(tree, std::wstring(L"nle_plugin.v.") + c.name, L"type"), c.type) << c.name;
    EXPECT_EQ(attr(tree, std::wstring(L"nle_plugin.v.") + c.name, L"value"), c.value) << c.name;
  }
  EXPECT_EQ(tree.get<std::wstring>(L"nle_plugin.v.s.value"), L"1.2");
  // Exact comparison is right here: the digits written are enough to restore the very same float
  // and double.
  EXPECT_EQ(KvMetrics::GetMetric<float>(root, L"v.f", 0.f), 0.1f);
  EXPECT_EQ(KvMetrics::GetMetric<double>(root, L"v.d", 0.0), 0.1);
  EXPECT_EQ(KvMetrics::GetMetric<unsigned long long>(root, L"v.ull", 0), 18000000000000000000ULL);
  EXPECT_EQ(KvMetrics::GetMetric<_KvString<wchar_t>>(root, L"v.s", L"dflt"), L"1.2");
  EXPECT_EQ(KvMetrics::GetMetric<_KvString<wchar_t>>(root, L"v.missing", L"dflt"), L"dflt");
  // An emptied string is the empty string, not the default.
  EXPECT_EQ(KvMetrics::SetMetric<_KvString<wchar_t>>(root, L"v.s", L""), KV_OK);
  EXPECT_EQ(KvMetrics::GetMetric<_KvString<wchar_t>>(root, L"v.s", L"dflt"), L"");
}

// Covers values as another program or a person may have typed them. An unusable text is not an
// error: the caller's default comes back.
TEST_F(KvMetricsTest, ReadsConvertOrFallBack) {
  // A metric read as bool takes a whole number and treats nonzero as true, while an attribute read
  // as bool takes just 0, 1, true and false. So "7" gives true as a metric but the default as an
  // attribute. A number must fill the text: "12abc" yields the default, whereas blanks around " 4
  // " are accepted and give 4.
  const struct {
    const wchar_t* text;
    int metricBool;  // -1: the default
    int attributeBool;
    int asInt;
  } cases[] = {{L"1", 1, 1, 1},      {L"7", 1, -1, 7},     {L"0", 0, 0, 0},        {L"true", 1, 1, -1},
               {L"false", 0, 0, -1}, {L"yes", -1, -1, -1}, {L"12abc", -1, -1, -1}, {L" 4 ", 1, -1, 4}};
  for (const auto& c : cases) {
    // The text as a file written elsewhere holds it.
    const std::string xml = "<nle_plugin><m value=\"" + KvWideToUtf8(c.text) + "\"/></nle_plugin>";
    put(scratch.path() / "r.xml", xml);
    KvMetric* loaded = nullptr;
    ASSERT_EQ(KvMetrics::Load(&loaded, L"nle_plugin", L"r.xml", folder().c_str()), KV_OK);
    const bool fallback = true;
    const bool metric = KvMetrics::GetMetric<bool>(loaded, L"m", fallback);
    // A -1 in the table stands for the default, so the expected value is then the fallback;
    // otherwise the entry is compared with 1 to make a bool.
    EXPECT_EQ(metric, c.metricBool < 0 ? fallback : c.metricBool == 1) << KvWideToUtf8(c.text);
    const bool attribute = KvMetrics::GetMetricAttrib<bool>(loaded, L"m", L"value", fallback);
    EXPECT_EQ(attribute, c.attributeBool < 0 ? fallback : c.attributeBool == 1) << KvWideToUtf8(c.text);
    EXPECT_EQ(KvMetrics::GetMetric<int>(loaded, L"m", -1), c.asInt) << KvWideToUtf8(c.text);
    KvMetrics::Close(&loaded);
  }
}

// Attributes the store uses for its own bookkeeping cannot be set by callers, though they can be
// read. Overwriting type or value through the attribute calls would get round the typed setters.
TEST_F(KvMetricsTest, Attributes) {
  for (const wchar_t* reserved : {L"type", L"value", L"size", L"key", L"kvmetrics"}) {
    EXPECT_TRUE(KvMetrics::KvMetricsPrivate::IsReservedAttibuteName(reserved));
    EXPECT_EQ(KvMetrics::SetMetricAttrib<int>(root, L"m", reserved, 1), KV_E_INVALIDARG);
    EXPECT_EQ(KvMetrics::SetMetricAttrib(root, L"m", reserved, L"x"), KV_E_INVALIDARG);
    EXPECT_EQ(KvMetrics::SetKeyAttrib(root, reserved, 1), KV_E_INVALIDARG);
  }
  // The refusal comes before the element is created. If it came later, the failed calls above
  // would have left an empty m in the tree.
  EXPECT_EQ(KvMetrics::DoesExist(root, L"m"), KV_S_FALSE);  // nothing was made
  EXPECT_FALSE(KvMetrics::KvMetricsPrivate::IsReservedAttibuteName(L"default"));
  // The check is case-sensitive, so "Type" is an ordinary attribute name.
  EXPECT_FALSE(KvMetrics::KvMetricsPrivate::IsReservedAttibuteName(L"Type"));

  // "desc" on a missing metric makes its element without "type"; a later write adds no "type".
  EXPECT_EQ(KvMetrics::SetMetricDescription(root, L"k.m", L"what it is"), KV_OK);
  // The element exists by now because of the description, so this write adds just the value. That
  // is why reading type below gives the default -1, while k.typed, which SetMetric made itself,
  // has type 1.
  EXPECT_EQ(KvMetrics::SetMetric<int>(root, L"k.m", 5), KV_OK);
  EXPECT_EQ(KvMetrics::SetMetricAttrib<double>(root, L"k.m", L"default", 2.5), KV_OK);
  EXPECT_EQ(KvMetrics::GetMetricAttrib<int>(root, L"k.m", L"type", -1), -1);
  EXPECT_EQ(KvMetrics::SetMetric<int>(root, L"k.typed", 5), KV_OK);
  EXPECT_EQ(KvMetrics::GetMetricAttrib<int>(root, L"k.typed", L"type", -1), 1);  // reading a reserved name is fine
  EXPECT_EQ(KvMetrics::GetMetricAttrib<double>(root, L"k.m", L"default", 0), 2.5);
  EXPECT_EQ(KvMetrics::GetMetricAttrib(root, L"k.m", L"desc", _KvString<wchar_t>(L"none")), L"what it is");
  EXPECT_EQ(KvMetrics::GetMetricAttrib(root, L"k.m", L"absent", _KvString<wchar_t>(L"none")), L"none");

  // Eleven places hold the ten characters of "what it is" and the closing NUL, so a size of 11
  // just fits and 10 is one short.
  wchar_t buffer[11];
  EXPECT_EQ(KvMetrics::GetMetricDescription(root, L"k.m", buffer, 11), KV_OK);
  EXPECT_STREQ(buffer, L"what it is");
  // When the buffer is too small it is emptied, not filled with a cut-off text, so a caller that
  // ignores the result code sees an empty string.
  EXPECT_EQ(KvMetrics::GetMetricDescription(root, L"k.m", buffer, 10), KV_E_BUFFER_TOO_SMALL);  // no room for NUL
  EXPECT_STREQ(buffer, L"");
  // Unlike the getter that takes a default, this one has no default to return and so reports a
  // missing attribute with KV_S_FALSE.
  EXPECT_EQ(KvMetrics::GetMetricAttribStr(root, L"k.m", L"absent", buffer, 11), KV_S_FALSE);
  EXPECT_EQ(KvMetrics::GetMetricAttribStr(root, L"k.m", L"desc", nullptr, 11), KV_E_INVALIDARG);

  const pt::wptree tree = saved();
  EXPECT_EQ(attr(tree, L"nle_plugin.k.m", L"type"), kAbsent);
  EXPECT_EQ(attr(tree, L"nle_plugin.k.m", L"value"), L"5");
  EXPECT_EQ(attr(tree, L"nle_plugin.k.m", L"desc"), L"what it is");
}

// KV_S_FALSE means that nothing was there to find or delete, KV_E_INVALIDARG that the call itself
// was wrong. Callers that check only for errors can thus delete something that is already gone.
TEST_F(KvMetricsTest, DeletingAndExistence) {
  KvMetrics::SetMetric<int>(root, L"a.b", 1);
  KvMetrics::SetMetric<int>(root, L"twice", 1);
  // A second element of the same name, as a file written elsewhere may hold.
  KvMetric* copy = nullptr;
  put(scratch.path() / "d.xml", "<nle_plugin><twice value=\"1\"/><twice value=\"2\"/><a><b/></a></nle_plugin>");
  ASSERT_EQ(KvMetrics::Load(&copy, L"nle_plugin", L"d.xml", folder().c_str()), KV_OK);
  EXPECT_EQ(KvMetrics::GetMetric<int>(copy, L"twice", 0), 1);  // the first in document order
  EXPECT_EQ(KvMetrics::DoesExist(copy, L"a"), KV_OK);
  // DoesExist and the delete calls take a name and not a path: b does exist inside a, yet "a.b" is
  // not found, because the dot is not followed as it is in SetMetric.
  EXPECT_EQ(KvMetrics::DoesExist(copy, L"a.b"), KV_S_FALSE);  // direct children only
  EXPECT_EQ(KvMetrics::DeleteMetric(copy, L"a.b"), KV_S_FALSE);
  EXPECT_EQ(KvMetrics::DeleteMetric(copy, L"twice"), KV_OK);
  // One DeleteMetric call removed both elements named twice. Had it removed just the first, the
  // second with value 2 would now be found.
  EXPECT_EQ(KvMetrics::DoesExist(copy, L"twice"), KV_S_FALSE);
  EXPECT_EQ(KvMetrics::DeleteSubKey(copy, L"a"), KV_OK);
  EXPECT_EQ(KvMetrics::DeleteMetric(copy, L"a"), KV_S_FALSE);
  KvMetrics::Close(&copy);

  // From here on come null arguments. A call that returns a result code answers KV_E_INVALIDARG;
  // GetMetric has no result code to give, so it returns the caller's default, here 9.
  EXPECT_EQ(KvMetrics::DoesExist(nullptr, L"a"), KV_E_INVALIDARG);
  EXPECT_EQ(KvMetrics::DeleteMetric(root, nullptr), KV_E_INVALIDARG);
  EXPECT_EQ(KvMetrics::SetMetric<int>(nullptr, L"x", 1), KV_E_INVALIDARG);
  EXPECT_EQ(KvMetrics::GetMetric<int>(nullptr, L"x", 9), 9);
  EXPECT_EQ(KvMetrics::Close(nullptr), KV_E_INVALIDARG);
  KvMetric* none = nullptr;
  // Differs from the line above: here the pointer to the handle is good but the handle is null, as
  // it would be on closing the same handle twice.
  EXPECT_EQ(KvMetrics::Close(&none), KV_E_INVALIDARG);
  EXPECT_EQ(KvMetrics::Create(nullptr, L"x"), KV_E_INVALIDARG);
  EXPECT_EQ(KvMetrics::OpenSubKey(root, nullptr, L"x"), KV_E_INVALIDARG);
}

// A missing file, a wrong root element and broken XML share one result code, so a caller cannot
// tell them apart by it. A null place for the handle is a caller's mistake and gets
// KV_E_INVALIDARG.
TEST_F(KvMetricsTest, LoadFailures) {
  KvMetric* handle = nullptr;
  EXPECT_EQ(KvMetrics::Load(&handle, L"nle_plugin", L"missing.xml", folder().c_str()), KV_E_UNEXPECTED);
  put(scratch.path() / "other.xml", "<other kvmetrics=\"1\"/>");
  EXPECT_EQ(KvMetrics::Load(&handle, L"nle_plugin", L"other.xml", folder().c_str()), KV_E_UNEXPECTED);
  put(scratch.path() / "broken.xml", "<nle_plugin><a></nle_plugin>");
  EXPECT_EQ(KvMetrics::Load(&handle, L"nle_plugin", L"broken.xml", folder().c_str()), KV_E_UNEXPECTED);
  // None of the failed loads handed out a handle, so there is nothing to close.
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(KvMetrics::Load(nullptr, L"nle_plugin", L"other.xml", folder().c_str()), KV_E_INVALIDARG);
  // A folder that cannot be made: the save fails and the tree can be saved again elsewhere.
  put(scratch.path() / "file", "x");
  // "file" is a regular file, so no folder can be made below it. The next line shows that the
  // failed save left the handle and its tree usable.
  EXPECT_EQ(KvMetrics::Save(root, L"m.xml", wide(scratch.path() / "file" / "sub").c_str()), KV_E_UNEXPECTED);
  EXPECT_EQ(KvMetrics::Save(root, L"m.xml", folder().c_str()), KV_OK);
}

// The settings file is held to the judge the XML editor uses: what is not well-formed XML (expat
// refuses each of these) or needs its document type is not loaded, and the file stays as it was.
TEST_F(KvMetricsTest, DocumentsNotWellFormedAreRefused) {
  // A well-formed file is loaded first, so that the refusals below cannot come from a loader that
  // rejects whatever it is given.
  KvMetric* handle = nullptr;
  put(scratch.path() / "good.xml", "<nle_plugin a=\"1\"/>");
  ASSERT_EQ(KvMetrics::Load(&handle, L"nle_plugin", L"good.xml", folder().c_str()), KV_OK);
  KvMetrics::Close(&handle);
  for (const auto& c : xmltest::refusedXml("nle_plugin")) {
    SCOPED_TRACE(c.kind);
    // Checks the sample itself. The list mixes texts that expat refuses with others that it reads
    // but that need their document type, and notWellFormed says which kind this one is.
    EXPECT_EQ(!xmltest::expatContent(c.text).has_value(), c.notWellFormed);
    put(scratch.path() / "bad.xml", c.text);
    handle = nullptr;
    EXPECT_EQ(KvMetrics::Load(&handle, L"nle_plugin", L"bad.xml", folder().c_str()), KV_E_UNEXPECTED);
    EXPECT_EQ(handle, nullptr);
    // A refused file is kept byte for byte: loading must not repair, rewrite or empty it.
    EXPECT_EQ(slurp(scratch.path() / "bad.xml"), c.text);
  }
}

// Older files hold bools as 1 and 0. uplift rewrites them to true and false for elements with type
// 5, in value and in default alike. The element with type 1 keeps its "1", which is a number
// there.
TEST_F(KvMetricsTest, UpliftRewritesIntegerBools) {
  put(scratch.path() / "u.xml",
      "<nle_plugin><k><old type=\"5\" value=\"1\" default=\"0\"/><new type=\"5\" value=\"true\"/>"
      "<n type=\"1\" value=\"1\"/></k></nle_plugin>");
  pt::wptree tree = readXml(scratch.path() / "u.xml");
  bool changed = false;
  KvMetrics::uplift(tree, changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(attr(tree, L"nle_plugin.k.old", L"value"), L"true");
  EXPECT_EQ(attr(tree, L"nle_plugin.k.old", L"default"), L"false");
  EXPECT_EQ(attr(tree, L"nle_plugin.k.new", L"value"), L"true");
  EXPECT_EQ(attr(tree, L"nle_plugin.k.n", L"value"), L"1");
  // A second pass finds nothing to convert and leaves the flag false, so a caller can use the flag
  // to decide whether the file needs saving.
  bool again = false;
  KvMetrics::uplift(tree, again);
  EXPECT_FALSE(again);
}

// The store checks the size at the time of writing, not at the time of saving, so its running
// measure has to match the bytes that Save will produce. The escaped characters in the description
// count with their longer written form.
TEST_F(KvMetricsTest, WritesStopExactlyAtTheFileLimits) {
  // Keys, metrics, attributes and a delete before: the measure follows every kind of change.
  KvMetric* key = nullptr;
  ASSERT_EQ(KvMetrics::OpenSubKey(root, &key, L"k.inner"), KV_OK);
  ASSERT_EQ(KvMetrics::SetMetric<int>(key, L"n", 7), KV_OK);
  ASSERT_EQ(KvMetrics::SetMetricAttrib(key, L"n", L"desc", L"a <note> & \"more\""), KV_OK);
  ASSERT_EQ(KvMetrics::SetMetric<_KvString<wchar_t>>(key, L"gone", L"x"), KV_OK);
  ASSERT_EQ(KvMetrics::DeleteMetric(key, L"gone"), KV_OK);
  // An empty path in an attribute call means the handle's own element, so this puts level on
  // k.inner itself.
  ASSERT_EQ(KvMetrics::SetMetricAttrib<int>(key, L"", L"level", 2), KV_OK);
  ASSERT_EQ(KvMetrics::SetMetric<_KvString<wchar_t>>(key, L"big", L"x"), KV_OK);
  saved();
  const auto fileBytes = [&] { return fs::file_size(scratch.path() / "m.xml"); };
  // The file at this point holds one x in big. If the limit were 1,000 bytes and the file had 400,
  // the text could be 601 characters long: the old x is replaced and 600 bytes are added. An x
  // takes one byte in the file, which makes characters and bytes equal here.
  const std::uint64_t start = fileBytes();
  // Exactly at the size limit: written and read back; one character more: refused, unchanged.
  const std::size_t fits = 1 + static_cast<std::size_t>(zenoth::module::kMaxMetricsFileBytes - start);
  EXPECT_EQ(KvMetrics::SetMetric<_KvString<wchar_t>>(key, L"big", _KvString<wchar_t>(fits, L'x')), KV_OK);
  saved();
  EXPECT_EQ(fileBytes(), zenoth::module::kMaxMetricsFileBytes);
  // The refused text is not stored in part: the load from the file saved just before still finds
  // the text of the length that fits.
  EXPECT_EQ(KvMetrics::SetMetric<_KvString<wchar_t>>(key, L"big", _KvString<wchar_t>(fits + 1, L'x')),
            KV_E_FILE_TOO_LARGE);
  // With the file exactly full, further additions fail too, whether they add an attribute to an
  // existing element or a new element.
  EXPECT_EQ(KvMetrics::SetMetricAttrib(key, L"big", L"desc", L"y"), KV_E_FILE_TOO_LARGE);
  EXPECT_EQ(KvMetrics::SetMetric<int>(key, L"other", 1), KV_E_FILE_TOO_LARGE);
  KvMetric* loaded = nullptr;
  ASSERT_EQ(KvMetrics::Load(&loaded, L"nle_plugin", L"m.xml", folder().c_str()), KV_OK);
  EXPECT_EQ(KvMetrics::GetMetric<_KvString<wchar_t>>(loaded, L"k.inner.big", L"").size(), fits);
  // Items: every '=' of a text counts; the file loads at the limit and a write beyond it is refused.
  ASSERT_EQ(KvMetrics::DeleteMetric(key, L"big"), KV_OK);
  ASSERT_EQ(KvMetrics::SetMetric<_KvString<wchar_t>>(key, L"big", L"="), KV_OK);
  KvMetrics::Close(&loaded);
  std::size_t items = 0;
  saved();
  // Items are estimated by counting '<' and '=' in the file, in values as well as in markup. This
  // cheap count is at least as high as the number of elements and attributes, and it is why a text
  // full of '=' can reach the limit.
  for (const char c : slurp(scratch.path() / "m.xml")) items += c == '<' || c == '=';
  // The saved text already holds one '=', hence room + 1 below. With a limit of 100 and 30
  // counted, room is 70: a text of 71 signs replaces the one and gives 29 + 71 = 100, and 72 would
  // give 101.
  const std::size_t room = zenoth::module::kMaxMetricsItems - items;
  EXPECT_EQ(KvMetrics::SetMetric<_KvString<wchar_t>>(key, L"big", _KvString<wchar_t>(room + 1, L'=')), KV_OK);
  EXPECT_EQ(KvMetrics::SetMetric<_KvString<wchar_t>>(key, L"big", _KvString<wchar_t>(room + 2, L'=')),
            KV_E_FILE_TOO_LARGE);
  saved();
  // The loader has to accept a file that is exactly at the limit, or the store could save settings
  // it cannot read again.
  ASSERT_EQ(KvMetrics::Load(&loaded, L"nle_plugin", L"m.xml", folder().c_str()), KV_OK);
  EXPECT_EQ(KvMetrics::GetMetric<_KvString<wchar_t>>(loaded, L"k.inner.big", L"").size(), room + 1);
  KvMetrics::Close(&loaded);
  KvMetrics::Close(&key);
}

// Refusal happens when the value is set, because a name or character that XML cannot hold would
// otherwise come to light only on saving or loading, with the earlier settings at stake.
TEST_F(KvMetricsTest, NamesAndTextsAFileCannotHoldAreRefused) {
  ASSERT_EQ(KvMetrics::SetMetric<int>(root, L"kept", 1), KV_OK);
  const auto savedBytes = [&] {
    saved();
    return slurp(scratch.path() / "m.xml");
  };
  const std::string before = savedBytes();
  KvMetric* key = nullptr;
  std::wstring deep;  // the root element is level 1, these keys levels 2 to 127
  // Each round adds one level and leaves a dot at the end, so a name can be appended directly.
  // With the root as level 1, the 126 keys take levels 2 to 127 and the appended name stands at
  // 128.
  for (int i = 0; i < 126; ++i) deep += L"k.";
  struct Case {
    const char* what;
    KvResult result;
  };
  // The calls run while the array is being initialised, in the order written; the loop below
  // merely compares the stored results.
  const Case cases[] = {
      {"blank", KvMetrics::SetMetric<int>(root, L"my setting", 1)},
      {"empty name in a path", KvMetrics::SetMetric<int>(root, L"a..b", 1)},
      {"empty path", KvMetrics::SetMetric<int>(root, L"", 1)},
      {"sub-key with a slash", KvMetrics::OpenSubKey(root, &key, L"a/b")},
      {"a string at level 128 (its text at 129)",
       KvMetrics::SetMetric<_KvString<wchar_t>>(root, (deep + L"s").c_str(), L"v")},
      {"a number at level 129", KvMetrics::SetMetric<int>(root, (deep + L"k.n").c_str(), 1)},
      {"U+0000 in a text", KvMetrics::SetMetric<_KvString<wchar_t>>(root, L"s", _KvString<wchar_t>(1, L'\0'))},
      {"U+FFFF in an attribute", KvMetrics::SetMetricAttrib(root, L"kept", L"desc", L"\uFFFF")},
      {"an attribute name with '.'", KvMetrics::SetMetricAttrib(root, L"kept", L"a.b", L"x")},
      {"an attribute name with a blank", KvMetrics::SetKeyAttrib(root, L"a b", 1)},
      {"a root name with a blank", KvMetrics::Create(&key, L"nle plugin")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.result, KV_E_INVALIDARG);
  }
  // Neither the refused OpenSubKey nor the refused Create touched the handle, so nothing was
  // handed out that would need closing.
  EXPECT_EQ(key, nullptr);
  // The comparison is by file bytes, so it also catches leftovers such as keys made on the way to
  // a name that was then refused.
  EXPECT_EQ(savedBytes(), before);
  // The deepest that still loads: a number at level 128.
  EXPECT_EQ(KvMetrics::SetMetric<int>(root, (deep + L"n").c_str(), 1), KV_OK);
  KvMetric* loaded = nullptr;
  saved();
  ASSERT_EQ(KvMetrics::Load(&loaded, L"nle_plugin", L"m.xml", folder().c_str()), KV_OK);
  EXPECT_EQ(KvMetrics::GetMetric<int>(loaded, (deep + L"n").c_str(), 0), 1);
  KvMetrics::Close(&loaded);
}

// Every write the store takes is saved; the file reads back the same through the library and
// through another XML reader (expat), and saved again it is the same bytes. Every write it refuses
// leaves the document as it was.
TEST_F(KvMetricsTest, WrittenValuesReadBackTheSameEverywhere) {
  using String = _KvString<wchar_t>;
  // What the file holds after a write: the element (names from the root down) and, for an
  // attribute, its name; the value as UTF-8; how the library reads it back from a loaded handle.
  struct Row {
    // The write is a function and not a stored result, since the document must be saved just
    // before it runs. The members with default initialisers let a refused row stop after its
    // expected code.
    const char* what;
    std::function<KvResult()> write;
    KvResult expected;
    std::vector<std::string> element = {};
    std::optional<std::string> attribute = {};
    std::string value = {};
    std::function<std::string(KvMetric*)> readBack = {};
  };
  // The default "<absent>" keeps a lost value apart from an empty one in the failure message.
  const auto text = [](const wchar_t* path) {
    return [=](KvMetric* h) { return KvWideToUtf8(KvMetrics::GetMetric<String>(h, path, L"<absent>")); };
  };
  const auto attribute = [](const wchar_t* path, const wchar_t* name) {
    return [=](KvMetric* h) { return KvWideToUtf8(KvMetrics::GetMetricAttrib(h, path, name, String(L"<absent>"))); };
  };
  // The inner lambda copies path and value because it runs long after this call has returned, when
  // the parameters are gone.
  const auto setText = [&](const wchar_t* path, const String& value) {
    return [this, path, value] { return KvMetrics::SetMetric<String>(root, path, value); };
  };
  KvMetric* other = nullptr;
  // The rows work on one tree and build on each other: the attribute rows add to the metric n from
  // the first row. Blanks, TAB and line ends are the hard cases. An XML reader turns a literal CR
  // LF into LF, and a literal TAB or LF in an attribute into a blank, so they survive only if they
  // are written as character references.
  const Row rows[] = {
      {"an int",
       [&] { return KvMetrics::SetMetric<int>(root, L"n", -7); },
       KV_OK,
       {"n"},
       "value",
       "-7",
       [](KvMetric* h) { return std::to_string(KvMetrics::GetMetric<int>(h, L"n", 0)); }},
      {"a double",
       [&] { return KvMetrics::SetMetric<double>(root, L"d", 0.1); },
       KV_OK,
       {"d"},
       "value",
       "0.10000000000000001",
       attribute(L"d", L"value")},
      {"a string", setText(L"s.plain", L"1.2"), KV_OK, {"s", "plain", "value"}, std::nullopt, "1.2", text(L"s.plain")},
      {"blanks around and between",
       setText(L"s.edges", L"  two  blanks "),
       KV_OK,
       {"s", "edges", "value"},
       std::nullopt,
       "  two  blanks ",
       text(L"s.edges")},
      {"one blank", setText(L"s.blank", L" "), KV_OK, {"s", "blank", "value"}, std::nullopt, " ", text(L"s.blank")},
      {"line ends and a TAB",
       setText(L"s.lines", L"a\nb\r\nc\t"),
       KV_OK,
       {"s", "lines", "value"},
       std::nullopt,
       "a\nb\r\nc\t",
       text(L"s.lines")},
      {"markup",
       setText(L"s.markup", L"<a & \"b\" 'c'>"),
       KV_OK,
       {"s", "markup", "value"},
       std::nullopt,
       "<a & \"b\" 'c'>",
       text(L"s.markup")},
      {"beyond the basic plane",
       setText(L"s.emoji", String(1, wchar_t(0x1F600))),
       KV_OK,
       {"s", "emoji", "value"},
       std::nullopt,
       "\xF0\x9F\x98\x80",
       text(L"s.emoji")},
      {"a description with TAB and LF",
       [&] { return KvMetrics::SetMetricDescription(root, L"n", L"tab\there\nline"); },
       KV_OK,
       {"n"},
       "desc",
       "tab\there\nline",
       attribute(L"n", L"desc")},
      {"an attribute with blanks around",
       [&] { return KvMetrics::SetMetricAttrib(root, L"n", L"note", L" both "); },
       KV_OK,
       {"n"},
       "note",
       " both ",
       attribute(L"n", L"note")},
      {"a key attribute",
       [&] { return KvMetrics::SetKeyAttrib(root, L"level", 2); },
       KV_OK,
       {},
       "level",
       "2",
       attribute(L"", L"level")},
      {"names beyond ASCII",
       [&] { return KvMetrics::SetMetric<int>(root, L"\u8a2d\u5b9a.\u5024", 1); },
       KV_OK,
       {"\xE8\xA8\xAD\xE5\xAE\x9A", "\xE5\x80\xA4"},
       "value",
       "1",
       attribute(L"\u8a2d\u5b9a.\u5024", L"value")},
      // refused: the document stays as it was
      {"a name with a prefix", [&] { return KvMetrics::SetMetric<int>(root, L"p:q", 1); }, KV_E_INVALIDARG},
      {"a key with a prefix", [&] { return KvMetrics::OpenSubKey(root, &other, L"k.p:q"); }, KV_E_INVALIDARG},
      {"an attribute with a prefix", [&] { return KvMetrics::SetMetricAttrib(root, L"n", L"a:b", L"1"); },
       KV_E_INVALIDARG},
      {"an attribute named xmlns", [&] { return KvMetrics::SetMetricAttrib(root, L"n", L"xmlns", L"u"); },
       KV_E_INVALIDARG},
      {"U+FFFE in a text", setText(L"s.plain", L"\uFFFE"), KV_E_INVALIDARG},
      {"a root name with '.'", [&] { return KvMetrics::Create(&other, L"my.product"); }, KV_E_INVALIDARG},
      {"a root name with a prefix", [&] { return KvMetrics::Create(&other, L"my:product"); }, KV_E_INVALIDARG},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Saved anew for each row, because the tree has grown with the rows taken so far.
    EXPECT_EQ(KvMetrics::Save(root, L"before.xml", folder().c_str()), KV_OK);
    EXPECT_EQ(row.write(), row.expected);
    EXPECT_EQ(KvMetrics::Save(root, L"m.xml", folder().c_str()), KV_OK);
    const std::string written = slurp(scratch.path() / "m.xml");
    if (row.expected != KV_OK) {
      EXPECT_EQ(written, slurp(scratch.path() / "before.xml"));
      // The refused rows that open a key or create a tree would have put their handle here.
      EXPECT_EQ(other, nullptr);
      // A refused row has an empty readBack, and calling an empty std::function throws, so the
      // rest of the loop must be skipped.
      continue;
    }
    // The library reads the value back, and saves the file it loaded as the same bytes.
    KvMetric* loaded = nullptr;
    ASSERT_EQ(KvMetrics::Load(&loaded, L"nle_plugin", L"m.xml", folder().c_str()), KV_OK);
    // The value is read from the loaded file and not from root, so a value that is right only in
    // memory does not pass.
    EXPECT_EQ(row.readBack(loaded), row.value);
    EXPECT_EQ(KvMetrics::Save(loaded, L"again.xml", folder().c_str()), KV_OK);
    KvMetrics::Close(&loaded);
    // Saving what was loaded must give the same bytes, or a file would drift a little with each
    // round of loading and saving.
    EXPECT_EQ(slurp(scratch.path() / "again.xml"), written);
    // expat reads the same value.
    const auto document = xmltest::expatRead(written);
    // expat is the second opinion: a mistake that the library makes in the same way when writing
    // and when reading would cancel out in its own round trip.
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document->name, "nle_plugin");
    const xmltest::ExpatElement* element = &*document;
    // Walks down from the root one child at a time. The row for the key attribute has no names, so
    // the loop does not run and the root element itself is checked.
    for (const std::string& name : row.element) {
      element = element->child(name);
      ASSERT_NE(element, nullptr) << name;
    }
    // Numbers, descriptions and other attributes are compared as an attribute of the element,
    // strings as the text of their value child.
    if (row.attribute)
      EXPECT_EQ(element->attribute(*row.attribute), row.value);
    else
      EXPECT_EQ(element->text, row.value);
  }
}

// A write that gives an element of attributes alone its first child turns that element's line
// into a block with a closing tag: the size check counts that tag under the element's own name.
// At the limit the write is taken and the file saved; one byte beyond it the write is refused and
// every earlier write is saved.
TEST_F(KvMetricsTest, AFirstChildIsCountedWithItsParentsClosingTag) {
  // The long name makes the closing tag dominate the sum: a size check that left the tag out, or
  // counted it under the short name c, would be off by about 2,000 bytes and miss the limit
  // clearly.
  const std::wstring parent(2000, L'p');
  ASSERT_EQ(KvMetrics::SetMetric<int>(root, parent.c_str(), 1), KV_OK);
  ASSERT_EQ(KvMetrics::SetMetric<_KvString<wchar_t>>(root, L"fill", L"x"), KV_OK);
  saved();
  const std::uint64_t start = fs::file_size(scratch.path() / "m.xml");
  // By hand: "  <p…p type=\"1\" value=\"1\"/>\n" loses its '/', and gains the child's line and "  </p…p>\n".
  const std::uint64_t growth =
      std::string("    <c type=\"1\" value=\"1\"/>\n").size() + std::string("  </>\n").size() + parent.size() - 1;
  // The growth above comes to 28 bytes for the child's line, 6 and 2,000 for the closing tag, less
  // 1 for the lost slash: 2,033. Since fill already holds one character, a text of room - growth +
  // 1 characters leaves exactly that growth free, and one more character leaves one byte too few.
  const std::uint64_t room = zenoth::module::kMaxMetricsFileBytes - start;
  const std::wstring child = parent + L".c";
  // One byte beyond the limit: refused, nothing changes, and the earlier writes save.
  ASSERT_EQ(KvMetrics::SetMetric<_KvString<wchar_t>>(root, L"fill", _KvString<wchar_t>(room - growth + 2, L'x')),
            KV_OK);
  saved();
  const std::string before = slurp(scratch.path() / "m.xml");
  // Confirms the arithmetic before it is relied on: the file is one byte too large for the child
  // to fit.
  EXPECT_EQ(before.size(), zenoth::module::kMaxMetricsFileBytes - growth + 1);
  EXPECT_EQ(KvMetrics::SetMetric<int>(root, child.c_str(), 1), KV_E_FILE_TOO_LARGE);
  saved();
  // The refused child must leave the parent as a single line. Byte equality shows that it was not
  // turned into an open block with nothing inside.
  EXPECT_EQ(slurp(scratch.path() / "m.xml"), before);
  // Exactly at the limit: taken, saved, loaded.
  ASSERT_EQ(KvMetrics::SetMetric<_KvString<wchar_t>>(root, L"fill", _KvString<wchar_t>(room - growth + 1, L'x')),
            KV_OK);
  // The same write as before, now with one byte more to spare: its success together with the
  // earlier refusal pins the check to the exact byte.
  EXPECT_EQ(KvMetrics::SetMetric<int>(root, child.c_str(), 1), KV_OK);
  saved();
  EXPECT_EQ(fs::file_size(scratch.path() / "m.xml"), zenoth::module::kMaxMetricsFileBytes);
  KvMetric* loaded = nullptr;
  ASSERT_EQ(KvMetrics::Load(&loaded, L"nle_plugin", L"m.xml", folder().c_str()), KV_OK);
  // The default is -1, so a result of 1 shows that the child really came back from the file that
  // fills the limit.
  EXPECT_EQ(KvMetrics::GetMetric<int>(loaded, child.c_str(), -1), 1);
  KvMetrics::Close(&loaded);
}
