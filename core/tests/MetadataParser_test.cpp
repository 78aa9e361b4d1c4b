// The clip summary over a reader that hands out a given XML text and rotation.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "arvo/metadata/IReader.h"
#include "zenoth/core/MetaDataParser.h"

using zenoth::core::MetaDataParser;

namespace {

// Feeds MetaDataParser a fixed XML text and rotation in place of a clip file and checks the
// summary it draws from them. A Factory hands the parser a FakeReader and notes the paths asked
// for, so a test can tell whether a reader was wanted at all. summarise joins the two for tests
// that care only about the result, and expectNotValid states what a rejected clip looks like.
const char* const kClipXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<NonRealTimeMeta xmlns="urn:schemas-opticalCartridge:nonRealTimeMeta:ver.2.00">
	<TargetMaterial umidRef="060A2B34" status="OK"/>
	<Duration value="240"/>
	<KlvPacketTable>
		<KlvPacket key="060E2B34010101050301020A02000000" frameCount="0" lengthValue="00" status="spot"/>
	</KlvPacketTable>
	<VideoFormat>
		<VideoFrame videoCodec="Q-RVN-6K" captureFps="29.97p" formatFps="29.97p"/>
		<VideoLayout pixel="3840" numOfVerticalLine="2160" aspectRatio="16:9"/>
	</VideoFormat>
	<Device manufacturer="Arvo" modelName="FX-CAM 1" serialNo="1"/>
	<Lens modelName="FX Zoom"/>
</NonRealTimeMeta>
)";

class FakeReader : public arvo::metadata::IReader {
 public:
  FakeReader(std::string xml, std::int32_t rotate, bool throwOnXml = false)
      : xml_(std::move(xml)), rotate_(rotate), throwOnXml_(throwOnXml) {}
  // No frames and no frame data, so what the summary holds must come from the XML, the rotation
  // and the path.
  std::uint64_t getFrameCount() override { return 0; }
  Pavro getPavro(std::uint64_t) override { return {}; }
  std::vector<std::uint8_t> getRT(std::uint64_t) override { return {}; }
  std::vector<std::uint8_t> getBinaryNRT(arvo::metadata::BinaryNRTItem) override { return {}; }
  std::string getNRT() override {
    if (throwOnXml_) throw std::runtime_error("file error");
    return xml_;
  }
  std::int32_t getRotate() override { return rotate_; }

 private:
  std::string xml_;
  std::int32_t rotate_;
  bool throwOnXml_;
};

// A factory that records the paths it was asked for.
struct Factory {
  explicit Factory(std::shared_ptr<arvo::metadata::IReader> r) : reader(std::move(r)) {}
  std::shared_ptr<arvo::metadata::IReader> reader;
  std::vector<std::string> asked;
  MetaDataParser::ReaderFactory make() {
    // The function refers to this Factory, so it must not be called after the Factory is gone. A
    // null reader stands for a clip that nothing can open.
    return [this](const std::string& path) {
      asked.push_back(path);
      return reader;
    };
  }
};

MetaDataParser summarise(const std::string& path, std::string xml, std::int32_t rotate = 90) {
  Factory factory{std::make_shared<FakeReader>(std::move(xml), rotate)};
  // The factory ends with this function, so the clip has to be read during construction.
  return MetaDataParser(path, factory.make());
}

void expectNotValid(const MetaDataParser& s) {
  EXPECT_EQ(s.getClipName(), "");
  EXPECT_EQ(s.getExtension(), "");
  EXPECT_EQ(s.getFormatFps(), 0);
  EXPECT_EQ(s.getResolutionWidth(), 0);
  EXPECT_EQ(s.getResolutionHeight(), 0);
  EXPECT_EQ(s.getClipDuration(), 0);
  EXPECT_FALSE(s.getIsQRVN());
  // 0 and not -1: a rejected clip differs from one whose rotation is unknown, just as its empty
  // status differs from "none".
  EXPECT_EQ(s.getRotate(), 0);
  EXPECT_EQ(s.getCameraModelName(), "");
  EXPECT_EQ(s.getLensModelName(), "");
  EXPECT_EQ(s.getFlagStatus(), "");
  EXPECT_FALSE(s.hasRating());
  EXPECT_FALSE(s.hasMarker());
}

// Throws when the text is absent, so a change to the XML cannot turn a missing-element test into
// one on the full text. Just the first match is removed.
std::string without(std::string xml, const std::string& line) {
  const auto at = xml.find(line);
  if (at == std::string::npos) throw std::logic_error("not in the text: " + line);
  return xml.erase(at, line.size());
}

}  // namespace

TEST(MetaDataParser, SummarisesTheClipsXml) {
  Factory factory{std::make_shared<FakeReader>(kClipXml, 90)};
  const MetaDataParser s("/Volumes/Card/Clip/C0001.mxf", factory.make());
  EXPECT_EQ(factory.asked, std::vector<std::string>{"/Volumes/Card/Clip/C0001.mxf"});
  EXPECT_EQ(s.getClipName(), "C0001.mxf");
  EXPECT_EQ(s.getExtension(), ".MXF");
  // The whole part of 29.97p; the fraction is cut, not rounded to 30.
  EXPECT_EQ(s.getFormatFps(), 29);
  EXPECT_EQ(s.getResolutionWidth(), 3840);
  EXPECT_EQ(s.getResolutionHeight(), 2160);
  EXPECT_EQ(s.getClipDuration(), 240);
  EXPECT_TRUE(s.getIsQRVN());
  EXPECT_EQ(s.getRotate(), 90);
  EXPECT_EQ(s.getCameraModelName(), "FX-CAM 1");
  EXPECT_EQ(s.getLensModelName(), "FX Zoom");
  EXPECT_EQ(s.getFlagStatus(), "OK");
  EXPECT_TRUE(s.hasRating());
  EXPECT_TRUE(s.hasMarker());
}

TEST(MetaDataParser, ClipNameOfAPath) {
  // The name is what follows the last slash, so a path ending in a slash has none.
  EXPECT_EQ(MetaDataParser::getClipName(""), "");
  EXPECT_EQ(MetaDataParser::getClipName("C0001.MP4"), "C0001.MP4");
  EXPECT_EQ(MetaDataParser::getClipName("/a/b/"), "");
  EXPECT_EQ(MetaDataParser::getClipName("/a/b/C0001.MP4"), "C0001.MP4");
}

TEST(MetaDataParser, ExtensionOfTheClipPath) {
  // A leading dot starts a name and not an extension, a dot in a folder does not count, and of
  // several dots the last decides. The result is in capitals.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/clips/c.mp4", ".MP4"}, {"/clips/c.Mxf", ".MXF"}, {"/clips/noext", ""},
      {"/clips/.hidden", ""},   {"/cl.ips/c", ""},        {"/clips/c.tar.mxf", ".MXF"},
  };
  for (const auto& [path, extension] : cases) {
    EXPECT_EQ(summarise(path, kClipXml).getExtension(), extension) << path;
  }
}

TEST(MetaDataParser, MissingElementsGiveZerosAndNoStatus) {
  const MetaDataParser noLayout = summarise(
      "c.mxf", without(kClipXml, R"(<VideoLayout pixel="3840" numOfVerticalLine="2160" aspectRatio="16:9"/>)"));
  EXPECT_EQ(noLayout.getResolutionWidth(), 0);
  EXPECT_EQ(noLayout.getResolutionHeight(), 0);
  EXPECT_EQ(noLayout.getClipDuration(), 240);
  EXPECT_EQ(noLayout.getFormatFps(), 29);

  const MetaDataParser noStatus = summarise("c.mxf", without(kClipXml, R"( status="OK")"));
  EXPECT_EQ(noStatus.getFlagStatus(), "none");
  EXPECT_FALSE(noStatus.hasRating());

  // An empty text counts as a clip without metadata, not as a malformed one: the name and
  // extension still come from the path and the -1 from the reader.
  const MetaDataParser empty = summarise("/x/c.mp4", "", -1);
  EXPECT_EQ(empty.getClipName(), "c.mp4");
  EXPECT_EQ(empty.getExtension(), ".MP4");
  EXPECT_EQ(empty.getRotate(), -1);
  EXPECT_EQ(empty.getFormatFps(), 0);
  EXPECT_EQ(empty.getCameraModelName(), "");
  EXPECT_EQ(empty.getFlagStatus(), "none");
  EXPECT_FALSE(empty.hasRating());
  EXPECT_FALSE(empty.hasMarker());
}

TEST(MetaDataParser, MalformedXmlMakesTheWholeSummaryNotValid) {
  // The cut leaves the root element open. Status and duration stand complete before it, yet
  // neither may be reported.
  expectNotValid(summarise("/x/c.mxf", std::string(kClipXml).substr(0, 300)));
  // Elements nested 100,000 deep and left open, 2.8 million characters of them; the depth has to
  // end in an empty summary and not in an exhausted stack.
  std::string deep;
  for (int i = 0; i < 100'000; ++i) deep += "<TargetMaterial status=\"OK\">";
  expectNotValid(summarise("/x/c.mxf", deep));
}

TEST(MetaDataParser, UnreadableClipsAreNotValid) {
  // Three ways to fail follow: no reader, a reader that throws on the XML, and a factory that
  // throws. In each the constructor must let no exception out.
  Factory none{nullptr};
  expectNotValid(MetaDataParser("/x/c.mov", none.make()));

  Factory failing{std::make_shared<FakeReader>(kClipXml, 0, true)};
  expectNotValid(MetaDataParser("/x/c.mxf", failing.make()));

  const auto throwing = [](const std::string&) -> std::shared_ptr<arvo::metadata::IReader> {
    throw std::runtime_error("no such file");
  };
  expectNotValid(MetaDataParser("/x/c.mxf", throwing));
}

TEST(MetaDataParser, InvalidUtf8PathMakesNoReader) {
  Factory factory{std::make_shared<FakeReader>(kClipXml, 0)};
  // 0xC3 opens a two-byte sequence, but a full stop follows it; C0 80 is an overlong form that
  // UTF-8 forbids. The path is turned down before the factory is called, as the empty list of
  // asked paths shows.
  expectNotValid(MetaDataParser("/x/\xC3.mxf", factory.make()));
  expectNotValid(MetaDataParser("/x/\xC0\x80.mxf", factory.make()));
  EXPECT_TRUE(factory.asked.empty());
}

TEST(MetaDataParser, EmptyPathReadsNothing) {
  Factory factory{std::make_shared<FakeReader>(kClipXml, 0)};
  MetaDataParser s("", factory.make());
  expectNotValid(s);
  // One object can be read into again: the empty summary takes on the new clip's values.
  s.readMetadata("/x/c.mxf", factory.make());
  EXPECT_EQ(s.getClipDuration(), 240);
  s.readMetadata("", factory.make());  // leaves the summary as it was
  EXPECT_EQ(s.getClipDuration(), 240);
  // Of the three reads one had a path, and that alone reached the factory.
  EXPECT_EQ(factory.asked.size(), 1u);
}
