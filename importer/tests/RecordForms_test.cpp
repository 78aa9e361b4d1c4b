// What is built from the NonRealTimeMeta record: essence marks, the LTC change table, and the KLV
// packet table as a property map; and the record cases these rely on.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ImporterTestSupport.h"
#include "arvo/importer/EssenceMarkReader.h"
#include "arvo/importer/KLVPacketTable.h"
#include "arvo/importer/LtcChangeTable.h"
#include "arvo/importer/xml/NonRealTimeMetadataXMLHandler.h"

using importertest::errorOf;

namespace {

// Parses a small NonRealTimeMeta document into a record and checks what is built from it: a list
// of essence marks from the KLV rows and an LtcChangeTable from the LTC rows. The last test goes
// the other way, from marks to a KLVPacketTable to a property map, and does not use the record.
// The first three tests share kDocument, which mixes good rows with a packet without key, a frame
// count that is no number and a packet of status none. Adding or moving a row here therefore
// shifts indices and expected frames in several tests.
const std::string kDocument =
    "<?xml version=\"1.0\"?>\n<NonRealTimeMeta>"
    "<TargetMaterial umidRef=\"u\" Description=\"attribute\"/>"
    "<LtcChangeTable tcFps=\"30\" halfStep=\"true\">"
    "<LtcChange frameCount=\"0\" value=\"00000001\" status=\"increment\"/>"
    "<LtcChange frameCount=\"x9\" value=\"01000001\" status=\"end\"/></LtcChangeTable>"
    "<KlvPacketTable>"
    "<KlvPacket key=\"060E2B34010101050301020A02000000\" frameCount=\"0\" lengthValue=\"075F496E2D303031\" "
    "status=\"spot\"/>"
    "<KlvPacket frameCount=\"3\" lengthValue=\"0141\" status=\"spot\"/>"
    "<KlvPacket key=\"060E2B34010101050301020A02000000\" frameCount=\"5\" lengthValue=\"0141\" status=\"none\"/>"
    "<KlvPacket key=\"060E2B34010101050301020A02010000\" frameCount=\"9\" lengthValue=\"0200E9\" status=\"over\"/>"
    "</KlvPacketTable>"
    "<Description>element</Description>"
    "</NonRealTimeMeta>";

// A new stream and handler serve each call, so nothing carries over from one text to the next.
NrtRecord parse(const std::string& text) {
  std::istringstream in(text);
  return NonRealTimeMetadataXMLHandler().parse(in, nullptr);
}

}  // namespace

TEST(RecordForms, RecordCases) {
  const NrtRecord record = parse(kDocument);
  EXPECT_EQ(record.status, L"none");            // no status attribute
  ASSERT_EQ(record.klvPacketTable.size(), 3u);  // the packet without key gives no row
  EXPECT_EQ(record.klvPacketTable[0].frameCount, L"0");
  EXPECT_EQ(record.klvPacketTable[1].frameCount, L"5");
  EXPECT_EQ(record.klvPacketTable[2].frameCount, L"9");
  // The document gives a description twice, as a TargetMaterial attribute and as an element, and
  // the element wins. The attribute counts when there is no element, as the text "only" shows
  // below.
  EXPECT_EQ(record.description, L"element");
  EXPECT_EQ(parse("<NonRealTimeMeta><TargetMaterial status=\"\"/></NonRealTimeMeta>").status, L"none");
  EXPECT_EQ(parse("<NonRealTimeMeta><TargetMaterial status=\"OK\"/></NonRealTimeMeta>").status, L"OK");
  EXPECT_EQ(parse("<NonRealTimeMeta><TargetMaterial Description=\"only\"/></NonRealTimeMeta>").description, L"only");
  // Without an LtcChangeTable element the fields stay empty texts, not "false" or "0".
  const NrtRecord bare = parse("<NonRealTimeMeta><TargetMaterial/></NonRealTimeMeta>");
  EXPECT_TRUE(bare.ltcChangeTable.halfStep.empty());
  EXPECT_TRUE(bare.ltcChangeTable.tcFps.empty());
  EXPECT_TRUE(bare.ltcChangeTable.changes.empty());
}

TEST(RecordForms, EssenceMarkReader) {
  const EssenceMarkReader reader;
  const NrtRecord record = parse(kDocument);
  // The first two digits of lengthValue count the value's bytes. 07 is followed by 5F 49 6E 2D 30
  // 30 31, which is "_In-001"; 02 is followed by the UTF-16 unit 00E9, which becomes the UTF-8
  // bytes C3 A9.
  const std::vector<EssenceMark> expected = {EssenceMark(EssenceMark::spot, 0, "_In-001"),
                                             EssenceMark(EssenceMark::over, 9, "\xC3\xA9")};
  EXPECT_EQ(reader.essenceMarks(record), expected);  // the "none" mark is left out
  std::istringstream in(kDocument);
  EXPECT_EQ(reader.essenceMarks(in), expected);
  // A document cut off inside open elements gives an empty list, not an exception.
  std::istringstream broken("<NonRealTimeMeta><KlvPacketTable>");
  EXPECT_TRUE(reader.essenceMarks(broken).empty());

  // Called directly, the reader does make a mark from a "none" row, but drops its text: 0141 would
  // read as "A".
  EXPECT_EQ(reader.createEssenceMark(record.klvPacketTable[1]), EssenceMark(EssenceMark::none, 5, ""));
  KORVANE_XML::_NONREALTIMEMETADATAXML::KLVPACKETTABLE row{L"1", L"k", L"0141", L"Spot"};
  EXPECT_EQ(errorOf([&] { reader.createEssenceMark(row); }), "Invalid essence mark status attribute");
  row.status = L"spot";
  // The status is valid again, so the frame count alone causes this throw. LtcChangeTable is more
  // lenient and turns such a count into frame 0.
  row.frameCount = L"x";
  EXPECT_THROW(reader.createEssenceMark(row), std::invalid_argument);
}

TEST(RecordForms, LtcTableFromTheRecord) {
  const NrtRecord record = parse(kDocument);
  const LtcChangeTable table(record.ltcChangeTable);
  EXPECT_TRUE(table.isHalfStep());
  EXPECT_EQ(table.getTcFps(), 30);
  EXPECT_EQ(table.getTcFpsText(), "30");
  const auto rows = table.getLtcChanges();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(*rows[1], LtcChange(0, "01000001", "end"));  // "x9" is no number: frame 0

  KORVANE_XML::_NONREALTIMEMETADATAXML::LTCCHANGETABLE odd;
  odd.tcFps = L"abc";
  // Case counts: "True" is not "true", so isHalfStep is false below.
  odd.halfStep = L"True";
  odd.changes.push_back({L"12", L"40000000", L"increment"});
  // 99999999999 does not fit a 32-bit int, and a lone surrogate has no UTF-8 form. The row is
  // still kept, with frame 0, an empty value and its status.
  odd.changes.push_back({L"99999999999", L"\xD800", L"end"});
  const LtcChangeTable other(odd);
  EXPECT_EQ(other.getTcFps(), 0);
  EXPECT_EQ(other.getTcFpsText(), "abc");
  EXPECT_FALSE(other.isHalfStep());
  EXPECT_TRUE(other.isDropFrame());
  EXPECT_EQ(other.getLtcChanges()[0]->frameCount, 12);
  EXPECT_EQ(*other.getLtcChanges()[1], LtcChange(0, "", "end"));  // out of range; invalid text
}

TEST(RecordForms, KlvPacketTableAsMap) {
  ShotMarkMap shots = {{7, EssenceMark(EssenceMark::spot, 7, "shot")}, {8, EssenceMark(EssenceMark::none, 8, "")}};
  // The rows come out as frames 2, 7, 8 and 9: the first mark, the shots in map order, then the
  // second mark.
  const KLVPacketTable table(KLVPacketTable::Marks(EssenceMark(EssenceMark::spot, 2, "_In-001"),
                                                   EssenceMark(EssenceMark::over, 9, "\xC3\xA9"), shots),
                             false);
  const KvPropertyMap map = KLVPacketTable::construct_map(table);
  ASSERT_EQ(map.size(), 1u);
  const auto& rows = map.at(L"KlvPacket").GetValue<std::vector<KvPropertyMap>>();
  ASSERT_EQ(rows.size(), 4u);
  // at() throws for an absent key, so a field that compares equal to "" is present and empty.
  auto field = [&](std::size_t i, const wchar_t* key) { return rows[i].at(key).GetValue<std::string>(); };
  EXPECT_EQ(field(0, L"frameCount"), "2");
  EXPECT_EQ(field(0, L"status"), "spot");
  EXPECT_EQ(field(0, L"key"), EssenceMarkFormatter::spotKey);
  EXPECT_EQ(field(0, L"lengthValue"), "075F496E2D303031");
  EXPECT_EQ(field(1, L"lengthValue"), "0473686F74");
  EXPECT_EQ(field(2, L"status"), "none");
  // A "none" mark keeps its row in the map, with an empty key, whereas essenceMarks leaves such
  // marks out.
  EXPECT_EQ(field(2, L"key"), "");
  EXPECT_EQ(field(3, L"key"), "060E2B34010101050301020A02010000");
  EXPECT_EQ(field(3, L"lengthValue"), "0200E9");
  // No mark: no KlvPacket key at all (the editor then removes the KlvPacketTable element).
  EXPECT_TRUE(KLVPacketTable::construct_map(KLVPacketTable(KLVPacketTable::Marks(), false)).empty());
}
