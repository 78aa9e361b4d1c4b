// What the NonRealTimeMeta editor writes reads back the same: each accepted edit is flushed, read
// by an independent namespace-aware reader (expat) and by the library, and flushed again byte for
// byte the same; each refused edit leaves the document as it was.
#include <gtest/gtest.h>

#include <expat.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ImporterTestSupport.h"
#include "RecordingHandler.h"
#include "arvo/importer/LtcChangeTable.h"
#include "arvo/importer/xml/NonRealtimeXMLEditor.h"

namespace {

// ---- The independent reader's view ----

// A node as expat reports it: elements by namespace and local name ("urn:x|Duration"), text with
// its CDATA sections joined in, comments, instructions.
struct Judged {
  // The kind decides which of the fields below are filled; the rest stay empty.
  enum Kind { elementNode, textNode, commentNode, instructionNode } kind = elementNode;
  std::string name;  // element: "namespace|local" or local; instruction: target
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;  // text, comment, instruction data
  // A vector of the type still being defined, which std::vector allows since C++17.
  std::vector<Judged> children;
};

// After an error, document holds what had been read up to that point, so error has to be checked
// first.
struct Reading {
  std::string error;  // empty when expat took the whole document
  std::string doctype;
  Judged document;
};

// Builds the tree from expat's callbacks. open_ is the stack of elements not yet closed: start
// pushes, end pops, and everything else is added to the top one.
class ExpatReader {
 public:
  static Reading read(const std::string& text) {
    ExpatReader reader;
    // With this parser a name in a namespace arrives as the namespace, '|' and the local name.
    // Prefixes are lost and xmlns declarations are not reported as attributes, so two documents
    // that differ just in prefixes read alike.
    XML_Parser parser = XML_ParserCreateNS(nullptr, '|');
    XML_SetUserData(parser, &reader);
    XML_SetElementHandler(parser, start, end);
    XML_SetCharacterDataHandler(parser, characters);
    XML_SetCommentHandler(parser, comment);
    XML_SetProcessingInstructionHandler(parser, instruction);
    XML_SetStartDoctypeDeclHandler(parser, doctype);
    // The whole text goes in as the final piece, so an element left open at its end is reported as
    // an error.
    if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) != XML_STATUS_OK) {
      reader.reading_.error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                              std::to_string(XML_GetCurrentLineNumber(parser));
    }
    XML_ParserFree(parser);
    return std::move(reader.reading_);
  }

 private:
  // The document itself is the bottom of the stack, which gives comments and instructions outside
  // the root a parent.
  ExpatReader() { open_.push_back(&reading_.document); }

  static ExpatReader& of(void* data) { return *static_cast<ExpatReader*>(data); }
  // Adding to the innermost open element may move its earlier children in memory, but those are
  // closed by now. The elements on the stack sit in lists that do not grow while a child is open,
  // so the pointers in open_ stay good.
  Judged& add(Judged node) {
    open_.back()->children.push_back(std::move(node));
    return open_.back()->children.back();
  }

  static void start(void* data, const XML_Char* name, const XML_Char** attributes) {
    Judged node;
    node.name = name;
    // expat passes names and values by turns in one array that ends with a null pointer.
    for (const XML_Char** a = attributes; *a != nullptr; a += 2) node.attributes.emplace_back(a[0], a[1]);
    ExpatReader& reader = of(data);
    reader.open_.push_back(&reader.add(std::move(node)));
  }
  static void end(void* data, const XML_Char*) { of(data).open_.pop_back(); }
  static void characters(void* data, const XML_Char* text, int size) {
    ExpatReader& reader = of(data);
    auto& siblings = reader.open_.back()->children;
    // expat may hand over one text in several pieces, and CDATA comes through the same callback.
    // Pieces are joined until another node comes between: "x", a comment and "y" give two text
    // nodes.
    if (siblings.empty() || siblings.back().kind != Judged::textNode)
      reader.add(Judged{Judged::textNode, {}, {}, {}, {}});
    siblings.back().text.append(text, static_cast<std::size_t>(size));
  }
  static void comment(void* data, const XML_Char* text) { of(data).add(Judged{Judged::commentNode, {}, {}, text, {}}); }
  static void instruction(void* data, const XML_Char* target, const XML_Char* text) {
    of(data).add(Judged{Judged::instructionNode, target, {}, text, {}});
  }
  static void doctype(void* data, const XML_Char* name, const XML_Char*, const XML_Char*, int) {
    // Just the name is kept, and outside the tree, so a comparison does not see where the DOCTYPE
    // stood.
    of(data).reading_.doctype = name;
  }

  Reading reading_;
  std::vector<Judged*> open_;
};

// The four characters XML counts as white space. An empty text is blank as well.
bool isBlank(const std::string& text) { return text.find_first_not_of(" \t\n\r") == std::string::npos; }

// The node as text, without layout: blank text beside child elements of an element that holds no
// other text.
std::string canonical(const Judged& node) {
  switch (node.kind) {
    case Judged::textNode: return "[" + node.text + "]";
    case Judged::commentNode: return "<!--" + node.text + "-->";
    case Judged::instructionNode: return "<?" + node.name + " " + node.text + "?>";
    case Judged::elementNode: break;
  }
  // The whole list is looked at first, since text after the last child element can decide whether
  // blanks before it are layout.
  bool elements = false, otherText = false;
  for (const Judged& child : node.children) {
    elements = elements || child.kind == Judged::elementNode;
    otherText = otherText || (child.kind == Judged::textNode && !isBlank(child.text));
  }
  std::string out = "<" + node.name;
  // Attributes stay in the order reported, so a writer that reordered them would fail the
  // comparison.
  for (const auto& [name, value] : node.attributes) out += " " + name + "=" + value;
  out += ">";
  for (const Judged& child : node.children) {
    // Drops the blanks between the elements of <K> <L/> </K>, but keeps them in <F>a<G/>
    // <H/>b</F>, where "a" and "b" make it mixed text, and in <B> </B>, which has no child
    // element.
    if (child.kind == Judged::textNode && elements && !otherText) continue;
    out += canonical(child);
  }
  return out + "</>";
}

std::string canonical(const Reading& reading) { return reading.doctype + canonical(reading.document); }

// The first element on a path of local names below the document.
const Judged* elementAt(const Judged& document, const std::string& path) {
  const Judged* node = &document;
  std::size_t from = 0;
  // The last name on the path ends at path.size(), which sets from one past it and ends the loop.
  // For "A/B", from goes 0, 2, 4.
  while (node != nullptr && from <= path.size()) {
    const std::size_t slash = std::min(path.find('/', from), path.size());
    const std::string local = path.substr(from, slash - from);
    const Judged* found = nullptr;
    for (const Judged& child : node->children) {
      if (child.kind != Judged::elementNode) continue;
      // Cuts the namespace off at the last '|', so "urn:x|Duration" matches "Duration". The first
      // match on each level is followed, with no return to a later sibling if the rest of the path
      // is not below it.
      const std::size_t bar = child.name.rfind('|');
      if (child.name.substr(bar == std::string::npos ? 0 : bar + 1) == local) {
        found = &child;
        break;
      }
    }
    node = found;
    from = slash + 1;
  }
  return node;
}

// An element's whole text (its text children joined), or one attribute's value ("(missing)").
std::string judgedValue(const Reading& reading, const std::string& path, const std::string& attribute) {
  const Judged* element = elementAt(reading.document, path);
  if (element == nullptr) return "(missing)";
  // An empty attribute name asks for the text. Just the element's own text counts:
  // <Description>old<b/>x</Description> gives "oldx".
  if (attribute.empty()) {
    std::string text;
    for (const Judged& child : element->children) {
      if (child.kind == Judged::textNode) text += child.text;
    }
    return text;
  }
  for (const auto& [name, value] : element->attributes) {
    // Names are compared as expat reports them, so an attribute in a namespace is asked for as
    // "urn:L|note".
    if (name == attribute) return value;
  }
  return "(missing)";
}

// ---- The library's side ----

using importertest::load;
using importertest::printed;

// The document read by both readers and printed again by the library: byte for byte the same.
Reading expectReadsBack(const std::string& once) {
  // Two checks in one: expat must accept the text, and the library must load it and print the same
  // bytes. The text passed in therefore has to be the editor's own output, since a source laid out
  // by hand need not print back the same.
  Reading judged = ExpatReader::read(once);
  EXPECT_EQ(judged.error, "") << once;
  NonRealtimeXMLEditor again;
  EXPECT_TRUE(load(again, once)) << once;
  EXPECT_EQ(printed(again), once);
  return judged;
}

KvPropertyMap mapOf(std::initializer_list<std::pair<std::wstring, std::string>> entries) {
  KvPropertyMap map;
  for (const auto& [key, value] : entries) map.emplace(key, value);
  return map;
}

// The tests rely on details here. lib and same stand for one namespace, lib:note is already on
// LtcChangeTable, and Description and Alias hold blanks that must survive. VideoLayout gives
// setFlip an element to change.
const char* kSource =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- before the root -->\n"
    "<!DOCTYPE NonRealTimeMeta>\n"
    "<?app setting=\"1\"?>\n"
    "<NonRealTimeMeta xmlns=\"urn:x\" xmlns:lib=\"urn:L\" xmlns:same=\"urn:L\" lastUpdate=\"old\">\n"
    "  <!-- inside -->\n"
    "  <TargetMaterial umidRef=\"U0\"/>\n"
    "  <Duration value=\"10\"/>\n"
    "  <LtcChangeTable tcFps=\"25\" halfStep=\"false\" lib:note=\"n\">\n"
    "    <LtcChange frameCount=\"0\" value=\"00000000\" status=\"increment\"/>\n"
    "    <LtcChange frameCount=\"9\" value=\"09000000\" status=\"end\"/>\n"
    "  </LtcChangeTable>\n"
    "  <CreationDate value=\"2024\"/>\n"
    "  <Title usAscii=\"t\"><lib:Alias>  <![CDATA[a <b>]]>  </lib:Alias></Title>\n"
    "  <Description>  </Description>\n"
    "  <Note>one <b>two</b> <i>three</i><?mark x?> four</Note>\n"
    "  <VideoFormat><VideoFrame formatFps=\"25p\"/><VideoLayout flip=\"none\"/></VideoFormat>\n"
    "  <AcquisitionRecord><Group name=\"g\"/></AcquisitionRecord>\n"
    "</NonRealTimeMeta>\n"
    "<!-- after the root -->\n";

// This one code stands for each refusal that must leave the document unchanged, whether the cause
// is a character, a name, a number or the depth.
constexpr std::uint32_t kRefused = kNrtCharacterNotAllowed;

}  // namespace

// Loaded and flushed unchanged, documents keep what an independent reader finds in them: blank
// texts, CDATA with the blanks around it, mixed text with blank text between its elements,
// comments, instructions and the DOCTYPE where they were.
TEST(NrtEditorRoundTrip, LoadAndFlushKeepTheDocument) {
  // Between them the sources hold blank and tab texts, CDATA beside blanks, text split by comments
  // and instructions, line ends with carriage returns, and blanks given as character references.
  const std::string sources[] = {
      kSource,
      "<A>\n  head <B k='1'>in<I/>tail</B>\n  <![CDATA[<raw>]]>\n  <E/>\n  end\n</A>",
      "<A><B> </B><C>\t</C><D><![CDATA[ x ]]></D><E> <![CDATA[y]]> </E><F>a<G/> <H/>b</F><K> <L/> </K></A>",
      "<A><M>x<!--c-->y</M><N> <?p q?> </N><O><!--only--></O><P>\r\n\r</P></A>",
      "<?xml version=\"1.0\"?><!DOCTYPE A SYSTEM \"a.dtd\"><A x=\"w&lt;?\">&#32;<B/>&#9;</A>",
  };
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    NonRealtimeXMLEditor editor;
    ASSERT_TRUE(load(editor, source));
    const Reading before = ExpatReader::read(source);
    ASSERT_EQ(before.error, "");
    const Reading after = expectReadsBack(printed(editor));
    // Compared through expat's reading and not as bytes, because the first flush may lay the
    // document out in another way.
    EXPECT_EQ(canonical(after), canonical(before));
  }
  // What the getters read of blank and CDATA texts.
  NonRealtimeXMLEditor editor;
  ASSERT_TRUE(load(editor, kSource));
  EXPECT_EQ(editor.description(), "  ");
  EXPECT_EQ(editor.unicodeTitle(), "  a <b>  ");
}

TEST(NrtEditorRoundTrip, EditsReadBackOrChangeNothing) {
  // Refused rows leave the last three members empty, because there is no written value to look up
  // for them.
  struct Row {
    const char* what;
    std::function<std::uint32_t(NonRealtimeXMLEditor&)> edit;
    std::uint32_t result;
    // Where an accepted edit shows to the independent reader: element path, attribute ("" for the
    // element's text) and value.
    std::string path = {}, attribute = {}, value = {};
  };
  std::deque<Change> whenRows = {Change(0, "a", "increment"), Change(9, "b", "end")};
  std::deque<Change> badWhenRows = {Change(0, "a", "increment")};
  KvPropertyMap badWhen = Change::construct_map(badWhenRows, L"", L"BodyUmidWhenChange");
  {
    // A frame count the reader does not read as a number.
    auto rows = badWhen.find(L"BodyUmidWhenChange")->second.GetValue<std::vector<KvPropertyMap>>();
    // The old entry is removed first, since emplace does not overwrite an existing key. The same
    // goes for the changed list of rows put back below.
    rows[0].erase(L"frameCount");
    rows[0].emplace(L"frameCount", std::string("x"));
    badWhen.erase(L"BodyUmidWhenChange");
    badWhen.emplace(L"BodyUmidWhenChange", rows);
  }
  // Wraps the map in itself 200 times, one element level each, to go past the depth that can be
  // read back.
  KvPropertyMap deep = mapOf({{L"leaf", "v"}});
  for (int i = 0; i < 200; ++i) {
    KvPropertyMap outer;
    outer.emplace(L"Level", deep);
    deep = std::move(outer);
  }
  KvPropertyMap badPacket;
  // "Spot" with a capital is not a known status. The reader refuses such a packet, so the editor
  // must not write one.
  badPacket.emplace(L"KlvPacket", std::vector<KvPropertyMap>{mapOf({{L"key", "060E2B34010101050301020A02000000"},
                                                                    {L"frameCount", "1"},
                                                                    {L"lengthValue", "0141"},
                                                                    {L"status", "Spot"}})});
  // Half of a surrogate pair is not a character by itself and has no valid UTF-8 form.
  const std::wstring surrogate(1, static_cast<wchar_t>(0xD800));
  // Needs a wchar_t wider than 16 bits to hold this value.
  const std::wstring beyond(1, static_cast<wchar_t>(0x110000));
  const auto ltc = [](KvPropertyMap map) {
    // The map is captured by value, because the temporary from mapOf is gone by the time the edit
    // runs.
    return [map](NonRealtimeXMLEditor& e) { return e.setLtcChangeTable(map); };
  };

  // In the maps, a string becomes an attribute and a list of maps becomes child elements. Some
  // edits refer to the locals above, so those must outlive this table.
  const std::vector<Row> rows = {
      // Blank texts are kept, as an element's whole text or as an attribute.
      {"blank description", [](auto& e) { return e.setDescription("   "); }, 0, "NonRealTimeMeta/Description", "",
       "   "},
      {"line feed description", [](auto& e) { return e.setDescription("\n"); }, 0, "NonRealTimeMeta/Description", "",
       "\n"},
      {"blanks of every kind", [](auto& e) { return e.setDescription(" \t\r\n"); }, 0, "NonRealTimeMeta/Description",
       "", " \t\r\n"},
      {"empty description", [](auto& e) { return e.setDescription(""); }, 0, "NonRealTimeMeta/Description", "", ""},
      {"blank title", [](auto& e) { return e.setUnicodeTitle("   "); }, 0, "NonRealTimeMeta/Title/Alias", "", "   "},
      {"line feed title", [](auto& e) { return e.setUnicodeTitle("\n"); }, 0, "NonRealTimeMeta/Title/Alias", "", "\n"},
      {"blank creator", [](auto& e) { return e.setCreator("  "); }, 0, "NonRealTimeMeta/Creator", "name", "  "},
      {"blank last update", [](auto& e) { return e.setLastUpdate(" "); }, 0, "NonRealTimeMeta", "lastUpdate", " "},
      {"duration", [](auto& e) { return e.setDuration("22"); }, 0, "NonRealTimeMeta/Duration", "value", "22"},
      {"flip", [](auto& e) { return e.setFlip("vertical"); }, 0, "NonRealTimeMeta/VideoFormat/VideoLayout", "flip",
       "vertical"},
      {"essence mark", [](auto& e) { return e.setEssenceMark(3, "m"); }, 0, "NonRealTimeMeta/KlvPacketTable/KlvPacket",
       "frameCount", "3"},
      {"LTC frame rate", ltc(mapOf({{L"tcFps", "30"}})), 0, "NonRealTimeMeta/LtcChangeTable", "tcFps", "30"},
      {"declared prefix", ltc(mapOf({{L"lib:note", "y"}})), 0, "NonRealTimeMeta/LtcChangeTable", "urn:L|note", "y"},
      {"body UMID table",
       [&](auto& e) {
         return e.resetBodyUmidWhenChangeTable(Change::construct_map(whenRows, L"", L"BodyUmidWhenChange"));
       },
       0, "NonRealTimeMeta/BodyUmidWhenChangeTable/BodyUmidWhenChange", "value", "a"},
      {"acquisition table",
       [](auto& e) {
         return e.resetAcquisitionRecordChangeTable({{"Iris", {{4, "s"}}}});
       },
       0, "NonRealTimeMeta/AcquisitionRecord/ChangeTable/Event", "frameCount", "4"},

      // Refused: what the reader would refuse, or namespace-aware readers, is not written.
      {"key with a lone surrogate", ltc(mapOf({{surrogate, "v"}})), kRefused},
      {"key beyond U+10FFFF", ltc(mapOf({{L"a" + beyond, "v"}})), kRefused},
      {"empty key", ltc(mapOf({{L"", "v"}})), kRefused},
      {"LTC frame rate that is no number", ltc(mapOf({{L"tcFps", "plain"}})), kRefused},
      {"undeclared prefix", ltc(mapOf({{L"p:q", "v"}})), kRefused},
      {"two colons", ltc(mapOf({{L"a:b:c", "v"}})), kRefused},
      {"empty prefix", ltc(mapOf({{L":a", "v"}})), kRefused},
      {"empty local name", ltc(mapOf({{L"lib:", "v"}})), kRefused},
      {"namespace declaration", ltc(mapOf({{L"xmlns:p", "urn:p"}})), kRefused},
      {"default namespace", ltc(mapOf({{L"xmlns", "urn:p"}})), kRefused},
      {"same namespace and name as lib:note", ltc(mapOf({{L"same:note", "v"}})), kRefused},
      {"elements nested beyond the readers' limit", ltc(deep), kRefused},
      {"undeclared prefix of an element",
       [](auto& e) {
         KvPropertyMap map;
         // A list of maps, so the undeclared prefix is on an element here; the "p:q" row above has
         // it on an attribute.
         map.emplace(L"p:Row", std::vector<KvPropertyMap>{mapOf({{L"a", "1"}})});
         return e.setLtcChangeTable(map);
       },
       kRefused},
      {"change row frame that is no number", [&](auto& e) { return e.resetBodyUmidWhenChangeTable(badWhen); },
       kRefused},
      {"acquisition frame beyond 32 bits",
       [](auto& e) {
         // Above 4294967295, the largest frame count that fits 32 bits.
         return e.resetAcquisitionRecordChangeTable({{"Iris", {{5000000000LL, "s"}}}});
       },
       kRefused},
      {"packet row the reader refuses", [&](auto& e) { return e.addKlvPacketTable(badPacket); }, kRefused},
      {"control character", [](auto& e) { return e.setDescription("a\x01"); }, kRefused},
      {"no element to set",
       [](auto& e) {
         // Takes away the element setFlip would change. This row therefore alters the document
         // itself, although the edit that follows writes nothing.
         e.removeNode("NonRealTimeMeta/VideoFormat");
         return e.setFlip("vertical");
       },
       kNrtNotWritten},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row gets a fresh editor, so no edit can lean on an earlier one.
    NonRealtimeXMLEditor editor;
    ASSERT_TRUE(load(editor, kSource));
    // Taken from the editor and not from kSource, so that layout differences of the first flush do
    // not count as changes.
    const std::string before = printed(editor);
    const std::uint32_t result = row.edit(editor);
    EXPECT_EQ(result, row.result);
    if (row.result != 0) {
      // kNrtNotWritten is left out of this comparison because its row removes an element on
      // purpose. What remains must still read back.
      if (row.result == kRefused) {
        EXPECT_EQ(printed(editor), before);
      }
      expectReadsBack(printed(editor));
      continue;
    }
    const Reading judged = expectReadsBack(printed(editor));
    // The value is looked up in expat's reading, so a mistake shared by the library's writer and
    // reader would still show.
    EXPECT_EQ(judgedValue(judged, row.path, row.attribute), row.value);
    EXPECT_EQ(judged.doctype, "NonRealTimeMeta");
  }
}

// Documents other than the editor's own kind: another root gets no second one; a document the
// load check refuses is not opened; a lib:Alias made where no element declares lib declares it.
TEST(NrtEditorRoundTrip, OtherDocuments) {
  {
    NonRealtimeXMLEditor editor;
    ASSERT_TRUE(load(editor, "<Other><Duration value=\"1\"/></Other>"));
    const std::string before = printed(editor);
    // These setters look for their place below NonRealTimeMeta. With another root they report that
    // nothing was written, even though a Duration element is there.
    EXPECT_EQ(editor.setDuration("22"), kNrtNotWritten);
    EXPECT_EQ(editor.setUnicodeTitle("u"), kNrtNotWritten);
    EXPECT_EQ(editor.setLtcChangeTable(mapOf({{L"tcFps", "25"}})), kNrtNotWritten);
    EXPECT_EQ(editor.setRecordingMode("a", "b"), kNrtNotWritten);
    // The refused calls must not leave the editor believing that a node was added.
    EXPECT_FALSE(editor.nodeAdded());
    EXPECT_EQ(printed(editor), before);
    expectReadsBack(before);
  }
  {
    // "<" inside an attribute value is not well-formed: refused at the load, where it stands.
    NonRealtimeXMLEditor editor;
    std::istringstream in("<NonRealTimeMeta x=\"w<?&#x1;\"/>");
    RecordingHandler handler;
    EXPECT_FALSE(editor.openStream(in, &handler));
    // Ends the test unless there is exactly one report, since reports[0] is read next.
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].what, "not well-formed XML");
    // The report points at the "<" itself, past the "w" before it, and not at the bad character
    // reference that follows.
    EXPECT_EQ(handler.reports[0].where.substr(0, 3), "<?&");
  }
  {
    NonRealtimeXMLEditor editor;
    // The same character written as an entity is well-formed. It must be escaped again on output,
    // or expat would refuse the result.
    ASSERT_TRUE(load(editor, "<NonRealTimeMeta x=\"w&lt;?\"/>"));
    EXPECT_EQ(editor.setDuration("22"), 0u);
    const Reading judged = expectReadsBack(printed(editor));
    EXPECT_EQ(judgedValue(judged, "NonRealTimeMeta", "x"), "w<?");
    EXPECT_EQ(judgedValue(judged, "NonRealTimeMeta/Duration", "value"), "22");
  }
  {
    NonRealtimeXMLEditor editor;
    ASSERT_TRUE(load(editor, "<NonRealTimeMeta><Title usAscii=\"a\"/></NonRealTimeMeta>"));
    EXPECT_EQ(editor.setUnicodeTitle("u"), 0u);
    const Reading judged = expectReadsBack(printed(editor));
    // elementAt ignores namespaces, so the element is found first and its full name is checked
    // after that.
    const Judged* alias = elementAt(judged.document, "NonRealTimeMeta/Title/Alias");
    ASSERT_NE(alias, nullptr);
    // The namespace before '|' shows that the written prefix was declared; with an undeclared
    // prefix expat would have reported an error.
    EXPECT_EQ(alias->name, "urn:schemas-opticalCartridge:lib:ver.2.00|Alias");
    EXPECT_EQ(editor.unicodeTitle(), "u");
  }
  {
    // Blank mixed text beside elements is written so that it is read as text, not as layout.
    NonRealtimeXMLEditor editor;
    ASSERT_TRUE(load(editor, "<NonRealTimeMeta><Description>old<b/>x</Description></NonRealTimeMeta>"));
    // The new text replaces both "old" and "x", while the child element b stays, as the checks
    // below show.
    EXPECT_EQ(editor.setDescription("  "), 0u);
    const Reading judged = expectReadsBack(printed(editor));
    // The text is joined from all text children, so this holds wherever the blanks stand relative
    // to b.
    EXPECT_EQ(judgedValue(judged, "NonRealTimeMeta/Description", ""), "  ");
    EXPECT_NE(elementAt(judged.document, "NonRealTimeMeta/Description/b"), nullptr);
  }
  {
    // A frame rate that is no number, written by an older writer: the reload answers false.
    NonRealtimeXMLEditor editor;
    std::istringstream in("<NonRealTimeMeta><LtcChangeTable tcFps=\"plain\"/></NonRealTimeMeta>");
    RecordingHandler handler;
    // The load refuses the same value that setLtcChangeTable refuses above. If the edit wrote it,
    // the result could not be opened again.
    EXPECT_FALSE(editor.openStream(in, &handler));
    EXPECT_EQ(handler.reports.size(), 1u);
  }
}
