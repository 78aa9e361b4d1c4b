// The news list parser over the platform's XML parser (lists written by Python's plistlib, with
// and without white space, and the parser's own rules), the stored news items and the data
// manager's context.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "signin/News.h"

namespace {

namespace fs = std::filesystem;
using signin::NewsParser;
using signin::NewsRecord;

// One list, written by plistlib: indented as plistlib writes it, and the same with the white space
// between elements taken out.
struct Lists {
  std::string indented, compact;
};

Lists plistlibLists() {
  const std::string script = R"(
import plistlib, re, sys
news = [
    {"id": "n1", "title": "Hello & World", "readed": False, "showforce": True, "content": "  spaced\n"},
    {"id": "n2", "removed": False, "count": 5, "link": "https://example.invalid/a?b=1&c=2"},
]
data = plistlib.dumps(news, fmt=plistlib.FMT_XML).decode()
sys.stdout.write(data + "\0" + re.sub(r">\s+<", "><", data))
)";
  const kvtest::RunResult run = kvtest::runProgram({VOP_PYTHON3, "-c", script});
  EXPECT_EQ(run.exitCode, 0);
  const std::size_t split = run.out.find('\0');
  if (split == std::string::npos) return {};
  return {run.out.substr(0, split), run.out.substr(split + 1)};
}

TEST(NewsParser, ListsWrittenByPlistlibWithAndWithoutWhiteSpace) {
  const Lists lists = plistlibLists();
  ASSERT_FALSE(lists.indented.empty());
  bool wellFormed = false;
  // Indented: the line break after each <false/> records false; strings in pieces ("Hello ", "&",
  // " World") are trimmed and joined; true and integers give nothing.
  const std::vector<NewsRecord> indented = NewsParser::parse(lists.indented, &wellFormed);
  EXPECT_TRUE(wellFormed);
  const std::vector<NewsRecord> expected = {
      {{"id", "n1"}, {"title", "Hello&World"}, {"readed", false}, {"content", "spaced"}},
      {{"id", "n2"}, {"removed", false}, {"link", "https://example.invalid/a?b=1&c=2"}},
  };
  EXPECT_EQ(indented, expected);
  // Without white space no text follows a <false/>: no false values.
  const std::vector<NewsRecord> compact = NewsParser::parse(lists.compact, &wellFormed);
  EXPECT_TRUE(wellFormed);
  const std::vector<NewsRecord> expectedCompact = {
      {{"id", "n1"}, {"title", "Hello&World"}, {"content", "spaced"}},
      {{"id", "n2"}, {"link", "https://example.invalid/a?b=1&c=2"}},
  };
  EXPECT_EQ(compact, expectedCompact);
}

TEST(NewsParser, TheParsersOwnRules) {
  const std::pair<std::string, std::vector<NewsRecord>> cases[] = {
      // A string in two pieces, each trimmed.
      {"<array><dict><key>title</key><string>Hello&#32;World</string></dict></array>", {{{"title", "HelloWorld"}}}},
      // A key in pieces keeps its first piece.
      {"<array><dict><key>ti&amp;tle</key><string>x</string></dict></array>", {{{"ti", "x"}}}},
      // Text before the first dict, and under an element the parser does not know, is passed over.
      {"<array>lost<string>lost</string><dict><key>a</key><date>2024</date><key>b</key><string> b </string></dict>"
       "</array>",
       {{{"b", "b"}}}},
      // A later value under the same key replaces the earlier one; an empty string records nothing.
      {"<array><dict><key>a</key><string>1</string><key>a</key><string>2</string><key>c</key><string> </string>"
       "</dict></array>",
       {{{"a", "2"}}}},
      // After the closing array nothing changes; a second array adds to the same list.
      {"<plist><array><dict><key>a</key><string>1</string></dict></array><dict/><key>z</key><string>z</string>"
       "<array><dict><key>b</key><false/>\n</dict></array></plist>",
       {{{"a", "1"}}, {{"b", false}}}},
      // Outside any array nothing is read.
      {"<dict><key>a</key><string>1</string></dict>", {}},
  };
  for (const auto& [document, expected] : cases) {
    bool wellFormed = false;
    EXPECT_EQ(NewsParser::parse(document, &wellFormed), expected) << document;
    EXPECT_TRUE(wellFormed) << document;
  }
}

TEST(NewsParser, ADamagedListKeepsTheRecordsBuiltBeforeTheError) {
  const std::string documents[] = {
      "<array><dict><key>a</key><string>1</string></dict><dict><key>b</key><string>2</strin></dict></array>",
      "<array><dict><key>a</key><string>1</string></dict><dict><key>b</key><string>2",
      "<array><dict><key>a</key><string>1</string></dict><dict>\xff",
  };
  for (const std::string& document : documents) {
    bool wellFormed = true;
    const std::vector<NewsRecord> records = NewsParser::parse(document, &wellFormed);
    EXPECT_FALSE(wellFormed) << document;
    ASSERT_EQ(records.size(), 2u) << document;
    EXPECT_EQ(records[0], (NewsRecord{{"a", "1"}}));
  }
}

// A short list whose title is a nest of declared entities (each level ten of the one below): it
// would expand to megabytes. Such a list is refused at its first declaration: no record.
std::string entityNestList(int levels) {
  std::string list =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n<!ENTITY e0 \"0123456789012345678901234567890123456789\">\n";
  for (int level = 1; level <= levels; ++level) {
    list += "<!ENTITY e" + std::to_string(level) + " \"";
    for (int k = 0; k < 10; ++k) list += "&e" + std::to_string(level - 1) + ";";
    list += "\">\n";
  }
  return list + "]>\n<plist><array><dict><key>title</key><string>&e" + std::to_string(levels) +
         ";</string></dict></array></plist>\n";
}

TEST(NewsParser, AListThatDeclaresEntitiesIsRefused) {
  const std::string nested = entityNestList(5);
  EXPECT_LT(nested.size(), 1400u);
  const std::string documents[] = {
      nested,
      "<!DOCTYPE plist [<!ENTITY t \"x\">]><plist><array><dict><key>title</key><string>&t;</string></dict></array>"
      "</plist>",
      "<!DOCTYPE plist [<!ENTITY % p \"x\">]><plist><array><dict/></array></plist>",
  };
  for (const std::string& document : documents) {
    bool wellFormed = true;
    EXPECT_TRUE(NewsParser::parse(document, &wellFormed).empty()) << document;
    EXPECT_FALSE(wellFormed) << document;
  }
  // A document type without declarations is read as before.
  bool wellFormed = false;
  EXPECT_EQ(NewsParser::parse("<!DOCTYPE plist><plist><array><dict><key>a</key><string>1</string></dict></array>"
                              "</plist>",
                              &wellFormed),
            (std::vector<NewsRecord>{{{"a", "1"}}}));
  EXPECT_TRUE(wellFormed);
}

TEST(NewsParser, ATextOfManyPiecesIsJoinedWhole) {
  // Every reference is a piece of its own; interleaved keys and values keep their own texts.
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "&amp;x";
  const std::string document = "<array><dict><key>title</key><string>" + many + "</string><key>link</key><string>a" +
                               "&#32;b&lt;</string><key>title</key><string>t&amp;</string></dict></array>";
  const std::vector<NewsRecord> records = NewsParser::parse(document);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("title"), signin::NewsValue("t&"));
  EXPECT_EQ(records[0].at("link"), signin::NewsValue("ab<"));
  const std::vector<NewsRecord> single =
      NewsParser::parse("<array><dict><key>t</key><string>" + many + "</string>" + "</dict></array>");
  std::string expected;
  for (int i = 0; i < 20000; ++i) expected += "&x";
  EXPECT_EQ(single.at(0).at("t"), signin::NewsValue(expected));
}

TEST(News, StoredItemsAreFetchedFromTheStoreThatTheDataManagerHolds) {
  kvtest::ScratchFolder scratch;
  const fs::path file = scratch.path() / "Model.storedata";
  auto container = std::make_shared<vop::platform::PersistentContainer>("Model", signin::dataModel(), file.string());
  ASSERT_FALSE(container->loadPersistentStores());
  int made = 0;
  signin::DataManager manager([&] {
    ++made;
    return container;
  });
  const auto context = manager.context();
  ASSERT_TRUE(context);
  EXPECT_EQ(manager.context(), context);
  EXPECT_EQ(made, 1);
  const auto news = signin::News::insertInto(*context);
  ASSERT_TRUE(news);
  news->setId("n1");
  news->setTitle("Title");
  news->setShowforce(true);
  news->setIcon({1, 2});
  news->setDate(std::chrono::system_clock::from_time_t(1700000000));
  ASSERT_TRUE(context->save());

  auto reopened = std::make_shared<vop::platform::PersistentContainer>("Model", signin::dataModel(), file.string());
  ASSERT_FALSE(reopened->loadPersistentStores());
  EXPECT_EQ(signin::News::fetchRequest().entityName, "News");
  const auto found = reopened->viewContext()->fetch(signin::News::fetchRequest());
  ASSERT_EQ(found.size(), 1u);
  const signin::News stored(found[0]);
  EXPECT_EQ(stored.id(), "n1");
  EXPECT_EQ(stored.title(), "Title");
  EXPECT_TRUE(stored.showforce());
  EXPECT_FALSE(stored.readed());
  EXPECT_EQ(stored.icon(), (vop::platform::ObjectBytes{1, 2}));
  EXPECT_EQ(stored.date(), std::chrono::system_clock::from_time_t(1700000000));
  EXPECT_EQ(stored.content(), "");
  EXPECT_EQ(signin::DataManager().context(), nullptr) << "no application runs";
}

}  // namespace
