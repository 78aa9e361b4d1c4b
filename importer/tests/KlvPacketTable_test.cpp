// The KLV packet table: classification, marks() order and editing.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ImporterTestSupport.h"
#include "RecordingHandler.h"
#include "arvo/importer/KLVPacketTable.h"
#include "arvo/importer/xml/RapidXmlDocument.h"

using importertest::errorOf;

namespace {

std::string packet(long long frame, const std::string& lv, const char* status = "spot") {
  return "<KlvPacket key=\"060E2B34010101050301020A02000000\" frameCount=\"" + std::to_string(frame) +
         "\" lengthValue=\"" + lv + "\" status=\"" + status + "\"/>";
}

std::shared_ptr<RapidXmlDocument<char>> document(const std::string& packets) {
  std::istringstream in("<NonRealTimeMeta><KlvPacketTable>" + packets + "</KlvPacketTable></NonRealTimeMeta>");
  RecordingHandler handler;
  auto doc = RapidXmlReader(&handler).node(in, 1);
  EXPECT_FALSE(handler.hasError());
  return doc;
}

// "frame:type:name" of every mark in order.
std::vector<std::string> listed(const EssenceMarkMap& marks) {
  std::vector<std::string> out;
  for (const auto& [frame, mark] : marks) {
    out.push_back(std::to_string(frame) + ":" + std::to_string(mark.type) + ":" + mark.name);
  }
  return out;
}

std::vector<std::string> listed(const KLVPacketTable& table) { return listed(table.marks()); }

}  // namespace

TEST(KLVPacketTable, FromDocument) {
  struct Row {
    std::string packets;
    std::vector<std::string> marks;
  };
  const std::string in1 = "075F494E2D303031", in2 = "075F496E2D303032";  // _IN-001, _In-002
  const std::string out1 = "085F4F55542D303031", a = "0141", b = "0142";
  const std::vector<Row> rows = {
      {"", {}},
      {packet(10, in1) + packet(20, in2), {"20:1:_In-002"}},  // the later mark in wins
      {packet(100, a) + packet(100, b), {"100:1:A"}},         // the first shot mark stays
      {packet(5, "03414243", "none"), {"5:3:"}},              // a "none" mark: empty shot mark
      {packet(0, in1) + packet(0, a) + packet(300, out1),
       {"0:1:A", "0:1:_IN-001", "300:1:_OUT-001"}},  // shot mark before mark in
      {packet(4, a) + "<Note frameCount=\"6\" key=\"\" lengthValue=\"0142\" status=\"start\"/>",
       {"4:1:A", "6:2:B"}},  // later siblings are read as packets
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.packets);
    const auto doc = document(row.packets);
    EXPECT_EQ(listed(KLVPacketTable(doc, false)), row.marks);
    EXPECT_EQ(listed(KLVPacketTable::marksOf(doc)), row.marks);  // the same without a table
    EXPECT_EQ(listed(KLVPacketTable::marksOf(KLVPacketTable::checkedRows(doc))), row.marks);  // and from its rows
  }
  // Shot marks out of frame order, one of them on a frame taken: the first stays.
  const auto unordered = document(packet(9, a) + packet(3, b) + packet(6, in1) + packet(3, a) + packet(1, out1));
  EXPECT_EQ(listed(KLVPacketTable::marksOf(unordered)),
            (std::vector<std::string>{"1:1:_OUT-001", "3:1:B", "6:1:_IN-001", "9:1:A"}));
  EXPECT_EQ(listed(KLVPacketTable(unordered, false)), listed(KLVPacketTable::marksOf(unordered)));
  EXPECT_EQ(listed(KLVPacketTable::marksOf(KLVPacketTable::checkedRows(unordered))),
            listed(KLVPacketTable::marksOf(unordered)));
  EXPECT_EQ(errorOf([&] { KLVPacketTable::marksOf(document(packet(1, a, "Spot"))); }),
            "Invalid essence mark status attribute");
  EXPECT_TRUE(KLVPacketTable::marksOf(nullptr).empty());
  // No table element, no document: empty.
  std::istringstream in("<NonRealTimeMeta/>");
  EXPECT_TRUE(KLVPacketTable(RapidXmlReader().node(in, 1), true).marks().empty());
  EXPECT_TRUE(KLVPacketTable(nullptr, true).marks().empty());
  // The errors of the attribute reader leave the constructor.
  EXPECT_EQ(errorOf([&] { KLVPacketTable(document(packet(1, a, "Spot")), false); }),
            "Invalid essence mark status attribute");
  EXPECT_EQ(errorOf([&] { KLVPacketTable(document(packet(1, a) + "<Note/>"), false); }), "stoll");
}

TEST(KLVPacketTable, QueriesAndEdits) {
  KLVPacketTable table(KLVPacketTable::Marks{}, true);
  EXPECT_EQ(table.adjustFrame(7), 8u);
  EXPECT_EQ(table.adjustFrame(8), 8u);
  EXPECT_EQ(KLVPacketTable(KLVPacketTable::Marks{}, false).adjustFrame(7), 7u);

  table.add(50, "first", false);
  table.add(50, "second", false);  // the existing mark stays
  EXPECT_EQ(table.markAt(50).name, "first");
  table.add(50, "caf\xC3\xA9", true);  // replaced; the name went through the Unicode coding
  EXPECT_EQ(table.markAt(50), EssenceMark(EssenceMark::spot, 50, "caf\xC3\xA9"));
  EXPECT_EQ(table.markAt(51), EssenceMark());
  table.setMarkIn(0);
  table.setMarkOut(300);
  table.add(0, "zero", false);
  EXPECT_EQ(listed(table), (std::vector<std::string>{"0:1:zero", "0:1:_IN-001", "50:1:caf\xC3\xA9", "300:1:_OUT-001"}));
  EXPECT_TRUE(table.del(50));
  EXPECT_FALSE(table.del(50));
  table.removeMarkIn();
  table.removeMarkOut();
  EXPECT_EQ(listed(table), (std::vector<std::string>{"0:1:zero"}));
  EXPECT_EQ(table.markIn(), EssenceMark());

  EssenceMarkMap list = {{3, {EssenceMark::spot, 3, "_in-1"}},
                         {1, {EssenceMark::spot, 1, "_IN-2"}},
                         {2, {EssenceMark::spot, 2, "shot"}},
                         {2, {EssenceMark::over, 2, "again"}},
                         {9, {EssenceMark::spot, 9, "_Out-9"}}};
  const auto [in, out, shots] = KLVPacketTable::convert(list);
  EXPECT_EQ(in.name, "_in-1");  // the last in frame order
  EXPECT_EQ(out.frame, 9);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots.at(2).name, "shot");
}

TEST(KLVPacketTable, RowsReadInPlaceAsTheFormatterReadsThem) {
  // Each row's mark (or error) as EssenceMarkFormatter::CreateEssenceMark gives it from the row's
  // texts, for the usual rows read in place and every kind handed to it.
  struct Row {
    const char* key;
    const char* status;
    const char* lengthValue;
    const char* frameCount;
  };
  const char* spot = "060E2B34010101050301020A02000000";
  const char* unicode = "060E2B34010101050301020A02010000";
  const std::vector<Row> rows = {
      {spot, "spot", "0A53686F74203030303030", "0"},
      {spot, "start", "075F494E2D303031", "123456789012345678"},
      {spot, "over", "03414243", "7"},
      {spot, "none", "03414243", "9"},
      {spot, "spot", "", "1"},
      {spot, "spot", "00", "1"},
      {spot, "spot", "02", "1"},        // longer than its digits: no name
      {spot, "spot", "0141", "00012"},  // leading zeros
      {spot, "spot", "01FFFF41", "3"},  // digits before the value are skipped
      {spot, "spot", "01C3", "3"},      // not ASCII
      {spot, "spot", "01G1", "3"},      // not hexadecimal
      {spot, "spot", "0g41", "3"},      // length not hexadecimal
      {spot, "spot", "8101 41", "3"},   // long form
      {spot, "spot",
       "820001"
       "41",
       "3"},                           // long form, two bytes
      {spot, "spot", "7F41", "3"},     // too long for its digits
      {spot, "spot", "0241424", "3"},  // odd digits
      {spot, "spot", "0", "3"},
      {unicode, "spot", "0400410042", "4"},  // a Unicode text
      {"", "spot", "0141", "5"},
      {spot, "spot", "0141", " 6"},  // what std::stoll takes besides digits
      {spot, "spot", "0141", "+6"},
      {spot, "spot", "0141", "-6"},
      {spot, "spot", "0141", "6x"},
      {spot, "spot", "0141", "1234567890123456789"},
      {spot, "spot", "0141", "99999999999999999999"},  // out of range
      {spot, "spot", "0141", "x"},
      {spot, "spot", "0141", ""},
      {spot, "Spot", "0141", "1"},  // unknown status
      {spot, "", "0141", "1"},
      {spot, "Spot", "0141", "x"},  // both: the frame count's error first
      // Names of eight bytes and more, decoded in blocks: lower-case digits, and bytes just
      // outside the digits and beyond ASCII at the ends of the blocks.
      {spot, "spot", "084142434445464748", "1"},
      {spot, "spot", "0a6162636465666768696a", "1"},
      {spot, "spot", "0F414243444546474849505152535455", "1"},
      {spot, "spot", "1041424344454647484950515253545556", "1"},
      {spot, "spot", "11414243444546474849505152535455565758", "1"},
      {spot, "spot", "0A53686F74203030303:30", "1"},
      {spot, "spot", "0A53686F7420303030303@", "1"},
      {spot, "spot", "0A`3686F74203030303030", "1"},
      {spot, "spot", "0A53686F74203030303g30", "1"},
      {spot, "spot", "0A53686F742030303030C3", "1"},
      {spot, "spot", "0AC3686F74203030303030", "1"},
      {spot, "spot", "084142434445464780", "1"},
      // Sizes a row keeps its name for, and one that says more than its digits hold.
      {spot, "spot", "00", "1"},
      {spot, "spot", "0141", "1"},
      {spot, "spot", "1141", "1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.status) + " " + row.lengthValue + " " + row.frameCount + " " + row.key);
    const std::string key = std::string("key=\"") + row.key + "\"";
    const std::string status = std::string("status=\"") + row.status + "\"";
    const std::string lengthValue = std::string("lengthValue=\"") + row.lengthValue + "\"";
    const std::string frameCount = std::string("frameCount=\"") + row.frameCount + "\"";
    // In another order, and in the order rows are written.
    for (const std::string& attributes : {key + " " + status + " " + lengthValue + " " + frameCount,
                                          key + " " + frameCount + " " + lengthValue + " " + status}) {
      const std::string text =
          "<NonRealTimeMeta><KlvPacketTable><KlvPacket " + attributes + "/></KlvPacketTable></NonRealTimeMeta>";
      std::istringstream in(text);
      const auto doc = RapidXmlReader().node(in, 1);
      ASSERT_TRUE(doc);
      const auto* packet = doc->node("NonRealTimeMeta/KlvPacketTable/KlvPacket");
      ASSERT_NE(packet, nullptr);
      EssenceMark want, got;
      const std::string wantError = errorOf([&] {
        want = EssenceMarkFormatter::CreateEssenceMark(row.key, row.status, row.lengthValue, row.frameCount);
      });
      const std::string gotError = errorOf([&] { got = KLVPacketTable::createMark(*packet); });
      EXPECT_EQ(gotError, wantError);
      EXPECT_EQ(got, want);
      // The check before a table is built raises the same error, and nothing without one; the
      // rows it keeps give the same mark.
      EXPECT_EQ(errorOf([&] { KLVPacketTable::check(doc); }), wantError);
      if (wantError.empty()) {
        EXPECT_EQ(listed(KLVPacketTable::marksOf(KLVPacketTable::checkedRows(doc))),
                  listed(KLVPacketTable::marksOf(doc)));
      }
    }
  }
}

TEST(KLVPacketTable, NamesOfEveryLengthAsTheFormatterDecodesThem) {
  // Names of 0 to 40 bytes (decoded one by one below 8 bytes, in blocks from 8), whole and with
  // one fault at each digit (bytes just outside the digits and letters, or a blank) or a byte
  // above 0x7F at each place; loaded by the reader, whose marks are made from the rows it checked,
  // and by the table. Both give what EssenceMarkFormatter::CreateEssenceMark gives for each row.
  const std::string spot = "060E2B34010101050301020A02000000";
  const char bad[] = {'/', ':', '@', 'G', '`', 'g', ' '};
  const char* const high[] = {"80", "C3", "ff"};
  std::string packets;
  EssenceMarkMap want;
  long long frame = 0;
  const auto add = [&](const std::string& lengthValue) {
    packets += "<KlvPacket key=\"" + spot + "\" frameCount=\"" + std::to_string(frame) + "\" lengthValue=\"" +
               lengthValue + "\" status=\"spot\"/>\n";
    want.emplace(frame, EssenceMarkFormatter::CreateEssenceMark(spot, "spot", lengthValue, std::to_string(frame)));
    ++frame;
  };
  for (const int length : {0, 1, 2, 3, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 23, 24, 31, 32, 33, 40}) {
    char size[3];
    std::snprintf(size, sizeof size, "%02X", length);
    std::string digits;
    for (int i = 0; i < length; ++i) {
      char pair[3];
      std::snprintf(pair, sizeof pair, i % 2 == 0 ? "%02X" : "%02x", 0x21 + (i * 37) % 0x5E);  // either case
      digits += pair;
    }
    static_cast<void>(importertest::stderrOf([&] {  // the formatter's notes on bad digits
      add(size + digits);
      for (std::size_t i = 0; i < digits.size(); ++i) {
        for (const std::size_t k : {i % 7, (i + 3) % 7}) {
          std::string faulty = digits;
          faulty[i] = bad[k];
          add(size + faulty);
        }
      }
      for (std::size_t i = 0; i < static_cast<std::size_t>(length); ++i) {
        std::string faulty = digits;
        faulty.replace(2 * i, 2, high[i % 3]);
        add(size + faulty);
      }
    }));
  }
  const std::string text =
      "<NonRealTimeMeta><LtcChangeTable tcFps=\"25\" halfStep=\"false\"><LtcChange frameCount=\"0\" "
      "value=\"00000000\" status=\"increment\"/></LtcChangeTable><KlvPacketTable>\n" +
      packets + "</KlvPacketTable></NonRealTimeMeta>";
  const auto expected = listed(KLVPacketTable(KLVPacketTable::convert(want), false));
  NonRealtimeXMLReader reader;
  ASSERT_TRUE(importertest::load(reader, text));
  static_cast<void>(importertest::stderrOf([&] {
    EXPECT_EQ(listed(reader.essenceMarks()), expected);
    EXPECT_EQ(listed(KLVPacketTable(document(packets), false)), expected);
  }));
}
