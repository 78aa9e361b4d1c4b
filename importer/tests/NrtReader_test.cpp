// The NonRealTimeMeta reader: getters, status, LTC and change tables, marks and reloading.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ImporterTestSupport.h"
#include "RecordingHandler.h"
#include "arvo/importer/xml/NonRealtimeXMLReader.h"

using importertest::errorOf;

namespace {

const char* kFull =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<NonRealTimeMeta xmlns=\"urn:x\" xmlns:lib=\"urn:y\" lastUpdate=\"2014-05-12T10:24:31+09:00\">\n"
    "  <TargetMaterial umidRef=\"060A2B34\" status=\"KEEP\"/>\n"
    "  <Duration value=\"400\"/>\n"
    "  <LtcChangeTable tcFps=\"30\" halfStep=\"true\">\n"
    "    <LtcChange frameCount=\"0\" value=\"42000100\" status=\"increment\"/>\n"
    "    <Other frameCount=\"10\" value=\"44000100\" status=\"x\"/>\n"
    "    <LtcChange frameCount=\"399\" value=\"43800600\" status=\"end\"/>\n"
    "  </LtcChangeTable>\n"
    "  <KlvPacketTable>\n"
    "    <KlvPacket key=\"060E2B34010101050301020A02000000\" frameCount=\"0\" lengthValue=\"075F494E2D303031\" "
    "status=\"spot\"/>\n"
    "    <KlvPacket key=\"060E2B34010101050301020A02000000\" frameCount=\"0\" lengthValue=\"0141\" status=\"spot\"/>\n"
    "  </KlvPacketTable>\n"
    "  <CreationDate value=\"2014-05-12T10:24:31+09:00\"/>\n"
    "  <KeyFrame frameCount=\"12\"/>\n"
    "  <Title usAscii=\"ascii\"><lib:Alias xml:lang=\"ja\">unicode</lib:Alias></Title>\n"
    "  <Description>about</Description>\n"
    "  <Creator name=\"me\"/>\n"
    "  <VideoFormat><VideoFrame videoCodec=\"AVC\" formatFps=\"59.94p\"/>"
    "<VideoLayout aspectRatio=\"16:9\"/></VideoFormat>\n"
    "  <AudioFormat numOfChannel=\"2\"><AudioRecPort audioCodec=\"LPCM24\"/></AudioFormat>\n"
    "  <RecordingMode type=\"normal\"/>\n"
    "  <BodyUmidWhoChangeTable><BodyUmidWhoChange frameCount=\"0\" value=\"v\"/>"
    "<BodyUmidWhoChange value=\"no frame\"/></BodyUmidWhoChangeTable>\n"
    "  <AcquisitionRecord><ChangeTable name=\"ShutterSpeed\"><Event frameCount=\"5\" status=\"start\"/>"
    "<Other/><Event frameCount=\"9\"/></ChangeTable><Group/></AcquisitionRecord>\n"
    "</NonRealTimeMeta>\n";

bool load(NonRealtimeXMLReader& reader, const std::string& text) {
  std::istringstream in(text);
  RecordingHandler handler;
  return reader.openStream(in, &handler);
}

}  // namespace

TEST(NonRealtimeXMLReader, Getters) {
  NonRealtimeXMLReader reader;
  EXPECT_FALSE(reader.inRange(0));
  EXPECT_EQ(reader.frameCount(), -1);
  ASSERT_TRUE(load(reader, kFull));
  EXPECT_EQ(reader.lastUpdate(), "2014-05-12T10:24:31+09:00");
  EXPECT_EQ(reader.status(), arvo::metadata::nrt::material::keep);
  EXPECT_EQ(reader.umidRef(), "060A2B34");
  EXPECT_EQ(reader.asciiTitle(), "ascii");
  EXPECT_EQ(reader.unicodeTitle(), "unicode");
  EXPECT_EQ(reader.description(), "about");
  EXPECT_EQ(reader.creator(), "me");
  EXPECT_EQ(reader.videoCodec(), "AVC");
  EXPECT_EQ(reader.formatFps(), "59.94p");
  EXPECT_EQ(reader.aspectRatio(), "16:9");
  EXPECT_EQ(reader.audioCodec(), "LPCM24");
  EXPECT_EQ(reader.numOfChannel(), "2");
  EXPECT_EQ(reader.recordingMode(), std::make_pair(std::string("normal"), std::string("")));
  EXPECT_EQ(reader.frameCount(), 400);
  EXPECT_TRUE(reader.inRange(399));
  EXPECT_FALSE(reader.inRange(400));
  EXPECT_DOUBLE_EQ(reader.frameRate(), 60000.0 / 1001.0);
  EXPECT_TRUE(reader.isHalfStep());
  EXPECT_TRUE(reader.isDropFrame());
  EXPECT_EQ(reader.startTimecode(), 3600);
  ASSERT_EQ(reader.ltcChangeTable()->getLtcChanges().size(), 3u);  // the "Other" row is read too
  unsigned int keyFrame = 0;
  EXPECT_TRUE(reader.keyFrame(keyFrame));
  EXPECT_EQ(keyFrame, 12u);

  const auto marks = reader.essenceMarks();
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks.begin()->second.name, "A");  // the shot mark before the mark in
  EXPECT_EQ(reader.markIn().name, "_IN-001");
  EXPECT_EQ(reader.markOut(), EssenceMark());
  EXPECT_EQ(reader.essenceMark(7), EssenceMark());

  const auto who = reader.bodyUmidWhoChangeTable();
  ASSERT_EQ(who.size(), 1u);  // the row without frameCount is skipped
  EXPECT_EQ(who[0].status, "");
  EXPECT_TRUE(reader.bodyUmidBasicChangeTable().empty());
  const auto acquisition = reader.acquisitionRecordChangeTable();
  ASSERT_EQ(acquisition.size(), 1u);
  EXPECT_EQ(acquisition[0].name, "ShutterSpeed");
  ASSERT_EQ(acquisition[0].events.size(), 2u);
  EXPECT_EQ(acquisition[0].events[1].frameCount, 9);
  EXPECT_EQ(acquisition[0].events[1].status, "");
}

TEST(NonRealtimeXMLReader, StatusTexts) {
  struct Row {
    const char* target;
    int status;
    const char* withNone;
  };
  const Row rows[] = {{"<TargetMaterial status=\"OK\"/>", 0, "OK"},
                      {"<TargetMaterial status=\"NG\"/>", 2, "NG"},
                      {"<TargetMaterial status=\"ok\"/>", 3, "ok"},
                      {"<TargetMaterial status=\"OK \"/>", 3, "OK "},
                      {"<TargetMaterial/>", 3, "none"},
                      {"", 3, "none"}};
  for (const Row& row : rows) {
    NonRealtimeXMLReader reader;
    ASSERT_TRUE(load(reader, std::string("<NonRealTimeMeta>") + row.target + "</NonRealTimeMeta>"));
    EXPECT_EQ(reader.status(), row.status) << row.target;
    EXPECT_EQ(reader.statusString(true), row.withNone);
  }
}

TEST(NonRealtimeXMLReader, LtcTablesAndReloading) {
  NonRealtimeXMLReader reader;
  ASSERT_TRUE(load(reader,
                   "<NonRealTimeMeta><LtcChangeTable tcFps=\"\" halfStep=\"true\">"
                   "<LtcChange frameCount=\"0\" value=\"0\"/></LtcChangeTable></NonRealTimeMeta>"));
  EXPECT_FALSE(reader.ltcChangeTable());
  ASSERT_TRUE(load(reader, "<NonRealTimeMeta><LtcChangeTable tcFps=\"25\" halfStep=\"TRUE\"/></NonRealTimeMeta>"));
  EXPECT_FALSE(reader.isHalfStep());
  EXPECT_TRUE(reader.ltcChangeTable()->getLtcChanges().empty());
  // A table the reader cannot take fails the load, without an exception: the reader's error,
  // naming the element, the attribute and the text, goes to the handler, and nothing is kept.
  const auto refusal = [&](const std::string& text) {
    std::istringstream in(text);
    RecordingHandler handler;
    if (reader.openStream(in, &handler) || handler.reports.size() != 1) return std::string("loaded");
    return handler.reports[0].what;
  };
  const std::pair<std::string, const char*> damaged[] = {
      {"<LtcChangeTable tcFps=\"x25\"/>", "LtcChangeTable tcFps=\"x25\": not a decimal number"},
      {"<LtcChangeTable tcFps=\"plain\"/>", "LtcChangeTable tcFps=\"plain\": not a decimal number"},
      {"<LtcChangeTable tcFps=\"25\"><LtcChange frameCount=\"abc\" value=\"0\"/></LtcChangeTable>",
       "LtcChange frameCount=\"abc\": not a decimal number"},
      {"<LtcChangeTable tcFps=\"25\"><LtcChange frameCount=\"99999999999\" value=\"0\"/></LtcChangeTable>",
       "LtcChange frameCount=\"99999999999\": out of range"},
  };
  for (const auto& [table, message] : damaged) {
    ASSERT_TRUE(load(reader, kFull));
    EXPECT_EQ(refusal("<NonRealTimeMeta>" + table + "</NonRealTimeMeta>"), message);
    EXPECT_FALSE(reader.document());
    EXPECT_EQ(reader.frameCount(), -1);
    // The marks of a refused document are its error, as when the load threw it (the importer's
    // metadata pass fails on it).
    EXPECT_EQ(errorOf([&] { reader.essenceMarks(); }), message);
  }
  // A KlvPacket row that cannot be read fails the load itself, as it always has, though the
  // marks are made only when asked for; so does a frame rate that does not read.
  const std::string bad = std::string(kFull).replace(std::string(kFull).find("status=\"spot\""), 13, "status=\"Spot\"");
  EXPECT_EQ(refusal(bad), "Invalid essence mark status attribute");
  const std::string badRate = std::string(kFull).replace(std::string(kFull).find("59.94p"), 6, "59.94P");
  EXPECT_NE(refusal(badRate), "loaded");
  EXPECT_FALSE(reader.document());

  // Reloading without an LTC change table keeps the marks, frame count and rate.
  ASSERT_TRUE(load(reader, kFull));
  ASSERT_TRUE(load(reader, "<NonRealTimeMeta><Duration value=\"5\"/></NonRealTimeMeta>"));
  EXPECT_EQ(reader.essenceMarks().size(), 2u);
  EXPECT_EQ(reader.frameCount(), 400);
  // A document put in place by the editor's own load while the marks are still to be made: the
  // marks are those of the document the reader holds.
  ASSERT_TRUE(load(reader, kFull));
  std::istringstream other(
      "<NonRealTimeMeta><KlvPacketTable><KlvPacket frameCount=\"7\" lengthValue=\"0142\" status=\"spot\"/>"
      "</KlvPacketTable></NonRealTimeMeta>");
  RecordingHandler handler;
  ASSERT_TRUE(reader.ArvoXMLEditor::openStream(other, &handler));
  const auto marks = reader.essenceMarks();
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks.begin()->second.name, "B");
  // A failed load leaves the reader as new.
  EXPECT_FALSE(load(reader, "<NonRealTimeMeta><Duration"));
  EXPECT_TRUE(reader.essenceMarks().empty());
  EXPECT_EQ(reader.frameCount(), -1);
  EXPECT_EQ(reader.frameRate(), 0.0);
  EXPECT_EQ(reader.status(), 3);
  EXPECT_EQ(reader.formatFps(), "");
  unsigned int frame = 77;
  EXPECT_FALSE(reader.keyFrame(frame));
  EXPECT_EQ(frame, 77u);
}
