// The NonRealTimeMeta editor: template, setters, node order, marks, change tables and range cut.
// Every document an editor writes is read back by NonRealtimeXMLReader.
#include <gtest/gtest.h>

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ImporterTestSupport.h"
#include "RecordingHandler.h"
#include "arvo/importer/KLVPacketTable.h"
#include "arvo/importer/xml/NonRealtimeXMLEditor.h"

namespace tag = arvo::metadata::nrt::tag;
namespace status = arvo::metadata::nrt::material;

namespace {

// Input shared by most of the tests, and its numbers fit together: Duration 400 matches an LTC end
// row at 399, halfStep is on, and the two packets load as the marks "_IN-001" at frame 4 and "A"
// at frame 12. KlvPacketTable stands behind VideoFormat, and Creator and Title carry extra
// attributes, so tests can see what a setter moves or loses. Changing a value here breaks
// expectations far below.
const char* kDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<NonRealTimeMeta xmlns=\"urn:x\" xmlns:lib=\"urn:y\" lastUpdate=\"old\">\n"
    "  <TargetMaterial umidRef=\"U0\" status=\"OK\"/>\n"
    "  <Duration value=\"400\"/>\n"
    "  <LtcChangeTable tcFps=\"30\" halfStep=\"true\">\n"
    "    <LtcChange frameCount=\"0\" value=\"42000100\" status=\"increment\"/>\n"
    "    <LtcChange frameCount=\"399\" value=\"43800600\" status=\"end\"/>\n"
    "  </LtcChangeTable>\n"
    "  <CreationDate value=\"2014\"/>\n"
    "  <LastUpdate value=\"old\"/>\n"
    "  <KeyFrame frameCount=\"40\"/>\n"
    "  <Creator name=\"me\" role=\"camera\"/>\n"
    "  <Title usAscii=\"ascii\" note=\"n\"><lib:Alias xml:lang=\"ja\">unicode</lib:Alias></Title>\n"
    "  <Description>about</Description>\n"
    "  <RecordingMode type=\"normal\" cacheRec=\"false\"/>\n"
    "  <VideoFormat><VideoFrame videoCodec=\"AVC\" formatFps=\"59.94p\"/>"
    "<VideoLayout aspectRatio=\"16:9\" flip=\"none\"/></VideoFormat>\n"
    "  <KlvPacketTable>\n"
    "    <KlvPacket key=\"060E2B34010101050301020A02000000\" frameCount=\"4\" lengthValue=\"075F494E2D303031\" "
    "status=\"spot\"/>\n"
    "    <KlvPacket key=\"060E2B34010101050301020A02000000\" frameCount=\"12\" lengthValue=\"0141\" status=\"spot\"/>\n"
    "  </KlvPacketTable>\n"
    "  <BodyUmidBasicChangeTable><BodyUmidBasicChange frameCount=\"0\" value=\"b\" "
    "status=\"s\"/></BodyUmidBasicChangeTable>\n"
    "  <BodyUmidWhoChangeTable><BodyUmidWhoChange frameCount=\"0\" value=\"w\" "
    "status=\"s\"/></BodyUmidWhoChangeTable>\n"
    "  <AcquisitionRecord><Group name=\"g\"/><ChangeTable name=\"Shutter\">"
    "<Event frameCount=\"7\" status=\"s1\"/><Event frameCount=\"12\" status=\"s2\"/>"
    "<Event frameCount=\"30\" status=\"s3\"/></ChangeTable></AcquisitionRecord>\n"
    "</NonRealTimeMeta>\n";

using importertest::load;
using importertest::printed;

// Names of the root's child elements in document order.
std::vector<std::string> rootChildren(const ArvoXMLEditor& editor) {
  std::vector<std::string> names;
  // The root is used without a null check, so the editor must already hold a document with a
  // NonRealTimeMeta root.
  const auto* root = editor.document()->node(tag::root);
  for (const auto* child = root->first_node(); child != nullptr; child = child->next_sibling()) {
    // The name is copied by its size, because rapidxml does not promise zero-terminated names in
    // every parse mode.
    names.emplace_back(child->name(), child->name_size());
  }
  return names;
}

// Attribute names of the element at path, in order.
std::vector<std::string> attributeNames(const ArvoXMLEditor& editor, const std::string& path) {
  std::vector<std::string> names;
  const auto* element = editor.document()->node(path);
  // A missing element gives an empty list, the same as an element without attributes. A test that
  // must tell the two apart has to look up the node as well.
  if (element == nullptr) return names;
  for (const auto* a = element->first_attribute(); a != nullptr; a = a->next_attribute()) {
    names.emplace_back(a->name(), a->name_size());
  }
  return names;
}

// The value of "element/path@name", or "(missing)".
std::string attr(const ArvoXMLEditor& editor, const std::string& path) {
  const auto* a = editor.document()->attribute(path);
  // The marker text keeps an absent attribute apart from one that is present with an empty value.
  return a == nullptr ? "(missing)" : std::string(a->value(), a->value_size());
}

// The document the editor writes, loaded by a fresh reader.
void reread(NonRealtimeXMLEditor& editor, NonRealtimeXMLReader& reader) { ASSERT_TRUE(load(reader, printed(editor))); }

using Marks = EssenceMarkMap;

std::vector<std::pair<long long, std::string>> framesAndNames(const Marks& marks) {
  std::vector<std::pair<long long, std::string>> out;
  // Takes the frame from the map key, not from mark.frame. Several marks may share a key, and the
  // list then shows them in map order, which the half-step rows depend on.
  for (const auto& [frame, mark] : marks) out.emplace_back(frame, mark.name);
  return out;
}

}  // namespace

// Pins the template byte for byte. The first argument of create ends up in TargetMaterial and the
// second in CreationDate, while Duration and LtcChangeTable start without values.
TEST(NonRealtimeXMLEditor, CreateWritesTheTemplate) {
  EXPECT_EQ(NonRealtimeXMLEditor::kTemplateSize, 342u);
  NonRealtimeXMLEditor editor;
  ASSERT_TRUE(editor.create("060A2B340101", "2024-01-02T03:04:05+00:00"));
  // The template's Duration has no value, and -1 is how the editor reports that no frame count is
  // known.
  EXPECT_EQ(editor.frameCount(), -1);
  EXPECT_FALSE(editor.ltcChangeTable());
  EXPECT_EQ(printed(editor),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<NonRealTimeMeta lastUpdate=\"\" xmlns=\"urn:schemas-opticalCartridge:nonRealTimeMeta:ver.2.00\" "
            "xmlns:lib=\"urn:schemas-opticalCartridge:lib:ver.2.00\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
            "  <TargetMaterial umidRef=\"060A2B340101\"/>\n"
            "  <Duration/>\n"
            "  <LtcChangeTable/>\n"
            "  <CreationDate value=\"2024-01-02T03:04:05+00:00\"/>\n"
            "</NonRealTimeMeta>\n\n");
  EXPECT_EQ(editor.errorHandler(), nullptr);
}

// Starts from the bare template, so the setters must create what they need. The checks first look
// at the tree in memory, then at what a reader gets from the written text.
TEST(NonRealtimeXMLEditor, SettersOnACreatedDocument) {
  NonRealtimeXMLEditor editor;
  ASSERT_TRUE(editor.create("U1", "D1"));
  editor.setLastUpdate("L1");  // the template has no LastUpdate element
  editor.setStatus(status::keep);
  editor.setDuration("250");
  // The calls run RecordingMode, KeyFrame, Title, Creator, Description. The order expected at the
  // end differs from this, so it can only come from the sorting in flush and not from the order of
  // the calls.
  editor.setRecordingMode("normal", "true");
  editor.setKeyFrame(0);
  editor.setFlip("vertical");  // no VideoLayout: nothing
  // RecordingMode and KeyFrame have been created by now and the flag is still false. It therefore
  // does not mean that some element was added; the title setter below is what raises it.
  EXPECT_FALSE(editor.nodeAdded());
  editor.setUnicodeTitle("\xE6\x97\xA5\xE6\x9C\xAC");
  EXPECT_TRUE(editor.nodeAdded());
  editor.setCreator("me");
  // Markup characters go in raw here. The reader must return the same text, which proves that they
  // are escaped on writing and restored on loading.
  editor.setDescription("a & b < c");
  // The frame count follows setDuration at once, without writing and loading the document.
  EXPECT_EQ(editor.frameCount(), 250);
  // setLastUpdate does not create the element, yet the reader below still returns "L1", so the
  // value is kept elsewhere in the document.
  EXPECT_EQ(editor.document()->node(tag::lastUpdate), nullptr);
  EXPECT_EQ(editor.document()->node(tag::videoLayout), nullptr);
  EXPECT_EQ(attributeNames(editor, "NonRealTimeMeta/RecordingMode"), (std::vector<std::string>{"type", "cacheRec"}));

  NonRealtimeXMLReader reader;
  reread(editor, reader);
  // Writing the document clears the flag that setUnicodeTitle raised.
  EXPECT_FALSE(editor.nodeAdded());
  EXPECT_EQ(reader.lastUpdate(), "L1");
  EXPECT_EQ(reader.umidRef(), "U1");
  EXPECT_EQ(reader.creationDate(), "D1");
  EXPECT_EQ(reader.status(), status::keep);
  EXPECT_EQ(reader.duration(), "250");
  EXPECT_EQ(reader.recordingMode(), std::make_pair(std::string("normal"), std::string("true")));
  // Starts at 99 so that a reader that leaves the variable alone cannot pass for one that read key
  // frame 0.
  unsigned int key = 99;
  EXPECT_TRUE(reader.keyFrame(key));
  EXPECT_EQ(key, 0u);
  EXPECT_EQ(reader.asciiTitle(), "");
  // Setting just the Unicode title also creates the usAscii attribute with an empty value. The
  // getter above returns an empty text either way, so the attribute is looked up directly.
  EXPECT_NE(reader.document()->attribute(tag::asciiTitle + "@usAscii"), nullptr);
  EXPECT_EQ(reader.unicodeTitle(), "\xE6\x97\xA5\xE6\x9C\xAC");
  EXPECT_EQ(reader.creator(), "me");
  EXPECT_EQ(reader.description(), "a & b < c");
  // flush moved the added elements behind the others: Creator, Title, Description, RecordingMode.
  EXPECT_EQ(rootChildren(reader),
            (std::vector<std::string>{"TargetMaterial", "Duration", "LtcChangeTable", "CreationDate", "KeyFrame",
                                      "Creator", "Title", "Description", "RecordingMode"}));
}

// The counterpart of the test above: each element exists already, so a setter has to overwrite the
// value and leave position, neighbours and other attributes alone.
TEST(NonRealtimeXMLEditor, SettersReplaceInPlace) {
  NonRealtimeXMLEditor editor;
  ASSERT_TRUE(load(editor, kDocument));
  const auto before = rootChildren(editor);
  // Two rounds, because an attribute that is appended instead of replaced shows up as a doubled
  // name. The reader must then see the values of the second round, such as "v1".
  for (int round = 0; round < 2; ++round) {
    const std::string v = "v" + std::to_string(round);
    editor.setUmid(v);
    editor.setCreationDate(v);
    editor.setLastUpdate(v);
    editor.setRecordingMode(v + "t", v + "c");
    editor.setStatus(status::ng);
    editor.setDuration("123");
    editor.setAsciiTitle(v);
    editor.setUnicodeTitle(v + "u");
    editor.setCreator(v);
    editor.setDescription(v);
    editor.setKeyFrame(7);
    editor.setFlip(v);
  }
  // Nothing had to be created, so the flag stays down even though the title and creator setters
  // ran.
  EXPECT_FALSE(editor.nodeAdded());
  EXPECT_EQ(rootChildren(editor), before);  // nothing added, nothing moved
  EXPECT_EQ(attributeNames(editor, tag::targetMaterial), (std::vector<std::string>{"umidRef", "status"}));
  // role, and note on the title, are attributes no setter touches. They must survive in their old
  // places.
  EXPECT_EQ(attributeNames(editor, tag::creator), (std::vector<std::string>{"name", "role"}));
  EXPECT_EQ(attributeNames(editor, tag::asciiTitle), (std::vector<std::string>{"usAscii", "note"}));
  EXPECT_EQ(attributeNames(editor, "NonRealTimeMeta/RecordingMode"), (std::vector<std::string>{"type", "cacheRec"}));
  NonRealtimeXMLReader reader;
  reread(editor, reader);
  EXPECT_EQ(reader.umidRef(), "v1");
  EXPECT_EQ(reader.lastUpdate(), "v1");
  // This document has a LastUpdate element, so here the value is written to that element, unlike
  // in the created document above.
  EXPECT_EQ(attr(reader, tag::lastUpdate + "@value"), "v1");
  EXPECT_EQ(reader.recordingMode(), std::make_pair(std::string("v1t"), std::string("v1c")));
  EXPECT_EQ(reader.status(), status::ng);
  EXPECT_EQ(reader.frameCount(), 123);
  EXPECT_EQ(reader.unicodeTitle(), "v1u");
  EXPECT_EQ(attr(reader, tag::videoLayout + "@flip"), "v1");
  unsigned int key = 0;
  ASSERT_TRUE(reader.keyFrame(key));
  EXPECT_EQ(key, 7u);
}

// Covers removal by out-of-range values, values that cannot be parsed, missing elements, and an
// editor that never got a document.
TEST(NonRealtimeXMLEditor, StatusKeyFrameRemoveNodeAndNoDocument) {
  NonRealtimeXMLEditor editor;
  ASSERT_TRUE(load(editor, kDocument));
  // A value outside the known states removes the attribute instead of writing some text for it.
  editor.setStatus(static_cast<status::status>(3));
  EXPECT_EQ(editor.statusString(false), "");
  // Puts the attribute back first; otherwise the next call would have nothing to remove and the
  // check would prove nothing.
  editor.setStatus(status::ok);
  editor.setStatus(static_cast<status::status>(-1));  // compared unsigned: removes too
  EXPECT_EQ(editor.document()->attribute(tag::targetMaterial + "@status"), nullptr);
  editor.removeKeyFrame();
  unsigned int key = 5;
  EXPECT_FALSE(editor.keyFrame(key));
  // On failure keyFrame must leave the caller's variable untouched, so the 5 has to survive.
  EXPECT_EQ(key, 5u);
  editor.setDuration("not a number");
  EXPECT_EQ(editor.duration(), "not a number");
  // The text is stored as given, but the frame count keeps its last good number, 400. Duration and
  // frame count can therefore disagree after such a call.
  EXPECT_EQ(editor.frameCount(), 400);
  editor.removeNode(tag::targetMaterial);
  editor.setStatus(status::ok);  // no TargetMaterial: nothing
  editor.setUmid("x");
  // Neither setStatus nor setUmid creates TargetMaterial anew; once the element is removed, both
  // calls have no effect on the document.
  EXPECT_EQ(editor.document()->node(tag::targetMaterial), nullptr);

  // The marks are those of the document as loaded, also once their element is removed.
  for (const std::string& path : {tag::klvPacketTable, tag::root}) {
    NonRealtimeXMLEditor marks;
    ASSERT_TRUE(load(marks, kDocument));
    // Removes the element before the first query for marks. If marks were read from the tree on
    // demand, both checks would fail, above all when the root itself is gone.
    marks.removeNode(path);
    EXPECT_EQ(marks.markIn().name, "_IN-001") << path;
    EXPECT_EQ(marks.essenceMarks().size(), 2u) << path;
  }

  NonRealtimeXMLEditor empty;
  empty.setCreator("me");
  empty.setDuration("5");
  empty.removeNode(tag::root);
  // The frame rate is held by the editor and not by the document, so it can be set and read back
  // with nothing loaded.
  empty.setFrameRate(29.97);
  EXPECT_EQ(empty.frameRate(), 29.97);
  EXPECT_EQ(empty.frameCount(), -1);
  EXPECT_FALSE(empty.nodeAdded());
  std::ostringstream out;
  // Without a document flush reports false and must not write even a header to the stream.
  EXPECT_FALSE(empty.flush(out));
  EXPECT_TRUE(out.str().empty());
}

// The elements move whole: their other attributes and children stay with them.
TEST(NonRealtimeXMLEditor, SortNodeMovesElementsWhole) {
  NonRealtimeXMLEditor editor;
  ASSERT_TRUE(load(editor,
                   "<NonRealTimeMeta><Creator name=\"c\" role=\"r\"/><Description>d</Description>"
                   "<Title usAscii=\"\" lib:Alias=\"a\" note=\"n\"><lib:Alias>u</lib:Alias><Extra/></Title>"
                   "<RecordingMode cacheRec=\"true\" extra=\"e\"/><Empty/><Description2/>"
                   "<LtcChangeTable/></NonRealTimeMeta>"));
  // Elements outside the sorted group keep their relative order and come first, followed by
  // Creator, Title, Description and RecordingMode. Description2 stays with the others, so names
  // are compared whole and not by prefix.
  editor.sortNode();
  EXPECT_EQ(rootChildren(editor), (std::vector<std::string>{"Empty", "Description2", "LtcChangeTable", "Creator",
                                                            "Title", "Description", "RecordingMode"}));
  EXPECT_EQ(attributeNames(editor, tag::creator), (std::vector<std::string>{"name", "role"}));
  EXPECT_EQ(attributeNames(editor, tag::asciiTitle), (std::vector<std::string>{"usAscii", "lib:Alias", "note"}));
  EXPECT_NE(editor.document()->node("NonRealTimeMeta/Title/Extra"), nullptr);
  // RecordingMode has no type here, yet it is moved, because its cacheRec holds a value.
  EXPECT_EQ(attributeNames(editor, "NonRealTimeMeta/RecordingMode"), (std::vector<std::string>{"cacheRec", "extra"}));

  // Elements whose values are all empty stay where they are.
  NonRealtimeXMLEditor quiet;
  ASSERT_TRUE(load(quiet, "<NonRealTimeMeta><Creator/><Title usAscii=\"\"/><A/></NonRealTimeMeta>"));
  quiet.sortNode();
  EXPECT_EQ(rootChildren(quiet), (std::vector<std::string>{"Creator", "Title", "A"}));
}

// With half step on, an odd frame moves up to the next even one unless a mark already sits on it.
// The callback tells the caller when the stored frame differs from the requested one.
TEST(NonRealtimeXMLEditor, HalfStepMarksAndCallback) {
  // One case of the table: the marks before the call, the requested frame, the marks expected
  // afterwards, and the expected callback pairs of requested and stored frame.
  struct Row {
    const char* what;
    Marks start;
    unsigned long long frame;
    std::vector<std::pair<long long, std::string>> want;
    std::vector<std::pair<long long, long long>> calls;
  };
  const EssenceMark shot5(EssenceMark::spot, 5, "old");
  // The name makes this a mark in and not a shot mark. It holds frame 5 in place, but the new shot
  // mark must not replace it.
  const EssenceMark in5(EssenceMark::spot, 5, "_IN-001");
  // Frame 5 with no mark becomes 6 and the callback gets (5, 6). In the third row both marks share
  // frame 5, and the new one is listed first although the mark in was there before it.
  const std::vector<Row> rows = {
      {"no mark at 5: stored at 6", {}, 5, {{6, "new"}}, {{5, 6}}},
      {"shot mark at 5: replaced there", {{5, shot5}}, 5, {{5, "new"}}, {}},
      {"mark in at 5: shot mark beside it", {{5, in5}}, 5, {{5, "new"}, {5, "_IN-001"}}, {}},
      {"even frame", {}, 8, {{8, "new"}}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    NonRealtimeXMLEditor editor;
    ASSERT_TRUE(load(editor, kDocument));
    // The odd-frame cases mean nothing unless the loaded table has half step switched on, so the
    // test stops here if it does not.
    ASSERT_TRUE(editor.isHalfStep());
    std::vector<std::pair<long long, long long>> calls;
    editor.onFrameAdjusted = [&](long long requested, long long stored) { calls.emplace_back(requested, stored); };
    // Replaces the marks that came with the document, so frames 4 and 12 do not appear in the
    // expected lists.
    editor.resetEssenceMarks(row.start);
    // A moved frame still counts as success: the result is 0 for frame 5 stored at 6, and the
    // callback is the sign of the change.
    EXPECT_EQ(editor.setEssenceMark(row.frame, "new"), 0u);
    EXPECT_EQ(framesAndNames(editor.essenceMarks()), row.want);
    EXPECT_EQ(calls, row.calls);
    NonRealtimeXMLReader reader;
    reread(editor, reader);
    EXPECT_EQ(framesAndNames(reader.essenceMarks()), row.want);
  }
}

// Valid frames run from 0 to the frame count minus one, tested after the half-step adjustment. A
// refused call must leave marks, document and callback untouched.
TEST(NonRealtimeXMLEditor, OutOfRangeFramesChangeNothing) {
  NonRealtimeXMLEditor editor;
  ASSERT_TRUE(load(editor, kDocument));
  ASSERT_EQ(editor.frameCount(), 400);
  const std::string before = printed(editor);
  const Marks marks = editor.essenceMarks();
  int calls = 0;
  editor.onFrameAdjusted = [&](long long, long long) { ++calls; };
  // 399 is odd: with half step it becomes 400, the frame count.
  EXPECT_EQ(editor.setMarkIn(399), kNrtFrameOutOfRange);
  EXPECT_EQ(editor.setMarkOut(399), kNrtFrameOutOfRange);
  EXPECT_EQ(editor.setEssenceMark(399, "x"), kNrtFrameOutOfRange);
  EXPECT_EQ(editor.setEssenceMark(400, "x"), kNrtFrameOutOfRange);
  EXPECT_EQ(editor.setEssenceMark(ULLONG_MAX, "x"), kNrtFrameOutOfRange);  // odd: no wrap to 0
  // As an unsigned number -2 is even, so no adjustment applies and the plain range check has to
  // catch it.
  EXPECT_EQ(editor.setMarkIn(static_cast<unsigned long long>(-2)), kNrtFrameOutOfRange);
  EXPECT_EQ(editor.essenceMarks(), marks);
  EXPECT_EQ(printed(editor), before);
  // Frame 399 would have moved to 400, but the callback stays silent, so it is not called for a
  // frame that is then refused.
  EXPECT_EQ(calls, 0);
  // 398 is the highest even frame below 400 and is accepted without a shift.
  EXPECT_EQ(editor.setMarkOut(398), 0u);
  EXPECT_EQ(editor.markOut().frame, 398);

  // A created document has no frame count until a duration is set.
  NonRealtimeXMLEditor created;
  ASSERT_TRUE(created.create("u", "d"));
  // The frame count is still -1 here, so even frame 0 is out of range.
  EXPECT_EQ(created.setMarkIn(0), kNrtFrameOutOfRange);
  created.setDuration("10");
  EXPECT_EQ(created.setMarkIn(0), 0u);  // starts from an empty table
  EXPECT_EQ(created.markIn().name, "_IN-001");
}

// Follows the KlvPacketTable element as marks come and go: where it is written, when it
// disappears, and what happens when the document offers no place for it.
TEST(NonRealtimeXMLEditor, MarkTableElement) {
  NonRealtimeXMLEditor editor;
  ASSERT_TRUE(load(editor, kDocument));
  // The rewritten KlvPacketTable lands in front of VideoFormat (it came after it).
  EXPECT_EQ(editor.setEssenceMark(20, "one"), 0u);
  // A second shot mark on the same frame replaces the first, so "one" must be gone from every
  // check below.
  EXPECT_EQ(editor.setEssenceMark(20, "two"), 0u);
  auto names = rootChildren(editor);
  // Returns the index of a name, or the size of the list if it is absent. A missing KlvPacketTable
  // thus fails the next check, as its index plus one lies beyond any other result.
  auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_EQ(at("KlvPacketTable") + 1, at("VideoFormat"));
  // The two are "A" at 12 and "two" at 20; the mark in at 4 is not counted among the shot marks.
  EXPECT_EQ(editor.shotMarks().size(), 2u);
  EXPECT_EQ(editor.essenceMark(20).name, "two");
  NonRealtimeXMLReader reader;
  reread(editor, reader);
  EXPECT_EQ(framesAndNames(reader.essenceMarks()),
            (std::vector<std::pair<long long, std::string>>{{4, "_IN-001"}, {12, "A"}, {20, "two"}}));

  EXPECT_TRUE(editor.removeEssenceMark(20));
  EXPECT_FALSE(editor.removeEssenceMark(21));  // no adjustment, and still rewritten
  EXPECT_TRUE(editor.removeEssenceMark(12));
  // There is no mark out to remove. The element must stay, because the mark in at frame 4 is still
  // in the table.
  editor.removeMarkOut();
  EXPECT_NE(editor.document()->node(tag::klvPacketTable), nullptr);
  editor.removeMarkIn();  // the last mark: the element goes
  EXPECT_EQ(editor.document()->node(tag::klvPacketTable), nullptr);
  NonRealtimeXMLReader after;
  reread(editor, after);
  EXPECT_TRUE(after.essenceMarks().empty());

  // Without VideoFormat and KlvPacketTable nothing is written; with only KlvPacketTable it is
  // written in place.
  NonRealtimeXMLEditor bare;
  ASSERT_TRUE(load(bare, "<NonRealTimeMeta><Duration value=\"9\"/></NonRealTimeMeta>"));
  bare.setDuration("9");
  // The result is 0 although no element appears in the tree. Success here means that the mark was
  // accepted, not that the document holds it.
  EXPECT_EQ(bare.setMarkIn(2), 0u);
  EXPECT_EQ(bare.document()->node(tag::klvPacketTable), nullptr);
  ASSERT_TRUE(
      load(bare, "<NonRealTimeMeta><A/><KlvPacketTable note=\"n\"><Old/></KlvPacketTable><B/></NonRealTimeMeta>"));
  bare.setDuration("9");
  EXPECT_EQ(bare.setMarkIn(2), 0u);
  // Duration stands last because setDuration had to create it; the mark table keeps its place
  // between A and B.
  EXPECT_EQ(rootChildren(bare), (std::vector<std::string>{"A", "KlvPacketTable", "B", "Duration"}));
  EXPECT_EQ(attributeNames(bare, tag::klvPacketTable), (std::vector<std::string>{"note"}));
  // Rewriting in place keeps the element's own attributes but drops the children it had.
  EXPECT_EQ(bare.document()->node("NonRealTimeMeta/KlvPacketTable/Old"), nullptr);
}

// The range is half open. Start 10 with length 5 keeps frames 10 to 14 and subtracts 10 from each,
// so 14 becomes 4, while 9 and 15 are dropped.
TEST(NonRealtimeXMLEditor, UpdateEssenceMarkRange) {
  Marks marks;
  for (long long f : {3, 9, 10, 12, 12, 14, 15, 40})
    marks.emplace(f, EssenceMark(EssenceMark::spot, f, std::to_string(f)));
  NonRealtimeXMLEditor::updateEssenceMarkRange(10, 5, marks);
  std::vector<std::pair<long long, long long>> got;
  // Compares key and mark.frame, as both must be renumbered. Frame 12 occurs twice and both marks
  // have to survive as frame 2.
  for (const auto& [frame, mark] : marks) got.emplace_back(frame, mark.frame);
  EXPECT_EQ(got, (std::vector<std::pair<long long, long long>>{{0, 0}, {2, 2}, {2, 2}, {4, 4}}));

  // Frames that do not fit 32-bit frame numbers are refused before anything changes.
  const Marks kept = marks;
  // The last frame would be INT_MAX + 1, one more than a 32-bit frame number can hold.
  EXPECT_THROW(NonRealtimeXMLEditor::updateEssenceMarkRange(INT_MAX, 2, marks), std::out_of_range);
  // Cut to 32 bits this length would turn into 0, so the check has to be made on the full 64-bit
  // value.
  EXPECT_THROW(NonRealtimeXMLEditor::updateEssenceMarkRange(0, 1LL << 32, marks), std::out_of_range);
  EXPECT_THROW(NonRealtimeXMLEditor::updateEssenceMarkRange(-(1LL << 40), 5, marks), std::out_of_range);
  EXPECT_EQ(marks, kept);
  // The limit applies to the last frame, start + length - 1, which is exactly INT_MAX here. The
  // call is accepted and drops the marks, since none lies on that frame.
  NonRealtimeXMLEditor::updateEssenceMarkRange(INT_MAX, 1, marks);
  EXPECT_TRUE(marks.empty());
}

// One cut has to keep duration, key frame, marks, LTC rows and acquisition events in step. The
// range 10 with length 30 covers frames 10 to 39.
TEST(NonRealtimeXMLEditor, UpdateRange) {
  NonRealtimeXMLEditor editor;
  ASSERT_TRUE(load(editor, kDocument));
  // 4 lies before the range and 40 is the first frame behind it, so "_IN-001" and "C" must go
  // while 12 and 30 become 2 and 20.
  editor.resetEssenceMarks({{4, EssenceMark(EssenceMark::spot, 4, "_IN-001")},
                            {12, EssenceMark(EssenceMark::spot, 12, "A")},
                            {30, EssenceMark(EssenceMark::spot, 30, "B")},
                            {40, EssenceMark(EssenceMark::spot, 40, "C")}});
  editor.updateRange(10, 30, std::make_shared<std::string>("U2"), -1, std::make_shared<std::string>("both"));
  NonRealtimeXMLReader reader;
  reread(editor, reader);
  EXPECT_EQ(reader.frameCount(), 30);
  EXPECT_EQ(reader.umidRef(), "U2");
  EXPECT_EQ(attr(reader, tag::videoLayout + "@flip"), "both");
  unsigned int key = 0;
  ASSERT_TRUE(reader.keyFrame(key));
  // The end counts as inside for the key frame, unlike for the marks: the mark at 40 is dropped,
  // but key frame 40 stays as 40 - 10 = 30.
  EXPECT_EQ(key, 30u);  // 40 = start + length stays, as frame length
  // Marks of frames 10 to 39 only, renumbered.
  EXPECT_EQ(framesAndNames(reader.essenceMarks()),
            (std::vector<std::pair<long long, std::string>>{{2, "A"}, {20, "B"}}));
  const auto ltc = reader.ltcChangeTable();
  ASSERT_TRUE(ltc);
  const auto rows = ltc->getLtcChanges();
  // The LTC table is reduced to a first row at 0 and an end row at length - 1, here 29.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.front()->frameCount, 0);
  EXPECT_EQ(rows.front()->status, "increment");
  EXPECT_EQ(rows.back()->frameCount, 29);
  EXPECT_EQ(rows.back()->status, "end");
  // The body UMID tables are removed by the cut and not renumbered.
  EXPECT_EQ(reader.document()->node("NonRealTimeMeta/BodyUmidBasicChangeTable"), nullptr);
  EXPECT_EQ(reader.document()->node("NonRealTimeMeta/BodyUmidWhoChangeTable"), nullptr);
  // Acquisition events: 7 (before the start) becomes 0, 12 becomes 2, 30 is kept as 20.
  const auto tables = reader.acquisitionRecordChangeTable();
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].name, "Shutter");
  ASSERT_EQ(tables[0].events.size(), 3u);
  EXPECT_EQ(tables[0].events[0].frameCount, 0);
  EXPECT_EQ(tables[0].events[0].status, "s1");
  EXPECT_EQ(tables[0].events[1].frameCount, 2);
  EXPECT_EQ(tables[0].events[2].frameCount, 20);
  EXPECT_NE(reader.document()->node("NonRealTimeMeta/AcquisitionRecord/Group"), nullptr);

  // The range cut to start - 3, start + 2 and start + length: (0, first) and (2, second).
  NonRealtimeXMLEditor second;
  ASSERT_TRUE(load(second, kDocument));
  // Length 20 ends the range before frame 30, so the event at 30 is dropped this time. The null
  // pointers mean that UMID and flip are to stay as they are.
  second.updateRange(10, 20, nullptr, -1, nullptr);
  const auto cut = second.acquisitionRecordChangeTable();
  ASSERT_EQ(cut[0].events.size(), 2u);
  EXPECT_EQ(std::make_pair(cut[0].events[1].frameCount, cut[0].events[1].status),
            std::make_pair(2LL, std::string("s2")));
  EXPECT_EQ(second.umidRef(), "U0");
  EXPECT_EQ(second.document()->node(tag::keyFrame), nullptr);  // 40 is outside 10..30
}

// updateRange checks its arguments before it changes anything, so a throw leaves the written
// document and the frame count as they were.
TEST(NonRealtimeXMLEditor, UpdateRangeRefusalsChangeNothing) {
  NonRealtimeXMLEditor editor;
  ASSERT_TRUE(load(editor, kDocument));
  const std::string before = printed(editor);
  EXPECT_THROW(editor.updateRange(1ULL << 31, 5, nullptr, -1, nullptr), std::out_of_range);
  EXPECT_THROW(editor.updateRange(0, 1ULL << 40, nullptr, -1, nullptr), std::out_of_range);
  // Start and length each fit 32 bits, but the last frame, INT_MAX - 2 + 10 - 1, is INT_MAX + 7.
  EXPECT_THROW(editor.updateRange(INT_MAX - 2, 10, nullptr, -1, nullptr), std::out_of_range);
  EXPECT_EQ(printed(editor), before);
  EXPECT_EQ(editor.frameCount(), 400);
  // A formatFps the LTC table cannot use is refused before the first change too.
  NonRealtimeXMLEditor bad;
  std::string text = kDocument;
  // The frame rate text must stay in the shared document: if find fails, replace throws and the
  // test ends before it checks anything.
  text.replace(text.find("59.94p"), 6, "72p");
  ASSERT_TRUE(load(bad, text));
  const std::string badBefore = printed(bad);
  EXPECT_ANY_THROW(bad.updateRange(10, 20, nullptr, -1, nullptr));
  EXPECT_EQ(printed(bad), badBefore);
}

TEST(NonRealtimeXMLEditor, UpdateRangeWithoutLtcTable) {
  NonRealtimeXMLEditor editor;
  ASSERT_TRUE(editor.create("u", "d"));
  editor.setDuration("100");
  editor.resetEssenceMarks({{50, EssenceMark(EssenceMark::spot, 50, "M")}});
  // Covers frames 40 to 59, so the mark at 50 moves to 10.
  editor.updateRange(40, 20, nullptr, -1, nullptr);
  EXPECT_EQ(editor.duration(), "20");
  EXPECT_EQ(framesAndNames(editor.essenceMarks()), (std::vector<std::pair<long long, std::string>>{{10, "M"}}));
  // An LTC table without rows stays empty; the cut adds neither attributes nor rows to it.
  EXPECT_EQ(attributeNames(editor, tag::ltcChangeTable), std::vector<std::string>{});
  EXPECT_EQ(editor.document()->node(tag::ltcChange), nullptr);
}

// set adds rows to a table, reset replaces its content. Both take a property map, which
// construct_map builds from the rows.
TEST(NonRealtimeXMLEditor, ChangeTables) {
  NonRealtimeXMLEditor editor;
  ASSERT_TRUE(load(editor, kDocument));
  // Twice on one element: the attributes are set, not doubled; the rows are appended.
  const auto table = editor.ltcChangeTable();
  editor.setLtcChangeTable(LtcChangeTable::construct_map(table));
  editor.setLtcChangeTable(LtcChangeTable::construct_map(table));
  EXPECT_EQ(attributeNames(editor, tag::ltcChangeTable), (std::vector<std::string>{"tcFps", "halfStep"}));
  NonRealtimeXMLReader reader;
  reread(editor, reader);
  // Two rows from the document plus two from each of the two calls make six.
  EXPECT_EQ(reader.ltcChangeTable()->getLtcChanges().size(), 6u);
  editor.resetLtcChangeTable(LtcChangeTable::construct_map(table));
  // The changed order shows that reset drops the old attributes and writes new ones, whereas set
  // above kept them in place.
  EXPECT_EQ(attributeNames(editor, tag::ltcChangeTable), (std::vector<std::string>{"halfStep", "tcFps"}));
  EXPECT_EQ(editor.ltcChangeTable()->getLtcChanges().size(), 2u);

  std::deque<Change> rows = {Change(0, "a", "increment"), Change(9, "b", "end")};
  editor.resetBodyUmidWhenChangeTable(Change::construct_map(rows, L"", L"BodyUmidWhenChange"));
  // The document has no such table at first, so the first call creates it and the second must
  // replace it: two rows, not four.
  editor.resetBodyUmidWhenChangeTable(Change::construct_map(rows, L"", L"BodyUmidWhenChange"));
  EXPECT_EQ(editor.bodyUmidWhenChangeTable().size(), 2u);
  // One call clears the When, Basic and Who tables together.
  editor.removeBodyUmidChangeTables();
  EXPECT_TRUE(editor.bodyUmidWhenChangeTable().empty());
  EXPECT_TRUE(editor.bodyUmidBasicChangeTable().empty());
  EXPECT_TRUE(editor.bodyUmidWhoChangeTable().empty());

  // The reader reads event frames as 32-bit numbers: a frame beyond them is refused.
  const std::string withoutTables = printed(editor);
  // The first event is valid, but one bad frame refuses the whole list and nothing of it is
  // written.
  EXPECT_EQ(editor.resetAcquisitionRecordChangeTable({{"One", {{1, "a"}, {5000000000LL, "b"}}}}),
            kNrtCharacterNotAllowed);
  EXPECT_EQ(printed(editor), withoutTables);
  // 2147483647 is the largest signed 32-bit number and still passes. "Two" has no events and must
  // nevertheless be written as an empty element.
  EXPECT_EQ(editor.resetAcquisitionRecordChangeTable({{"One", {{1, "a"}, {2147483647LL, "b"}}}, {"Two", {}}}), 0u);
  const auto names = [&] {
    std::vector<std::string> out;
    const auto* record = editor.document()->node("NonRealTimeMeta/AcquisitionRecord");
    for (const auto* c = record->first_node(); c != nullptr; c = c->next_sibling()) out.emplace_back(c->name());
    return out;
  }();
  // The old Shutter table is replaced by the two new ones, while Group, which is not a change
  // table, stays in front.
  EXPECT_EQ(names, (std::vector<std::string>{"Group", "ChangeTable", "ChangeTable"}));
  std::ostringstream out;
  editor.flush(out);
  EXPECT_NE(out.str().find("<ChangeTable name=\"One\">\n      <Event frameCount=\"1\" status=\"a\"/>\n"
                           "      <Event frameCount=\"2147483647\" status=\"b\"/>"),
            std::string::npos);
  EXPECT_NE(out.str().find("<ChangeTable name=\"Two\"/>"), std::string::npos);

  NonRealtimeXMLEditor none;
  ASSERT_TRUE(none.create("u", "d"));
  // A created document has no AcquisitionRecord. The call does not add one and reports this with a
  // code of its own.
  EXPECT_EQ(none.resetAcquisitionRecordChangeTable({{"One", {{1, "a"}}}}), kNrtNotWritten);
  EXPECT_EQ(none.document()->node("NonRealTimeMeta/AcquisitionRecord"), nullptr);
}

// A text XML 1.0 cannot hold, or a key that is no XML name, is refused with a result code and
// the document stays as it was; what the editor does write always loads again.
TEST(NonRealtimeXMLEditor, TextsXmlCannotHoldAreRefused) {
  NonRealtimeXMLEditor editor;
  ASSERT_TRUE(load(editor, kDocument));
  const std::string before = printed(editor);
  // The first literal is split because a hex escape takes every hex digit that follows, and b is
  // one. The second is built with an explicit length so that its embedded zero byte is kept.
  const std::string bad[] = {
      "a\x01"
      "b",
      std::string("x\0y", 3),
      "uni\x1b",
      "\xEF\xBF\xBE",
      "\xEF\xBF\xBF",
      "\xED\xA0\x80",
      "\xC3",
      "\xC0\xAF"};
  for (const std::string& text : bad) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(editor.setCreator(text), kNrtCharacterNotAllowed);
    EXPECT_EQ(editor.setDescription(text), kNrtCharacterNotAllowed);
    EXPECT_EQ(editor.setUnicodeTitle(text), kNrtCharacterNotAllowed);
    EXPECT_EQ(editor.setAsciiTitle(text), kNrtCharacterNotAllowed);
    EXPECT_EQ(editor.setUmid(text), kNrtCharacterNotAllowed);
    EXPECT_EQ(editor.setCreationDate(text), kNrtCharacterNotAllowed);
    EXPECT_EQ(editor.setLastUpdate(text), kNrtCharacterNotAllowed);
    // The first argument is valid. Both have to be checked before either is written, or the
    // comparison at the end of the round would find a changed type.
    EXPECT_EQ(editor.setRecordingMode("normal", text), kNrtCharacterNotAllowed);
    EXPECT_EQ(editor.setDuration(text), kNrtCharacterNotAllowed);
    EXPECT_EQ(editor.setFlip(text), kNrtCharacterNotAllowed);
    // setEssenceMark is handed a C string, which would end at the zero byte and arrive as the
    // allowed text "x".
    if (text.find('\0') == std::string::npos) {
      // Frame 3 is within the 400 frames, so the result comes from the text and not from the range
      // check.
      EXPECT_EQ(editor.setEssenceMark(3, text.c_str()), kNrtCharacterNotAllowed);
    }
    Marks marks;
    marks.emplace(2, EssenceMark(EssenceMark::spot, 2, text));
    EXPECT_EQ(editor.resetEssenceMarks(marks), kNrtCharacterNotAllowed);
    EXPECT_EQ(editor.resetAcquisitionRecordChangeTable({{text, {{1, "a"}}}}), kNrtCharacterNotAllowed);
    EXPECT_EQ(editor.resetAcquisitionRecordChangeTable({{"One", {{1, text}}}}), kNrtCharacterNotAllowed);
    std::deque<Change> rows = {Change(0, text, "increment")};
    EXPECT_EQ(editor.resetBodyUmidWhenChangeTable(Change::construct_map(rows, L"", L"BodyUmidWhenChange")),
              kNrtCharacterNotAllowed);
    // updateRange reports a bad text by an exception, not by a result code. The range 0 to 4 is
    // valid, so the text is the one reason to refuse.
    EXPECT_THROW(editor.updateRange(0, 5, std::make_shared<std::string>(text), -1, nullptr), std::invalid_argument);
    // A failed create must keep the document that was loaded before, as the next line confirms.
    EXPECT_FALSE(editor.create(text, "d"));
    EXPECT_EQ(printed(editor), before);
  }
  // Keys: a control character or a text that is no XML name is refused as well as such a value.
  for (const wchar_t* key : {L"na\x02me", L"two words", L"1st", L"a<b"}) {
    KvPropertyMap map;
    map.emplace(key, std::string("v"));
    EXPECT_EQ(editor.setLtcChangeTable(map), kNrtCharacterNotAllowed);
    EXPECT_EQ(editor.resetLtcChangeTable(map), kNrtCharacterNotAllowed);
    EXPECT_EQ(editor.addKlvPacketTable(map), kNrtCharacterNotAllowed);
    KvPropertyMap nested;
    // Puts the bad key one level down, inside a row, to show that nested maps are checked too and
    // not just the top level.
    nested.emplace(L"Row", std::vector<KvPropertyMap>{map});
    EXPECT_EQ(editor.setLtcChangeTable(nested), kNrtCharacterNotAllowed);
  }
  {
    KvPropertyMap map;
    // The key is valid here, so the refusal must come from the value.
    map.emplace(L"name", std::string("a\x02"));
    EXPECT_EQ(editor.setLtcChangeTable(map), kNrtCharacterNotAllowed);
  }
  EXPECT_EQ(printed(editor), before);

  // Allowed texts are written and read back as they were.
  const std::string good = "tab\there \xC2\x85 \xEF\xBF\xBD \xF0\x9F\x98\x80 & <x> \"'";
  EXPECT_EQ(editor.setCreator(good), 0u);
  EXPECT_EQ(editor.setDescription(good), 0u);
  EXPECT_EQ(editor.setUnicodeTitle(good), 0u);
  KvPropertyMap map;
  // A letter outside ASCII, a hyphen, a dot and a digit are fine within a name; "1st" above fails
  // because its digit comes first.
  map.emplace(L"na\u00efve-key.1", good);
  EXPECT_EQ(editor.setLtcChangeTable(map), 0u);
  NonRealtimeXMLReader reader;
  reread(editor, reader);
  EXPECT_EQ(reader.creator(), good);
  EXPECT_EQ(reader.description(), good);
  EXPECT_EQ(reader.unicodeTitle(), good);
}

// Every change of the document waits for its lock: a setter on another thread does not finish
// while this thread holds it.
TEST(NonRealtimeXMLEditor, ChangesTakeTheDocumentLock) {
  NonRealtimeXMLEditor editor;
  ASSERT_TRUE(load(editor, kDocument));
  std::atomic<bool> started{false}, done{false};
  // Declared outside the block so that it can be joined after the lock has been released.
  std::thread writer;
  {
    std::lock_guard<KvCriticalSection> hold(editor.document()->lock());
    writer = std::thread([&] {
      // Set just before the setter is called, so the waiting loop ends once the other thread is
      // running and about to ask for the lock.
      started = true;
      editor.setCreator("other thread");
      done = true;
    });
    while (!started) std::this_thread::yield();
    // Gives a setter that ignores the lock time to finish and be noticed. With the lock respected
    // done cannot become true here, so a slow machine does not make the check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
  }
  // The join must come after the block: while the lock is held the writer cannot finish, and
  // joining there would wait for ever.
  writer.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(editor.creator(), "other thread");
}
