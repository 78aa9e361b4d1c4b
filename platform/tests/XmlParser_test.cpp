// The event-driven XML parser: the events in document order, text in pieces at references, CDATA
// apart, errors that keep what was handed over, and no outside entity ever read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TestSupport.h"
#include "vop/platform/XmlParser.h"

using namespace vop::platform;

namespace {

using Texts = std::vector<std::string>;

// Writes every event as one line.
class Recorder : public IXmlParserDelegate {
 public:
  // One line per event in order of arrival, an error included, so a test can compare the whole run
  // at once.
  Texts events;
  std::size_t abortAfter = 0;
  void didStartElement(XmlParser& parser, const std::string& name, const std::string& uri, const std::string& qname,
                       const std::map<std::string, std::string>& attributes) override {
    // The words "uri" and "qname" appear only when a namespace address is given or the qualified
    // name differs from the name. The expected "start lib:b" therefore also checks that the prefix
    // stays in the name and no address is reported.
    std::string line = "start " + name + (uri.empty() ? "" : " uri") + (qname == name ? "" : " qname");
    // The map yields its keys in ascending order, which is why lib:y comes before x in the
    // expected line although x is written first.
    for (const auto& [key, value] : attributes) line += " " + key + "=" + value;
    add(parser, line);
  }
  void foundCharacters(XmlParser& parser, const std::string& text) override { add(parser, "text [" + text + "]"); }
  void didEndElement(XmlParser& parser, const std::string& name, const std::string&, const std::string&) override {
    add(parser, "end " + name);
  }
  void foundCDATA(XmlParser& parser, const std::string& data) override { add(parser, "cdata [" + data + "]"); }
  // Pushed directly and not through add, so an error line never triggers the abort.
  void parseErrorOccurred(XmlParser&, const std::string& error) override { events.push_back("error " + error); }

 private:
  void add(XmlParser& parser, const std::string& line) {
    events.push_back(line);
    // Equality makes the abort happen once. Events that still came after it would be recorded and
    // fail the comparison.
    if (abortAfter != 0 && events.size() == abortAfter) parser.abortParsing();
  }
};

// The recorder is declared before the parser, so it outlives the parser that holds its address.
Texts parse(const std::string& document, bool* result = nullptr, std::size_t abortAfter = 0) {
  Recorder recorder;
  recorder.abortAfter = abortAfter;
  XmlParser parser(document);
  parser.setDelegate(&recorder);
  const bool parsed = parser.parse();
  if (result) *result = parsed;
  return recorder.events;
}

TEST(XmlParser, EventsInDocumentOrderWithReferencesAsPiecesOfTheirOwn) {
  bool parsed = false;
  // The reference &#32; gives the piece "[ ]" between " there" and "!". The comment gives no event
  // but still parts "tail" from "end", and the line break after the root gives none either.
  const Texts events = parse(
      "<?xml version=\"1.0\"?>\n<a x=\"1\" lib:y='&lt;2'>Hi\n &amp; there&#32;!<![CDATA[<raw>]]><lib:b/>tail<!-- c -->"
      "end</a>\n",
      &parsed);
  EXPECT_TRUE(parsed);
  const Texts expected = {
      "start a lib:y=<2 x=1", "text [Hi\n ]", "text [&]",  "text [ there]", "text [ ]",   "text [!]",
      "cdata [<raw>]",        "start lib:b",  "end lib:b", "text [tail]",   "text [end]", "end a"};
  EXPECT_EQ(events, expected);
}

TEST(XmlParser, AnErrorStopsTheParseAndKeepsWhatWasHandedOver) {
  // In turn: a wrong end tag, a missing end tag, an empty document, and a byte that no UTF-8 text
  // can hold.
  const std::pair<std::string, Texts> cases[] = {
      {"<a><b>text</a>", {"start a", "start b", "text [text]"}},
      {"<a>open", {"start a", "text [open]"}},
      {"", {}},
      {"<a>\xff</a>", {"start a"}},
  };
  for (const auto& [document, before] : cases) {
    bool parsed = true;
    Texts events = parse(document, &parsed);
    EXPECT_FALSE(parsed) << document;
    // An assertion that ends the test here, because back() on an empty list is undefined.
    ASSERT_FALSE(events.empty()) << document;
    EXPECT_EQ(events.back().rfind("error line ", 0), 0u) << events.back();
    events.pop_back();
    EXPECT_EQ(events, before) << document;
  }
}

TEST(XmlParser, AbortingFromTheDelegateEndsTheParse) {
  bool parsed = true;
  // The second event is the start of b, so the end of b, all of c and any error line must be
  // missing.
  EXPECT_EQ(parse("<a><b/><c/></a>", &parsed, 2), (Texts{"start a", "start b"}));
  EXPECT_FALSE(parsed);
}

TEST(XmlParser, OutsideEntitiesAreNeverRead) {
  kvtest::ScratchFolder scratch;
  const auto secret = scratch.path() / "secret.txt";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // parser could look for it.
  std::ofstream(secret) << "SECRET";
  bool parsed = false;
  const Texts events =
      parse("<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" + secret.string() + "\">]><a>x&e;y</a>", &parsed);
  for (const std::string& e : events) EXPECT_EQ(e.find("SECRET"), std::string::npos) << e;
  // Declaring an entity at all is refused, at the declaration.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events.front(), "error line 1, column 98: entity declarations are not accepted");
  EXPECT_FALSE(parsed);
  EXPECT_EQ(parse("<!DOCTYPE a [<!ENTITY t \"x\">]><a>&t;</a>", &parsed).size(), 1u);
  EXPECT_FALSE(parsed);
  // A document type without declarations, and the predefined entities, stay as they were.
  EXPECT_EQ(parse("<!DOCTYPE a><a>&lt;</a>", &parsed), (Texts{"start a", "text [<]", "end a"}));
  EXPECT_TRUE(parsed);
  // Many nested internal entities are refused, not expanded without end.
  std::string bomb = "<!DOCTYPE a [<!ENTITY e0 \"xxxxxxxxxx\">";
  // Each entity names the one before it ten times: e0 has 10 characters, e1 would have 100, and e9
  // would have 10 to the power of 10.
  for (int i = 1; i < 10; ++i) {
    bomb += "<!ENTITY e" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) bomb += "&e" + std::to_string(i - 1) + ";";
    bomb += "\">";
  }
  bomb += "]><a>&e9;</a>";
  EXPECT_FALSE(XmlParser(bomb).parse());
}

}  // namespace
