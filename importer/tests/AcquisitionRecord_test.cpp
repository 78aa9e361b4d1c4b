// The acquisition record reader: value readers, groups, and the property contents of the sets.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ImporterTestSupport.h"
#include "RecordingHandler.h"
#include "arvo/importer/xml/AcquisitionRecordParser.h"
#include "arvo/importer/xml/RapidXmlDocument.h"
#include "arvo/metadata/mxf/CameraUnitMetadata.h"
#include "arvo/metadata/mxf/LensUnitMetadata.h"
#include "arvo/metadata/mxf/UserDefinedAcquisitionMetadata.h"

using importertest::errorOf;
using namespace arvo::acquisition;

namespace {

std::shared_ptr<KvPropertyMap> parse(const std::string& groups) {
  // The groups are pasted in as raw markup, so names and values given to the helpers must already
  // be valid inside a quoted XML attribute.
  std::istringstream in("<NonRealTimeMeta><AcquisitionRecord>" + groups + "</AcquisitionRecord></NonRealTimeMeta>");
  RecordingHandler handler;
  const auto doc = RapidXmlReader(&handler).node(in, 1);
  // A non-fatal check: parsing still goes ahead after a failure here.
  EXPECT_NE(doc, nullptr);
  return AcquisitionRecordParser(doc).parse();
}

std::string group(const std::string& name, const std::string& items) {
  return "<Group name=\"" + name + "\">" + items + "</Group>";
}

std::string item(const std::string& name, const std::string& value) {
  return "<Item name=\"" + name + "\" value=\"" + value + "\"/>";
}

const CameraUnitMetadata& camera(const KvPropertyMap& map) {
  // The reference points into an object owned through the map's shared pointer, so callers keep
  // the map in a local variable while they use it.
  return *map.at(L"CameraUnitMetadata").GetValue<std::shared_ptr<CameraUnitMetadata>>();
}

}  // namespace

TEST(AcquisitionValueReaders, Table) {
  struct Row {
    const char* reader;
    const char* text;
    const char* result;  // the number, or the error
  };
  // The rows sit at the edges of each reader: the largest value and one past it, a leading blank
  // accepted, trailing characters refused. Hex text is read without a prefix, so 1A2B gives 6699,
  // and five digits overflow 16 bits. The mode and cdl readers take either a known name or a plain
  // number that fits 8 bits.
  const Row rows[] = {
      {"u32", "800", "800"},
      {"u32", " 4294967295", "4294967295"},
      {"u32", "800x", "assertion failure: valid UInt32"},
      {"u32", "4294967296", "assertion failure: valid UInt32"},
      {"u32", "-1", "assertion failure: valid UInt32"},
      {"u32", "", "assertion failure: valid UInt32"},
      {"u16", "65535", "65535"},
      {"u16", "65536", "assertion failure: valid UInt16"},
      {"i16", "-12", "-12"},
      {"i16", "-32768", "-32768"},
      {"i16", "40000", "assertion failure: valid Int16"},
      {"u8", "255", "255"},
      {"u8", "256", "assertion failure: valid UInt8"},
      {"hex", "1A2B", "6699"},
      {"hex", "ffff", "65535"},
      {"hex", "12345", "assertion failure: valid UInt16 (hex)"},
      {"hex", "1G", "assertion failure: valid UInt16 (hex)"},
      {"mode", "ProgressiveFrame", "2"},
      {"mode", "UndefinedMethod", "255"},
      {"mode", "7", "7"},
      {"mode", "300", "assertion failure: valid UInt8"},
      {"cdl", "Undefined", "255"},
      {"cdl", "12", "12"},
      {"cdl", "R709Video", "5"},
      {"cdl", "O-Log", "2"},
      {"cdl", "O-Log2", "4"},
      {"cdl", "O-Gamut/O-Log3", "7"},
      {"cdl", "O-Log3/O-Gamut.Cine", "8"},
      {"cdl", "ITU-R Rec. BT.2020", "9"},
      {"cdl", "rec709", "assertion failure: valid UInt8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.reader) + " " + row.text);
    const std::string reader = row.reader;
    std::string result;
    // The readers run inside errorOf so that a throw becomes text to compare. A reader name
    // matching none of the branches leaves the result empty and fails its row.
    const std::string error = errorOf([&] {
      if (reader == "u32") result = std::to_string(readUInt32(row.text));
      if (reader == "u16") result = std::to_string(readUInt16(row.text));
      if (reader == "i16") result = std::to_string(readInt16(row.text));
      if (reader == "u8") result = std::to_string(readUInt8(row.text));
      if (reader == "hex") result = std::to_string(readUInt16Hex(row.text));
      if (reader == "mode") result = std::to_string(readImageSensorReadoutMode(row.text));
      if (reader == "cdl") result = std::to_string(readGammaForCDL(row.text));
    });
    // Numbers and errors share one expected column, so a reader that throws where a number is
    // expected shows its message in the failure.
    EXPECT_EQ(error == "no error" ? result : error, row.result);
  }
  // Sixteen bytes are read from 32 hex digits, and the trailing x is tolerated.
  const arvo::importer::Label label = readLabel("060E2B34040101010401010101020000x");
  EXPECT_EQ(label[0], 0x06);
  EXPECT_EQ(label[13], 0x02);
  // In turn: not hex at all, one digit short, two further hex digits, and a last byte that is not
  // hex. Extra hex digits are refused although the stray x above was not.
  for (const char* bad : {"rec709", "060E2B3404010101040101010102000", "060E2B34040101010401010101020000AA",
                          "060E2B340401010104010101010200ZZ"}) {
    EXPECT_EQ(errorOf([&] { readLabel(bad); }), "assertion failure: valid label") << bad;
  }
}

TEST(AcquisitionRecord, Groups) {
  EXPECT_TRUE(parse("").get()->empty());
  // Groups with an unknown name or no name add nothing, not even an empty entry.
  EXPECT_TRUE(parse(group("OtherSet", item("ISOSensitivity", "1")) + "<Group/>").get()->empty());

  // Two camera groups surround an empty lens group, to show how repeated groups combine and how
  // far a bad value reaches.
  const auto map = parse(group("CameraUnitMetadataSet", item("ISOSensitivity", "800x") + item("WhiteBalance", "5600")) +
                         group("LensUnitMetadataSet", "") +
                         group("CameraUnitMetadataSet", item("CaptureGammaEquation", "ITU-R BT.709-5") +
                                                            item("capturecolorprimaries", "rec2020")));
  // Three groups give two entries, as both camera groups end up under one key. Being fatal, this
  // check also protects the lookups below.
  ASSERT_EQ(map->size(), 2u);
  EXPECT_FALSE(camera(*map).hasWhiteBalance());  // the bad value ended the first group
  EXPECT_FALSE(camera(*map).hasCaptureColourPrimaries());
  // The first group's bad value did not stop the later camera group from being read.
  EXPECT_EQ(camera(*map).getCaptureGammaEquation()[13], 0x02);
  // An empty group still creates its entry, with no attributes set.
  EXPECT_FALSE(map->at(L"LensUnitMetadata").GetValue<std::shared_ptr<LensUnitMetadata>>()->hasLensAttributes());
}

TEST(AcquisitionRecord, PropertyContents) {
  // The user-defined sets are collected in a list, one for each group even when the names repeat,
  // while a camera group has a single entry.
  const auto map = parse(group("ArvoQ47CameraMetadataSet", "") + group("ArvoQ47CameraMetadataSet", "") +
                         group("CameraUnitMetadataSet", ""));
  using Sets = std::vector<std::shared_ptr<UserDefinedAcquisitionMetadata>>;
  const KvProperty& sets = map->at(L"UserDefinedAcquisitionMetadata");
  // Must be fatal, because the lines below index into the list.
  ASSERT_EQ(sets.GetValue<Sets>().size(), 2u);
  EXPECT_TRUE(sets.GetValue<Sets>()[1]->darkProperties().empty());
  EXPECT_FALSE(sets.is_numeric());
  // A property holding objects has no text form and yields the empty string.
  EXPECT_EQ(sets.to_wstring(), L"");
  const KvProperty copy = sets;  // shares the sets
  EXPECT_EQ(copy, sets);
  EXPECT_EQ(copy.GetValue<Sets>()[0].get(), sets.GetValue<Sets>()[0].get());
  // Equality follows the identity of the held objects: two separately created sets differ though
  // nothing was set on either.
  EXPECT_NE(KvProperty(Sets{UserDefinedAcquisitionMetadata::create()}),
            KvProperty(Sets{UserDefinedAcquisitionMetadata::create()}));
  const KvProperty& cam = map->at(L"CameraUnitMetadata");
  EXPECT_EQ(KvProperty(cam), cam);
  // The same holds for a single object: a new camera record is unequal to the one parsed from an
  // empty group.
  EXPECT_NE(KvProperty(CameraUnitMetadata::create()), cam);
}
