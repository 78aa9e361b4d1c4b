// The NonRealTimeMeta record and its readers (stream and bytes).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ImporterTestSupport.h"
#include "RecordingHandler.h"
#include "arvo/importer/xml/NonRealTimeMetadataXMLHandler.h"

using importertest::stderrOf;

namespace {

// Turns NonRealTimeMeta text into NrtRecord values and checks which elements, attributes and rows
// end up in them. Well-formed bodies go through read(), which wraps them in a root element, parses
// them with a new handler and returns the record. An error seen by that handler fails the test but
// does not stop it, so malformed input is given to the stream and byte handlers directly. The last
// test checks the path rewriting of ensureURI by itself.
NrtRecord read(const std::string& body, const std::string& rootAttributes = "") {
  std::istringstream in("<?xml version=\"1.0\"?>\n<NonRealTimeMeta" + rootAttributes + ">" + body +
                        "</NonRealTimeMeta>");
  RecordingHandler handler;
  NrtRecord record = NonRealTimeMetadataXMLHandler().parse(in, &handler);
  EXPECT_FALSE(handler.hasError());
  return record;
}

}  // namespace

TEST(NrtRecordReader, ElementsFromTheFirstTargetMaterialOn) {
  // The Duration before TargetMaterial is passed over, so "2" wins without being a later overwrite
  // of "1". The LastUpdate element does replace the root attribute.
  const NrtRecord before = read(
      "<Duration value=\"1\"/><TargetMaterial umidRef=\"u\"/><Duration value=\"2\"/>"
      "<LastUpdate value=\"later\"/>",
      " lastUpdate=\"root\"");
  EXPECT_EQ(before.duration, L"2");
  EXPECT_EQ(before.status, L"none");
  EXPECT_EQ(before.umidRef, L"u");
  EXPECT_EQ(before.lastUpdate, L"later");

  // Element names are case-sensitive: targetMaterial does not start the reading, so the Duration
  // after it is ignored too and only the root attribute arrives. Status is then empty, not "none".
  const NrtRecord lower = read("<targetMaterial status=\"OK\"/><Duration value=\"3\"/>", " lastUpdate=\"x\"");
  EXPECT_EQ(lower.lastUpdate, L"x");
  EXPECT_EQ(lower.status, L"");
  EXPECT_EQ(lower.duration, L"");

  // A default record has an empty status; "none" appears only once a TargetMaterial without a
  // status has been parsed. A null acquisitionRecord means the element was absent.
  const NrtRecord fresh;
  EXPECT_EQ(fresh.status, L"");
  EXPECT_TRUE(fresh.klvPacketTable.empty());
  EXPECT_EQ(fresh.acquisitionRecord, nullptr);
}

TEST(NrtRecordReader, RowRules) {
  const NrtRecord r = read(
      "<TargetMaterial status=\"OK\"/>"
      "<LtcChangeTable tcFps=\"30\" halfStep=\"true\"><LtcChange frameCount=\"0\" value=\"a\" status=\"increment\"/>"
      "<LtcChange frameCount=\"5\" value=\"b\"/><Other/>text</LtcChangeTable>"
      "<KlvPacketTable><KlvPacket frameCount=\"1\" status=\"spot\"/>"
      "<KlvPacket frameCount=\"2\" key=\"k\" lengthValue=\"0141\"/></KlvPacketTable>"
      "<AudioFormat numOfChannel=\"2\"><AudioRecPort port=\"A1\" audioCodec=\"LPCM\"/>"
      "<AudioRecPort trackDst=\"x\"/><AudioRecPort port=\"A2\"/></AudioFormat>"
      "<Device manufacturer=\"M\" serialNo=\"4294967295\"><Element x=\"ONBOARD4K\" hardware=\"no\" "
      "y=\"ONBOARD4K\"/></Device>"
      "<Camera serialNo=\"4294967295\"/>"
      "<RelevantFiles><RelevantTo file=\"b\"/><RelatedTo file=\"a\"/><RelatedTo file=\"c\"/></RelevantFiles>"
      "<UserDescriptiveMetadata><Meta name=\"n\" content=\"caf\xC3\xA9\"/><Meta "
      "content=\"\xFF\"/></UserDescriptiveMetadata>"
      "<ExtendedContents><cdl:ColorCorrectionCollection><cdl:ColorCorrection><cdl:SOPNode>"
      "<cdl:Slope>1 1 1</cdl:Slope><cdl:Power>2 2 2</cdl:Power></cdl:SOPNode><cdl:SatNode>"
      "<cdl:Saturation>0.9</cdl:Saturation></cdl:SatNode></cdl:ColorCorrection>"
      "</cdl:ColorCorrectionCollection></ExtendedContents>"
      "<Title usAscii=\"t\"><lib:Alias>\xE6\x92\xAE</lib:Alias></Title>"
      "<Creator name=\"bad\xFF\"/><AcquisitionRecord/>");
  ASSERT_EQ(r.ltcChangeTable.changes.size(), 4u);  // "Other" and the text repeat the last row
  // The second LtcChange has no status, so it keeps the one from the row before: attributes
  // overwrite a working row that is not cleared between rows.
  EXPECT_EQ(r.ltcChangeTable.changes[1].status, L"increment");
  EXPECT_EQ(r.ltcChangeTable.changes[3].value, L"b");
  EXPECT_EQ(r.ltcChangeTable.tcFps, L"30");
  ASSERT_EQ(r.klvPacketTable.size(), 1u);          // a packet without key adds no row ...
  EXPECT_EQ(r.klvPacketTable[0].status, L"spot");  // ... but its status stays in the row
  // The frameCount "1" of the keyless packet was overwritten by the second packet, which has no
  // status of its own to replace "spot".
  EXPECT_EQ(r.klvPacketTable[0].frameCount, L"2");
  // Three AudioRecPort elements leave two rows, and the trackDst of the element without a port is
  // found in the second.
  ASSERT_EQ(r.audioRecPorts.size(), 2u);
  EXPECT_EQ(r.audioRecPorts[1].trackDst, L"x");
  EXPECT_EQ(r.deviceManufacturer, L"M");
  // 4294967295, the largest 32-bit unsigned value, reads as no serial number for the Device, while
  // the Camera below keeps the same text.
  EXPECT_EQ(r.deviceSerialNo, L"");
  EXPECT_EQ(r.deviceHardware, L"ONBOARD4K");  // the attribute after "hardware"
  EXPECT_EQ(r.cameraSerialNo, L"4294967295");
  // Of the three children only the first RelatedTo gives an entry; the RelevantTo before it and
  // the second RelatedTo add none.
  ASSERT_EQ(r.relevantFiles.size(), 1u);
  EXPECT_EQ(r.relevantFiles[0].file, L"a");
  ASSERT_EQ(r.userDescriptiveMetadata.size(), 2u);
  EXPECT_EQ(r.userDescriptiveMetadata[0].second, "caf\xC3\xA9");
  // These pairs stay narrow bytes, so an invalid \xFF survives here, though it empties the wide
  // creator below. A missing name gives an empty string and does not drop the pair.
  EXPECT_EQ(r.userDescriptiveMetadata[1], std::make_pair(std::string(), std::string("\xFF")));
  EXPECT_EQ(r.cdlSlope, L"1 1 1");
  // The missing Offset stays empty and does not keep Slope or Power from being read.
  EXPECT_EQ(r.cdlOffset, L"");
  EXPECT_EQ(r.cdlPower, L"2 2 2");
  EXPECT_EQ(r.cdlSaturation, L"0.9");
  // The three UTF-8 bytes E6 92 AE decode to the single character U+64AE.
  EXPECT_EQ(r.unicodeTitle, L"\u64ae");
  EXPECT_EQ(r.creator, L"");                // invalid UTF-8
  ASSERT_NE(r.acquisitionRecord, nullptr);  // an AcquisitionRecord without groups: an empty map
  EXPECT_TRUE(r.acquisitionRecord->empty());
}

TEST(NrtRecordReader, BadInputAndByteForm) {
  RecordingHandler handler;
  // The input ends inside the TargetMaterial start tag. The status already seen must not leak into
  // the returned record; the error goes to the handler.
  std::istringstream cut("<NonRealTimeMeta><TargetMaterial status=\"OK\"");
  EXPECT_EQ(NonRealTimeMetadataXMLHandler().parse(cut, &handler).status, L"");
  EXPECT_TRUE(handler.hasError());

  const std::string text = "<NonRealTimeMeta><TargetMaterial status=\"NG\"/><PlanningMetadataRef/></NonRealTimeMeta>";
  std::vector<unsigned char> bytes(text.begin(), text.end());
  // Kept to show that parse leaves the caller's buffer as it was, since it takes the vector
  // itself.
  const auto copy = bytes;
  NrtRecord record;
  // A null handler is accepted. The exact comparison below also shows that nothing else, not even
  // a newline, reaches stderr.
  const std::string printed = stderrOf([&] { record = NonRealTimeMetadataByteStreamHandler().parse(bytes, nullptr); });
  EXPECT_EQ(record.status, L"NG");
  EXPECT_EQ(printed, "Found ParsePlanningMetadataRefElement");
  EXPECT_EQ(bytes, copy);

  std::vector<unsigned char> bad{'<', 'a', '>', '<', 'b'};
  // Without a handler the parse error is printed to stderr; only its " : " separator is checked,
  // not the wording.
  const std::string report = stderrOf([&] { NonRealTimeMetadataByteStreamHandler().parse(bad, nullptr); });
  EXPECT_NE(report.find(" : "), std::string::npos) << report;
  std::string deep;
  // None of the 5000 elements is closed, so the depth limit has to stop the parse before the end
  // of input is reported. The single report below proves that order.
  for (int i = 0; i < 5000; ++i) deep += "<a>";
  std::vector<unsigned char> deepBytes(deep.begin(), deep.end());
  RecordingHandler deepHandler;
  EXPECT_EQ(NonRealTimeMetadataByteStreamHandler().parse(deepBytes, &deepHandler).status, L"");
  ASSERT_EQ(deepHandler.reports.size(), 1u);
  EXPECT_EQ(deepHandler.reports[0].what, "element nesting too deep");
}

TEST(NrtRecord, EnsureUri) {
  struct Row {
    const wchar_t* path;
    const wchar_t* uri;
  };
  const Row rows[] = {{L"", L""},
                      {L"./a/b.MXF", L"./a/b.MXF"},
                      {L"/Clip/a.MXF", L"./Clip/a.MXF"},
                      {L"file::///x/a", L"file::///x/a"},
                      {L"file:///x/a", L"./file:///x/a"},
                      {L"Clip/a.MXF", L"./Clip/a.MXF"},
                      {L"a.MXF", L"a.MXF"}};
  for (const Row& row : rows) EXPECT_EQ(KORVANE_XML::ensureURI(row.path), row.uri) << row.path;
}
