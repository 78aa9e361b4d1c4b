// The shared XML document, its reader and the path lookup.
#include <gtest/gtest.h>

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "RecordingHandler.h"
#include "arvo/importer/xml/RapidXmlDocument.h"
#include "arvo/importer/xml/XmlTextChecks.h"
#include "arvo/metadata/xml/XmlCharacters.h"
#include "arvo/metadata/xml/XmlNesting.h"

namespace {

const char* kDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- a comment -->\n"
    "<NonRealTimeMeta xmlns=\"urn:x\" xmlns:lib=\"urn:y\" lastUpdate=\"2014-05-12T10:24:31Z\">\n"
    "  <Duration value=\"300\"/>\n"
    "  <lib:Alias value=\"prefixed\"/>\n"
    "  <Title usAscii=\"first\" usAscii=\"second\">text</Title>\n"
    "  <Title usAscii=\"third\"/>\n"
    "</NonRealTimeMeta>\n";

std::shared_ptr<RapidXmlDocument<char>> parse(const std::string& text, int mode, RecordingHandler& handler) {
  std::istringstream in(text);
  return RapidXmlReader(&handler).node(in, mode);
}

std::string attribute(const RapidXmlDocument<char>& doc, const std::string& path) {
  const auto* a = doc.attribute(path);
  return a == nullptr ? "<none>" : std::string(a->value(), a->value_size());
}

}  // namespace

TEST(RapidXmlReader, ModesAndByteOrderMark) {
  RecordingHandler handler;
  const auto keep = parse(kDocument, 1, handler);
  ASSERT_TRUE(keep);
  EXPECT_FALSE(handler.hasError());
  // Mode 1: the declaration is a node, there are no data nodes (the title's text is its value).
  EXPECT_EQ(keep->document().first_node()->type(), rapidxml::node_declaration);
  const auto* title = keep->node("NonRealTimeMeta/Title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->first_node(), nullptr);
  EXPECT_EQ(std::string(title->value()), "text");

  const auto plain = parse(kDocument, 0, handler);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->document().first_node()->type(), rapidxml::node_element);
  EXPECT_NE(plain->node("NonRealTimeMeta/Title")->first_node(), nullptr);  // a data node

  const auto bom = parse("\xEF\xBB\xBF" + std::string(kDocument), 1, handler);
  ASSERT_TRUE(bom);
  EXPECT_EQ(attribute(*bom, "NonRealTimeMeta/Duration@value"), "300");
  EXPECT_FALSE(handler.hasError());
}

TEST(RapidXmlReader, FailuresGoToTheHandler) {
  {
    RecordingHandler handler;
    std::istringstream in("<a/>");
    in.setstate(std::ios::failbit);
    EXPECT_FALSE(RapidXmlReader(&handler).node(in, 1));
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].what, "input stream is not good.");
    EXPECT_EQ(handler.reports[0].where, "RapidXmlReader::node");
  }
  {
    RecordingHandler handler;
    EXPECT_FALSE(parse("<NonRealTimeMeta><Duration value=\"3", 1, handler));
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_FALSE(handler.reports[0].what.empty());
  }
  {
    // Refused before the parser's recursion sees it.
    RecordingHandler handler;
    std::string deep;
    for (int i = 0; i < 10000; ++i) deep += "<a>";
    for (int i = 0; i < 10000; ++i) deep += "</a>";
    EXPECT_FALSE(parse(deep, 1, handler));
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].what, "element nesting too deep");
  }
  {
    // A stream that never ends: refused once it passes the document size limit.
    struct Endless : std::streambuf {
      char block[4096];
      Endless() { std::fill(block, block + sizeof block, ' '); }
      int_type underflow() override {
        setg(block, block, block + sizeof block);
        return traits_type::to_int_type(block[0]);
      }
    } endless;
    std::istream in(&endless);
    RecordingHandler handler;
    EXPECT_FALSE(RapidXmlReader(&handler).node(in, 1));
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].what, "document too large");
  }
  {
    std::istringstream in("<broken");  // no handler: nothing but the empty result
    EXPECT_FALSE(RapidXmlReader().node(in, 0));
  }
}

TEST(RapidXmlDocument, PathLookup) {
  RecordingHandler handler;
  const auto doc = parse(kDocument, 1, handler);
  ASSERT_TRUE(doc);
  struct Row {
    const char* path;
    const char* value;
  };
  const Row rows[] = {
      {"NonRealTimeMeta@lastUpdate", "2014-05-12T10:24:31Z"},
      {"/NonRealTimeMeta/Duration/@value", "300"},  // separators at the ends are ignored
      {"/NonRealTimeMeta/Duration@value", "300"},
      {"NonRealTimeMeta//Duration@value", "<none>"},  // an empty name matches nothing
      {"NonRealTimeMeta/Title@usAscii", "first"},     // first element, first attribute
      {"NonRealTimeMeta/lib:Alias@value", "prefixed"},
      {"NonRealTimeMeta/Alias@value", "<none>"},
      {"NonRealTimeMeta/duration@value", "<none>"},  // case counts
      {"NonRealTimeMeta/Duration", "<none>"},        // no at sign
      {"@value", "<none>"},
  };
  for (const Row& row : rows) EXPECT_EQ(attribute(*doc, row.path), row.value) << row.path;
  EXPECT_NE(doc->node("/NonRealTimeMeta/"), nullptr);
  EXPECT_EQ(doc->node(""), nullptr);
  EXPECT_EQ(doc->node("///"), nullptr);
  EXPECT_EQ(doc->node("xml"), nullptr);  // the declaration is no element
}

// The reader's own character and nesting checks answer as the clip metadata library's, on texts
// made of the pieces that steer them (comments, CDATA, references, quotes, tags, control bytes,
// NUL), long enough for the checks' many-byte steps and their ends.
TEST(XmlTextChecks, AnswerAsTheMetadataLibrarysChecks) {
  using namespace std::string_view_literals;
  // The pieces, separated by '|'.
  constexpr std::string_view kPieces =
      "<|>|/|/>|</|?|<?|?>|!|<!|-|--|<!--|-->|<![CDATA[|]]>|[|]|<!DOCTYPE |\"|'|=| |\t|\n|\r|a|KlvPacket|key=\"0A\"|"
      "&|&#|&#x|x|0|1|9|D800|FFFE|110000|27|;|\0|\x01|\x1F|\xEF\xBF\xBE|\xEF\xBF\xBF|\xEF\xBF\xBD|\xEF\xBB\xBF|"
      "\xEF|\xBF|<a>|</a>|<a b='c'/>|<r>|0123456789abcdef0123456789|&#0;|&#x1;|&#65;|&#xFFFF;"sv;
  std::vector<std::string_view> pieces;
  for (std::size_t from = 0;;) {
    const std::size_t bar = kPieces.find('|', from);
    pieces.push_back(kPieces.substr(from, bar - from));
    if (bar == std::string_view::npos) break;
    from = bar + 1;
  }
  std::mt19937 random(55);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 60);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += pieces[piece(random)];
    ASSERT_EQ(arvo::importer::xmltext::firstForbiddenCharacter(text), arvo::metadata::firstForbiddenXmlCharacter(text))
        << testing::PrintToString(text);
    for (const std::size_t stop : {std::size_t{2}, std::size_t{128}}) {
      ASSERT_EQ(arvo::importer::xmltext::elementDepth(text, stop), arvo::metadata::xmlElementDepth(text.c_str(), stop))
          << testing::PrintToString(text);
    }
  }
  // One piece placed at every offset of a longer document, across the blocks' edges.
  std::string rows = "<r>";
  for (int i = 0; i < 6; ++i) {
    rows += "\n  <KlvPacket key=\"060E2B34\" frameCount=\"" + std::to_string(i) + "\" status='spot'/>";
  }
  rows += "</r>";
  for (const std::string_view piece :
       {std::string_view("\x01"), std::string_view("&#0;"), std::string_view("<!--"), std::string_view("-->"),
        std::string_view("\xEF\xBF\xBF"), std::string_view("<a>")}) {
    for (std::size_t at = 0; at <= rows.size(); ++at) {
      const std::string text = rows.substr(0, at) + std::string(piece) + rows.substr(at);
      ASSERT_EQ(arvo::importer::xmltext::firstForbiddenCharacter(text),
                arvo::metadata::firstForbiddenXmlCharacter(text))
          << testing::PrintToString(text);
      ASSERT_EQ(arvo::importer::xmltext::elementDepth(text, 128), arvo::metadata::xmlElementDepth(text.c_str(), 128))
          << testing::PrintToString(text);
    }
  }
}
