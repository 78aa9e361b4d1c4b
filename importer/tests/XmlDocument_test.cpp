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

TEST(RapidXmlReader, NestingLimit) {
  // Documents at the limit and one level beyond it, with few and with many start tags that open a
  // level (the many are walked, the few are not).
  const auto nested = [](int levels, const std::string& inner) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "<a>";
    text += inner;
    for (int i = 0; i < levels; ++i) text += "</a>";
    return text;
  };
  std::string rows, filled;
  for (int i = 0; i < 300; ++i) {
    rows += "<r k='/>'/>";
    filled += "<b>x</b>";
  }
  const struct {
    std::string text;
    bool refused;
  } cases[] = {
      {nested(128, ""), false},
      {nested(129, ""), true},
      {nested(127, rows), false},
      {nested(128, rows), true},
      {nested(1, filled), false},
      {nested(127, filled), false},
      {nested(128, filled), true},
      {"<a>" + rows + nested(128, "") + "</a>", true},
      {nested(127, "<r/>") + rows, false},
  };
  for (const auto& c : cases) {
    RecordingHandler handler;
    const bool parsed = parse(c.text, 1, handler) != nullptr;
    EXPECT_EQ(parsed, !c.refused) << c.text.substr(0, 80);
    if (c.refused) {
      ASSERT_EQ(handler.reports.size(), 1u);
      EXPECT_EQ(handler.reports[0].what, "element nesting too deep");
    }
  }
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
  {
    // No bytes at all (a vector without storage): an empty document, nothing read from the vector.
    RecordingHandler handler;
    const auto empty = RapidXmlReader(&handler).node(std::vector<unsigned char>(), 0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->document().first_node(), nullptr);
    EXPECT_TRUE(handler.reports.empty());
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
