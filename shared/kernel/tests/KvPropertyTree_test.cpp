#include "kv/KvPropertyTree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/property_tree/ptree.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "DestinationKinds.h"
#include "ExpatDocument.h"
#include "TestSupport.h"
#include "kv/KvFileLock.h"
#include "kv/KvFileSystem.h"
#include "kv/KvXmlWellFormed.h"

namespace fs = std::filesystem;
namespace pt = boost::property_tree;

namespace {

_KvString<wchar_t> wide(const fs::path& p) { return utf8ToWstring(p.string()); }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Entries of a folder other than the ones named.
int strayEntries(const fs::path& folder, std::initializer_list<const char*> expected) {
  int stray = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    bool known = false;
    for (const char* name : expected) known = known || entry.path().filename() == name;
    if (!known) ++stray;
  }
  return stray;
}

class PropertyTreeTest : public ::testing::Test {
 protected:
  kvtest::ScratchFolder scratch;
};

}  // namespace

TEST_F(PropertyTreeTest, XmlRoundTripAndLayout) {
  pt::wptree tree;
  tree.put(L"root", L"1");
  const fs::path path = scratch.path() / "new" / "nested" / "one.xml";  // folders made on the way
  ASSERT_TRUE(arvo::ptree::save_xml(wide(path), tree));
  EXPECT_EQ(slurp(path), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>1</root>\n");
  pt::wptree back;
  ASSERT_TRUE(arvo::ptree::load_xml(wide(path), back));
  EXPECT_EQ(back, tree);

  // Nested elements are indented by two blanks; text is trimmed and inner whitespace collapsed.
  pt::wptree nested;
  nested.put(L"a.<xmlattr>.k", L"v");
  nested.put(L"a.b", L"x");
  ASSERT_TRUE(arvo::ptree::save_xml(wide(path), nested));
  EXPECT_EQ(slurp(path), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a k=\"v\">\n  <b>x</b>\n</a>\n");
  put(path, "<a><b>  two   words \n here </b><!-- note --></a>");
  ASSERT_TRUE(arvo::ptree::load_xml(wide(path), back));
  EXPECT_EQ(back.get<std::wstring>(L"a.b"), L"two words here");
  EXPECT_EQ(back.get_child(L"a").count(L"<xmlcomment>"), 1u);
}

TEST_F(PropertyTreeTest, FailuresLeaveTreeAndFolderAlone) {
  pt::wptree tree;
  tree.put(L"root", L"1");
  // A path without a folder part writes nothing.
  const fs::path cwd = fs::current_path();
  fs::current_path(scratch.path());
  EXPECT_FALSE(arvo::ptree::save_xml(L"x.xml", tree));
  EXPECT_FALSE(fs::exists(scratch.path() / "x.xml"));
  fs::current_path(cwd);
  EXPECT_FALSE(arvo::ptree::save_xml(L"/x.xml", tree));

  pt::wptree kept;
  kept.put(L"keep", L"me");
  const pt::wptree before = kept;
  EXPECT_FALSE(arvo::ptree::load_xml(wide(scratch.path() / "missing.xml"), kept));
  const std::string cases[] = {"<a><b></a>", "not xml at all <", "<a>\xff\xfe</a>", "<a>\xed\xa0\x80</a>"};
  for (const std::string& text : cases) {
    put(scratch.path() / "bad.xml", text);
    EXPECT_FALSE(arvo::ptree::load_xml(wide(scratch.path() / "bad.xml"), kept)) << text;
    EXPECT_EQ(kept, before);
  }
  // Too large: refused before anything is read.
  const fs::path huge = scratch.path() / "huge.xml";
  std::ofstream(huge).close();
  fs::resize_file(huge, arvo::ptree::kMaxTreeFileBytes + 1);
  EXPECT_FALSE(arvo::ptree::load_xml(wide(huge), kept));
  std::string bytes;
  EXPECT_EQ(KvFileSystem::readWholeFile(wide(huge), bytes, arvo::ptree::kMaxTreeFileBytes), KV_E_FILE_TOO_LARGE);
}

TEST_F(PropertyTreeTest, CharactersBeyondTheBasicPlane) {
  const fs::path path = scratch.path() / "emoji.xml";
  // Written from a surrogate pair and from the UTF-32 character alike: one four-byte sequence.
  pt::wptree pair, single;
  pair.put(L"e", std::wstring{L'a', wchar_t(0xD83D), wchar_t(0xDE00), L'b'});
  single.put(L"e", std::wstring{L'a', wchar_t(0x1F600), L'b'});
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<e>a\xF0\x9F\x98\x80"
      "b</e>\n";
  ASSERT_TRUE(arvo::ptree::save_xml(wide(path), pair));
  EXPECT_EQ(slurp(path), expected);
  ASSERT_TRUE(arvo::ptree::save_xml(wide(path), single));
  EXPECT_EQ(slurp(path), expected);
  // Read back as the library's wide text holds it: one UTF-32 character.
  pt::wptree back;
  ASSERT_TRUE(arvo::ptree::load_xml(wide(path), back));
  EXPECT_EQ(back, single);
  // A lone surrogate has no UTF-8 form: nothing is written, the old file stays.
  pt::wptree lone;
  lone.put(L"e", std::wstring{wchar_t(0xD800)});
  EXPECT_FALSE(arvo::ptree::save_xml(wide(path), lone));
  EXPECT_EQ(slurp(path), expected);
}

TEST_F(PropertyTreeTest, OnlyWhatLoadsBackIsWrittenAndOnlyXmlIsLoaded) {
  const fs::path path = scratch.path() / "doc.xml";
  // Documents XML refuses: a character XML 1.0 does not allow (also through a reference), no
  // root element, two of them, names that are not XML names.
  const char* refused[] = {
      "<r>&#0;</r>",         "<r>&#x0;</r>",    "<r>&#00;</r>", "<r a=\"&#1;\"/>",         "<r>\x01</r>",
      "<r>\xEF\xBF\xBE</r>", "<![CDATA[<x>]]>", "<a/><b/>",     "<!-- only a comment -->", "<a\"b/>",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    put(path, text);
    pt::wptree tree;
    tree.put(L"kept", 1);
    EXPECT_FALSE(arvo::ptree::load_xml(wide(path), tree));
    EXPECT_EQ(tree.get<int>(L"kept"), 1);
  }
  put(path, "<!-- c --><r>&#9;x&#x10FFFF;</r>");
  pt::wptree good;
  ASSERT_TRUE(arvo::ptree::load_xml(wide(path), good));
  EXPECT_EQ(good.get<std::wstring>(L"r"), std::wstring(L"\tx") + wchar_t(0x10FFFF));

  // Trees the writer refuses: the old file stays.
  const std::string before = slurp(path);
  const auto tree = [](const wchar_t* name, const std::wstring& value) {
    pt::wptree t;
    t.put(pt::wpath(name, L'/'), value);
    return t;
  };
  pt::wptree rootless;
  rootless.put_value(L"<x>");
  pt::wptree two = tree(L"a", L"1");
  two.put(L"b", L"2");
  std::wstring deep = L"r";
  for (std::size_t i = 0; i < arvo::ptree::kMaxTreeNesting; ++i) deep += L"/k";
  pt::wptree comment = tree(L"r", L"1");
  comment.get_child(L"r").add(L"<xmlcomment>", L"a-->b");
  const pt::wptree unwritable[] = {
      rootless,
      two,
      tree(L"my setting", L"1"),
      tree(L"a?b", L"1"),
      tree(L"r/1x", L"1"),
      tree(L"r", std::wstring(1, L'\0')),
      tree(L"r", L"\uFFFF"),
      tree(L"r/<xmlattr>/a b", L"1"),
      tree(L"r/<xmlattr>/a", L"\u0002"),
      tree(deep.c_str(), L"1"),
      comment,
  };
  for (const pt::wptree& t : unwritable) {
    EXPECT_FALSE(arvo::ptree::save_xml(wide(path), t));
    EXPECT_EQ(slurp(path), before);
  }
  // The limits of the file the caller will read it with.
  const pt::wptree big = tree(L"r", std::wstring(2000, L'x'));
  EXPECT_FALSE(arvo::ptree::save_xml(wide(path), big, 0666, {1000, 100}));
  EXPECT_FALSE(arvo::ptree::save_xml(wide(path), tree(L"r", std::wstring(200, L'=')), 0666, {1000, 100}));
  EXPECT_EQ(slurp(path), before);
  ASSERT_TRUE(arvo::ptree::save_xml(wide(path), big, 0666, {4000, 100}));
  pt::wptree back;
  ASSERT_TRUE(arvo::ptree::load_xml(wide(path), back, {4000, 100}));
  EXPECT_EQ(back, big);
}

// The loader takes exactly the documents an XML 1.0 reader (expat) finds well-formed, but for a
// few it refuses on purpose; what it takes, it reads as expat does (names and attribute values).
// Plain start tags are read through windows of 64 bytes: a tag is judged as expat judges it wherever
// it lies against a window's edge, with and without a fault inside it.
TEST(XmlJudge, PlainStartTagsAcrossWindowEdgesAreJudgedAsExpatJudges) {
  std::string many, manyTwice;  // 18 attributes, past what the quick reading takes
  for (int i = 0; i < 18; ++i) many += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  manyTwice = many + " a3=\"x\"";
  const std::vector<std::pair<const char*, std::string>> tags = {
      {"well-formed", " a=\"1\" bb='22' ccc=\"x y\" d-e.f_g=\"\""},
      {"18 attributes", many},
      {"duplicate attribute", " a=\"1\" bb='22' a=\"3\""},
      {"duplicate among 19", manyTwice},
      {"no blank between attributes", " a=\"1\"b=\"2\""},
      {"unquoted value", " a=1"},
      {"< in a value", " a=\"x<y\""},
      {"bare & in a value", " a=\"x&y\""},
      {"control byte in a value", " a=\"x\x01y\""},
      {"name starting with a digit", " 1a=\"1\""},
      {"no =", " a \"1\""},
      {"value not closed", " a=\"1/>"},
      {"UTF-8 cut short in a value", " a=\"\xC3\""},
      {"quotes mixed", " a=\"1'"},
  };
  for (const auto& [kind, tag] : tags) {
    for (const std::string end : {"/>", "></e>"}) {
      for (std::size_t pad = 0; pad <= 130; ++pad) {
        const std::string doc = "<r>" + std::string(pad, ' ') + "<e" + tag + end + "</r>";
        SCOPED_TRACE(std::string(kind) + ", " + std::to_string(pad) + " blanks before: " + doc);
        std::string text = doc;
        const bool judged = static_cast<bool>(arvo::xml::judgeXml(text.data(), text.size(), 128, true));
        EXPECT_EQ(judged, xmltest::expatContent(doc).has_value());
        EXPECT_EQ(judged, std::string(kind) == "well-formed" || std::string(kind) == "18 attributes");
      }
    }
  }
}

// A start tag of the same shape as the plain one before it (rows of a table) is read by comparing
// its names with that tag's, and one whose values also have the same lengths by comparing it whole
// with that tag: whatever differs, or faults inside its values, it is judged as expat judges it,
// wherever it lies against the windows and the end of the text.
TEST(XmlJudge, StartTagsShapedAsTheOneBeforeAreJudgedAsExpatJudges) {
  const std::string first = "<e a=\"1\" bb='22' ccc=\"x y\"/>";
  const std::vector<std::pair<std::string, bool>> seconds = {
      {"<e a=\"2\" bb='3' ccc=\"z\"", true},
      {"<e a=\"\" bb='' ccc=\"\"", true},
      {"<e a=\"2\" bb='3'", true},
      {"<e a=\"2\"", true},
      {"<e", true},
      {"<e ", true},
      {"<e a=\"2\" bb='3' ccc=\"z\" ", true},
      {"<e a=\"2\" bb='3' ccc=\"z\" d=\"4\"", true},
      {"<e a='2' bb='3' ccc=\"z\"", true},
      {"<e a=\"it's\" bb='say \"x\"' ccc=\"z\"", true},
      {"<e a=\"2\" bbb='3' ccc=\"z\"", true},
      {"<e a=\"2\" bb ='3'", true},
      {"<ee a=\"2\" bb='3' ccc=\"z\"", true},
      {"<e a=\"2\" ccc=\"z\" bb='3'", true},
      {"<e a=\"2\" bb='3' ccc=\"z\" a=\"4\"", false},
      {"<e a=\"2\" bb='3' ccc=\"z\" bb=\"4\"", false},
      {"<e a=\"2<\" bb='3' ccc=\"z\"", false},
      {"<e a=\"2\" bb='3&' ccc=\"z\"", false},
      {"<e a=\"2\" bb='3' ccc=\"\x01\"", false},
      {"<e a=\"2\" bb='\xC3' ccc=\"z\"", false},
      {"<e a=\"2\"bb='3'", false},
      {"<e a=\"2\" bb='3' ccc=\"z", false},
      {"<e a=\"2\" bb='3\" ccc=\"z\"", false},
      {"<e a=\"2\"  bb='3'", true},
      // Values of the same lengths as the tag's before.
      {"<e a=\"2\" bb='33' ccc=\"zzz\"", true},
      {"<e a=\"1\" bb='22' ccc=\"x y\"", true},
      {"<e a=\"<\" bb='33' ccc=\"zzz\"", false},
      {"<e a=\"2\" bb='3&' ccc=\"zzz\"", false},
      {"<e a=\"2\" bb='33' ccc=\"z\x01z\"", false},
      {"<e a=\"2\" bb='33' ccc=\"z\xC3z\"", false},
      {"<e a=\"2\" bb='33' ccc=\"\xC3\xA9z\"", true},
      {"<e a=\"2\" bb='33' ccc=\"z'z\"", true},
      {"<e a=\"2\" bb='3\"' ccc=\"zzz\"", true},
      {"<e a=\"2\" bb=\"33' ccc=\"zzz\"", false},
      {"<e a=\"2\" bb='33' ccc=\"zzz\"\"", false},
      {"<e a=\"2\" bb='33' ccc=\"zz\" ", true},
      {"<f a=\"2\" bb='33' ccc=\"zzz\"", true},
      {"<e a=\"2\" bb='33' ccc=\"zzz\"/ ", false},
  };
  const auto judge = [](const std::string& first, const std::string& second, bool wellFormed) {
    const std::string name = second.substr(1, second.find(' ') - 1);
    for (const std::string& end : {std::string("/>"), "></" + name + ">"}) {
      for (const std::size_t tail : {0, 70}) {
        for (std::size_t pad = 0; pad <= 80; ++pad) {
          const std::string doc =
              "<r>" + first + std::string(pad, ' ') + second + end + std::string(tail, ' ') + "</r>";
          SCOPED_TRACE(std::to_string(pad) + " blanks between: " + doc);
          std::string text = doc;
          const arvo::xml::XmlJudgement judgement = arvo::xml::judgeXml(text.data(), text.size(), 128, true);
          const bool judged = static_cast<bool>(judgement);
          EXPECT_EQ(judged, xmltest::expatContent(doc).has_value());
          EXPECT_EQ(judged, wellFormed);
          if (judged) {
            EXPECT_EQ(judgement.elements, 3u);  // the root and the two tags
          }
        }
      }
    }
  };
  for (const auto& [second, wellFormed] : seconds) judge(first, second, wellFormed);
  // An element name longer than what is left of the text after it (read in a buffer of the text's
  // exact size, so that a sanitized build sees a read past it).
  const std::string longName(100, 'n');
  for (std::size_t tail = 0; tail <= 40; ++tail) {
    const std::string doc = "<r><" + longName + "/><" + longName.substr(0, 40) + "/>" + std::string(tail, ' ') + "</r>";
    std::vector<char> text(doc.size() + 1, '\0');
    std::copy(doc.begin(), doc.end(), text.begin());
    EXPECT_TRUE(arvo::xml::judgeXml(text.data(), doc.size(), 128, true)) << doc;
  }
  // A row that leaves its element open, and one too long to be compared whole.
  judge("<e a=\"1\"></e>", "<e a=\"2\"", true);
  judge("<e a=\"1\"></e>", "<e a=\"<\"", false);
  const std::string long1(300, 'x'), long2 = std::string(299, 'x') + "<";
  judge("<e a=\"" + long1 + "\"/>", "<e a=\"" + long1 + "\"", true);
  judge("<e a=\"" + long1 + "\"/>", "<e a=\"" + long2 + "\"", false);
  // Names whose " name=" and quote take 16 and 17 bytes.
  const std::string longNames = "<e abcdefghijklm=\"1\" abcdefghijklmn=\"2\"/>";
  judge(longNames, "<e abcdefghijklm=\"3\" abcdefghijklmn=\"4\"", true);
  judge(longNames, "<e abcdefghijklm=\"3\" abcdefghijklmn=\"4\" abcdefghijklm=\"5\"", false);
  judge(longNames, "<e abcdefghijklx=\"3\" abcdefghijklmn=\"4\" abcdefghijklm=\"5\"", true);
  judge(longNames, "<e abcdefghijklm=\"3\" abcdefghijklmx=\"4\" abcdefghijklmn=\"5\"", true);
  judge(longNames, "<e abcdefghijklm=\"3\" abcdefghijklmn=\"4\" abcdefghijklmn=\"5\"", false);
}

TEST_F(PropertyTreeTest, OnlyWellFormedXmlLoads) {
  struct Row {
    std::string text;
    bool refusedOnPurpose = false;  // well-formed, but refused (see load_xml)
  };
  const Row rows[] = {
      // not well-formed
      {"<r a=\"1\" a=\"2\"/>"},
      {"<r><!-- a -- b --></r>"},
      {"<r><!-- a ---></r>"},
      {"<!-- a ---><r/>"},
      {"<r>&undefined;</r>"},
      {"<r>a & b</r>"},
      {"<r a=\"&\"/>"},
      {"<r a=\"&amp\"/>"},
      {"<r a=\"<\"/>"},
      {"<r></s>"},
      {"<r a=\"1\"b=\"2\"/>"},
      {"<r>]]></r>"},
      {"<r/><?xml version=\"1.0\"?>"},
      {"<?XML version=\"1.0\"?><r/>"},
      {"<?xml version=\"1.0\" standalone=\"maybe\"?><r/>"},
      {"<?xml version=\"1.0\" encoding=\"utf8\"?><r/>"},  // no such encoding
      {"<r>&#x110000;</r>"},
      {"<r>&#99999999999999999999;</r>"},
      {"<r>&#xD800;</r>"},
      {"<r/>trailing"},
      {"<1r/>"},
      {"<r><</r>"},
      {"<r a=\"1\">"},
      {"<!DOCTYPE r [<!ELEMENT r ANY>]"},
      // well-formed
      {"<r><?pi x?><?xml-like text?></r>"},
      {"<r></r >"},
      {"<!DOCTYPE r SYSTEM \"r.dtd\"><r/>"},
      {"<!DOCTYPE r PUBLIC \"-//X//Y\" 'r.dtd'><r/>"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone='yes' ?><r/>"},
      {"<?xml version=\"1.0\" encoding=\"us-ascii\"?><r/>"},
      {"\xEF\xBB\xBF<r/>"},
      {"<r a = '1'\n b=\"&lt;&#x41;&#65;&apos;&quot;\"/>"},
      {"<r a=\"x\ty\r\nz\"/>"},
      {"<r>a<![CDATA[<&]]>b</r>"},
      {"<r><!--ok- --><!----></r>"},
      {"<p:r xmlns:p=\"u\" p:a=\"1\"/>"},
      {"<\xE4\xB8\xAD a\xC3\xA9=\"\xF0\x9F\x98\x80\"/>"},
      // well-formed, refused on purpose
      {"<!DOCTYPE r [<!ELEMENT r ANY>]><r/>", true},
      {"<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>", true},
      {"<!DOCTYPE r SYSTEM \"a>b\"><r/>", true},
      {"<?xml version=\"1.1\"?><r/>", true},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9</r>", true},
  };
  const fs::path path = scratch.path() / "doc.xml";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    put(path, row.text);
    const auto judged = xmltest::expatRead(row.text);
    pt::wptree tree;
    tree.put(L"kept", 1);
    const bool loaded = arvo::ptree::load_xml(wide(path), tree);
    EXPECT_EQ(loaded, judged.has_value() && !row.refusedOnPurpose);
    if (row.refusedOnPurpose) {
      EXPECT_TRUE(judged.has_value());
    }
    if (!loaded) {
      EXPECT_EQ(tree.get<int>(L"kept"), 1);
    }
    if (!loaded || !judged) continue;
    ASSERT_EQ(tree.size(), 1u + tree.count(L"<xmlcomment>"));
    const auto& [name, root] =
        *std::find_if(tree.begin(), tree.end(), [](const auto& child) { return child.first != L"<xmlcomment>"; });
    EXPECT_EQ(KvWideToUtf8(name), judged->name);
    std::vector<std::pair<std::string, std::string>> attributes;
    if (const auto found = root.get_child_optional(L"<xmlattr>"))
      for (const auto& [key, value] : *found) attributes.emplace_back(KvWideToUtf8(key), KvWideToUtf8(value.data()));
    EXPECT_EQ(attributes, judged->attributes);
    EXPECT_EQ(KvWideToUtf8(root.data()), xmltest::foldedWhitespace(judged->text));
  }
}

// A tree saved and loaded again is the same tree, and saved again the same bytes; expat reads the
// texts and attribute values as they were, whitespace included.
TEST_F(PropertyTreeTest, SavedTextsReadBackAsTheyWere) {
  const std::wstring texts[] = {
      L"plain words",
      L"  two  blanks ",
      L" ",
      L"\t",
      L"a\nb\r\nc",
      L"<&>\"'",
      L"&#32; as text",
      L"]]>",
      std::wstring{L'x', wchar_t(0x1F600)},
  };
  pt::wptree tree;
  pt::wptree& root = tree.add_child(L"r", pt::wptree());
  root.add(L"<xmlcomment>", L" a note ");
  for (const std::wstring& text : texts) {
    pt::wptree leaf(text);
    leaf.add(L"<xmlattr>.a", text);
    root.add_child(L"t", leaf);
  }
  pt::wptree& mixed = root.add_child(L"mixed", pt::wptree(L"  around  "));
  mixed.add(L"inner", L"x");
  const fs::path path = scratch.path() / "texts.xml";
  ASSERT_TRUE(arvo::ptree::save_xml(wide(path), tree));
  const std::string first = slurp(path);
  pt::wptree back;
  ASSERT_TRUE(arvo::ptree::load_xml(wide(path), back));
  EXPECT_EQ(back, tree);
  ASSERT_TRUE(arvo::ptree::save_xml(wide(path), back));
  EXPECT_EQ(slurp(path), first);

  const auto judged = xmltest::expatRead(first);
  ASSERT_TRUE(judged.has_value());
  std::size_t i = 0;
  for (const xmltest::ExpatElement& element : judged->children) {
    if (element.name != "t") continue;
    SCOPED_TRACE(i);
    EXPECT_EQ(element.text, KvWideToUtf8(texts[i]));
    EXPECT_EQ(element.attribute("a"), KvWideToUtf8(texts[i]));
    ++i;
  }
  EXPECT_EQ(i, std::size(texts));

  // Comments that would not read back, and an attribute twice, are not written.
  const std::string before = slurp(path);
  for (const wchar_t* comment : {L"a--b", L"ends-", L"a\rb"}) {
    pt::wptree bad = tree;
    bad.get_child(L"r").add(L"<xmlcomment>", comment);
    EXPECT_FALSE(arvo::ptree::save_xml(wide(path), bad)) << KvWideToUtf8(comment);
  }
  pt::wptree twice = tree;
  twice.get_child(L"r").add(L"<xmlattr>.b", L"1");
  twice.get_child(L"r.<xmlattr>").add(L"b", L"2");
  EXPECT_FALSE(arvo::ptree::save_xml(wide(path), twice));
  EXPECT_EQ(slurp(path), before);
}

TEST_F(PropertyTreeTest, JsonKeepsEveryCharacter) {
  pt::wptree tree;
  const std::wstring text = std::wstring(L"a\u00e9\u4e2d") + wchar_t(0x1F600) + L"\"\n";
  tree.put(L"k" + std::wstring(1, wchar_t(0x1F601)), text);
  const std::wstring json = arvo::ptree::to_json(tree, false);
  EXPECT_EQ(json, L"{\"k" + std::wstring(1, wchar_t(0x1F601)) + L"\":\"a\u00e9\u4e2d" +
                      std::wstring(1, wchar_t(0x1F600)) + L"\\\"\\n\"}\n");
  const fs::path path = scratch.path() / "chars.json";
  ASSERT_TRUE(arvo::ptree::save_json(wide(path), tree));
  EXPECT_NE(slurp(path).find("\xF0\x9F\x98\x80"), std::string::npos);  // raw UTF-8
  pt::wptree back;
  ASSERT_TRUE(arvo::ptree::load_json(wide(path), back));
  EXPECT_EQ(back, tree);
  // A surrogate pair is the character it encodes; a lone one has no form and fails.
  pt::wptree pair;
  pair.put(L"k", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)});
  EXPECT_EQ(arvo::ptree::to_json(pair, false), L"{\"k\":\"" + std::wstring(1, wchar_t(0x1F600)) + L"\"}\n");
  pt::wptree lone;
  lone.put(L"k", std::wstring(1, wchar_t(0xDC00)));
  EXPECT_EQ(arvo::ptree::to_json(lone, false), L"");
  EXPECT_FALSE(arvo::ptree::save_json(wide(path), lone));
  ASSERT_TRUE(arvo::ptree::load_json(wide(path), back));
  EXPECT_EQ(back, tree);
}

TEST_F(PropertyTreeTest, Json) {
  pt::wptree tree;
  tree.put(L"a.b", L"x\u00e9");
  tree.put(L"n", 3);
  EXPECT_EQ(arvo::ptree::to_json(tree, false), L"{\"a\":{\"b\":\"x\u00e9\"},\"n\":\"3\"}\n");
  EXPECT_NE(arvo::ptree::to_json(tree, true).find(L"\n    "), std::wstring::npos);
  pt::wptree both = tree;
  both.put_value(L"value and children");
  EXPECT_EQ(arvo::ptree::to_json(both, true), L"");

  const fs::path path = scratch.path() / "t.json";
  ASSERT_TRUE(arvo::ptree::save_json(wide(path), tree));
  pt::wptree back;
  ASSERT_TRUE(arvo::ptree::load_json(wide(path), back));
  EXPECT_EQ(back, tree);
  pt::ptree narrow;
  ASSERT_TRUE(arvo::ptree::load_json(wide(path), narrow));
  EXPECT_EQ(narrow.get<std::string>("a.b"), "x\xc3\xa9");
  ASSERT_TRUE(arvo::ptree::save_json(wide(scratch.path() / "n.json"), narrow));
  pt::ptree narrowBack;
  ASSERT_TRUE(arvo::ptree::load_json(wide(scratch.path() / "n.json"), narrowBack));
  EXPECT_EQ(narrowBack.get<std::string>("n"), "3");
  EXPECT_FALSE(arvo::ptree::save_json(wide(scratch.path() / "no" / "folder.json"), narrow));  // not created
  put(scratch.path() / "bad.json", "{\"a\": ");
  EXPECT_FALSE(arvo::ptree::load_json(wide(scratch.path() / "bad.json"), back));
  EXPECT_EQ(back, tree);
}

std::string nestedXml(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "<a>";
  text += "1";
  for (std::size_t i = 0; i < depth; ++i) text += "</a>";
  return text;
}

std::string nestedJson(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += i % 2 ? "[" : "{\"a\":";
  text += "1";
  for (std::size_t i = depth; i-- > 0;) text += i % 2 ? "]" : "}";
  return text;
}

// The readers recurse per level: files nested deeper than the limit are refused before parsing,
// whatever their depth, and the target tree stays as it was. Brackets in strings, comments and
// attribute values do not count.
TEST_F(PropertyTreeTest, DeeplyNestedFilesAreRefused) {
  const std::size_t limit = arvo::ptree::kMaxTreeNesting;
  const fs::path xml = scratch.path() / "n.xml";
  const fs::path json = scratch.path() / "n.json";
  pt::wptree kept;
  kept.put(L"kept", 1);
  for (const std::size_t depth : {std::size_t{100}, limit, limit + 1, std::size_t{10000}, std::size_t{100000}}) {
    const bool accepted = depth <= limit;
    put(xml, nestedXml(depth));
    put(json, nestedJson(depth));
    pt::wptree wideTree = kept;
    pt::ptree narrowTree;
    EXPECT_EQ(arvo::ptree::load_xml(wide(xml), wideTree), accepted) << depth;
    EXPECT_EQ(wideTree == kept, !accepted) << depth;
    wideTree = kept;
    EXPECT_EQ(arvo::ptree::load_json(wide(json), wideTree), accepted) << depth;
    EXPECT_EQ(wideTree == kept, !accepted) << depth;
    EXPECT_EQ(arvo::ptree::load_json(wide(json), narrowTree), accepted) << depth;
  }
  pt::wptree tree;
  put(xml, "<r a=\"&lt;b>&lt;b>&lt;b>\"><!-- <b><b> --><![CDATA[<b><b>]]>" + nestedXml(limit - 1) + "</r>");
  EXPECT_TRUE(arvo::ptree::load_xml(wide(xml), tree));
  put(json, "{\"[[[\\\"{{{\": " + nestedJson(limit - 1) + "}");
  EXPECT_TRUE(arvo::ptree::load_json(wide(json), tree));
}

TEST_F(PropertyTreeTest, SavesReplaceTheFileWholeAndKeepItsMode) {
  const fs::path folder = scratch.path() / "safe";
  const fs::path path = folder / "s.xml";
  put(path, "old content");
  ::chmod(path.c_str(), 0600);
  pt::wptree tree;
  tree.put(L"root", L"new");
  ASSERT_TRUE(arvo::ptree::save_xml(wide(path), tree));
  EXPECT_EQ(slurp(path), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>new</root>\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(strayEntries(folder, {"s.xml"}), 0);  // no temporary file left behind

  // The replacement cannot be put in place (a non-empty folder stands at the path): the save
  // fails and leaves neither a temporary file nor a changed target.
  const fs::path blocked = folder / "blocked.xml";
  fs::create_directories(blocked / "inside");
  EXPECT_FALSE(arvo::ptree::save_xml(wide(blocked), tree));
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  EXPECT_EQ(strayEntries(folder, {"s.xml", "blocked.xml"}), 0);
  EXPECT_EQ(KvFileSystem::writeFileAtomically(wide(blocked), "x"), KV_E_CANT_CREATE);
}

TEST_F(PropertyTreeTest, SettingsFilesOfEveryKindOfDestination) {
  // Saves write through links and replace only regular files; loads refuse a FIFO at once.
  pt::wptree tree;
  tree.put(L"root", L"new");
  const std::string saved = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>new</root>\n";
  // A file the user could not write is loaded but not saved over.
  for (const kvtest::Destination kind : kvtest::everyDestination()) {
    SCOPED_TRACE(kvtest::destinationName(kind));
    const fs::path path = scratch.path() / "kinds" / kvtest::destinationName(kind) / "settings.xml";
    const kvtest::DestinationItem item(kind, path, "<root>old</root>");
    ASSERT_TRUE(item.made());
    pt::wptree loaded;
    EXPECT_EQ(arvo::ptree::load_xml(wide(path), loaded), kvtest::holdsFile(kind));
    EXPECT_EQ(arvo::ptree::save_xml(wide(path), tree), kvtest::takesContent(kind));
    EXPECT_EQ(kvtest::takesContent(kind) ? item.checkAfterWrite(saved) : item.checkUnchanged(), "");
  }
}

TEST_F(PropertyTreeTest, FileLockIsRecursivePerThreadAndSeenByOtherProcesses) {
  const fs::path path = scratch.path() / "shared.xml";
  KvFileLock first(wide(path));
  KvFileLock second(wide(path));
  ASSERT_EQ(first.lock(), KV_OK);
  EXPECT_EQ(second.lock(), KV_OK);  // the same thread, through another object
  EXPECT_TRUE(fs::exists(scratch.path() / "shared.xml.lock"));
  EXPECT_EQ(KvFileLock::lockFilesInUse(), 1u);

  // Another thread waits and gives up after its time.
  KvResult other = KV_OK;
  std::thread([&] {
    KvFileLock third(wide(path));
    other = third.lock(50);
  }).join();
  EXPECT_EQ(other, KV_E_BUSY);
  // Another process (util-linux flock) sees the lock too.
  const std::string lockFile = (scratch.path() / "shared.xml.lock").string();
  EXPECT_EQ(kvtest::runProgram({"flock", "-n", lockFile, "true"}).exitCode, 1);

  first.unlock();
  EXPECT_EQ(kvtest::runProgram({"flock", "-n", lockFile, "true"}).exitCode, 1);  // second still holds it
  second.unlock();
  EXPECT_EQ(kvtest::runProgram({"flock", "-n", lockFile, "true"}).exitCode, 0);
  std::thread([&] {
    KvFileLock third(wide(path));
    other = third.lock(50);
  }).join();
  EXPECT_EQ(other, KV_OK);
  EXPECT_EQ(KvFileLock::lockFilesInUse(), 0u);  // nothing kept once released
}

TEST_F(PropertyTreeTest, FileLockPassesToAWaitingThreadAndIsForgottenAfter) {
  const fs::path path = scratch.path() / "handed.xml";
  KvFileLock holder(wide(path));
  ASSERT_EQ(holder.lock(), KV_OK);
  std::atomic<bool> started{false}, taken{false};
  std::thread waiter([&] {
    KvFileLock mine(wide(path));
    started = true;
    if (mine.lock(-1) == KV_OK) taken = true;
  });
  // Released while the other thread waits (or is about to): the lock passes to it, and its
  // state is dropped only once that thread lets go too.
  while (!started) std::this_thread::yield();
  holder.unlock();
  waiter.join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(KvFileLock::lockFilesInUse(), 0u);
}
