// The acquisition sets and their factories: packets read into objects, bad items reported, objects
// written back into items and read again.
#include <gtest/gtest.h>

#include "AcquisitionPackets.h"
#include "KlvTestSupport.h"
#include "arvo/metadata/mxf/AcquisitionMetadataKeys.h"
#include "arvo/metadata/mxf/AcquisitionMetadataObjectFactory.h"
#include "arvo/metadata/mxf/CameraUnitMetadata.h"
#include "arvo/metadata/mxf/CameraUnitMetadataFactory.h"
#include "arvo/metadata/mxf/ExifGPSMetadata.h"
#include "arvo/metadata/mxf/ExifGPSMetadataFactory.h"
#include "arvo/metadata/mxf/LensUnitMetadata.h"
#include "arvo/metadata/mxf/LensUnitMetadataFactory.h"
#include "arvo/metadata/mxf/MXFAcquisitionMetadataModelFactory.h"
#include "arvo/metadata/mxf/MXFAcquisitionMetadataModelParser.h"
#include "arvo/metadata/mxf/UserDefinedAcquisitionMetadata.h"
#include "arvo/metadata/mxf/UserDefinedAcquisitionMetadataFactory.h"

namespace {

using acqtest::Bytes;
using acqtest::hex;
using klvtest::RecordingErrorHandler;
using Reports = std::vector<std::string>;
using namespace acquisitionkeys;

// The copy takes its length from the text, not from the key, so the text must give no more bytes
// than a KLVKey holds. A shorter text leaves the remaining bytes zero.
KLVKey key(std::string_view text) {
  const Bytes b = hex(text);
  KLVKey k{};
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

// Values pass through the setters, which throw outside -8 to 7 for the exponent and above 4095 for
// the mantissa. The cast to eight bits comes before that check, so keep exponents within the range
// of int8_t.
Decimal16 decimal(int exponent, unsigned mantissa) {
  Decimal16 d;
  d.setExponent(static_cast<std::int8_t>(exponent));
  d.setMantissa(mantissa);
  return d;
}

// The arguments are three numerator and denominator pairs in order. The latitude 35, 1, 42, 1,
// 3000, 100 stands for 35/1, 42/1 and 3000/100, that is 35 degrees, 42 minutes, 30 seconds.
ExifRationalTriple triple(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t e,
                          std::uint32_t f) {
  return ExifRationalTriple{{ExifRational{a, b}, ExifRational{c, d}, ExifRational{e, f}}};
}

// The bytes count up from the first one: uid(0x10) is 10 11 12 and so on to 1F. Distinct bytes
// make a shifted or reversed copy show up as a mismatch.
MetadataRoot::UUID uid(std::uint8_t first) {
  MetadataRoot::UUID u{};
  for (std::size_t i = 0; i < u.size(); ++i) u[i] = static_cast<std::uint8_t>(first + i);
  return u;
}

// The warnings and errors an error handler received.
Reports reportsOf(const RecordingErrorHandler& handler) {
  // Events of other kinds are dropped, and the rest keep the order in which they arrived, so tests
  // can compare the whole list and notice a wrong order or a repeated report.
  Reports out;
  for (const auto& e : handler.events) {
    // Searching backwards from position 0 can match only at the start of the string, so this is a
    // prefix test. The trailing space is part of the prefix.
    if (e.rfind("warning ", 0) == 0 || e.rfind("error ", 0) == 0) out.push_back(e);
  }
  return out;
}

// Keeps the objects and the reports of one parse together, because a bad item is expected to show
// in both: a report here, and an absent property there.
struct Parsed {
  MXFAcquisitionMetadataModelParser::Objects objects;
  Reports reports;
};

Parsed parse(const Bytes& packet) {
  // Parser and handler are new for each call, so reports from one packet cannot leak into the
  // expectations for another.
  const auto parser = MXFAcquisitionMetadataModelParser::create();
  const auto handler = std::make_shared<RecordingErrorHandler>();
  // The handler has to be in place before parse(), as the reports are gathered from it once
  // parsing has ended.
  parser->setErrorHandler(handler);
  Parsed parsed;
  parsed.objects = parser->parse(packet);
  parsed.reports = reportsOf(*handler);
  return parsed;
}

// Returns null when the packet did not give exactly one object or when that object has another
// class. The expectations in here do not stop the test, so callers follow up with ASSERT_NE before
// using the pointer.
template <class Set>
std::shared_ptr<Set> only(const Parsed& parsed) {
  EXPECT_EQ(parsed.objects.size(), 1u);
  // EXPECT_EQ records a failure and carries on, so this check is what keeps objects[0] from being
  // read out of an empty list.
  if (parsed.objects.size() != 1) return nullptr;
  auto set = std::dynamic_pointer_cast<Set>(parsed.objects[0]);
  EXPECT_NE(set, nullptr);
  return set;
}

// Builds the full text of a report for an unreadable item. The name is class and property joined
// by a dot, and the failure is the text of the check that did not hold.
std::string invalid(const std::string& name, const std::string& failure) {
  return "error 4F0003 invalid " + name + " value - assertion failure: " + failure;
}

// ---- every property read back ----

TEST(AcquisitionSets, LensSetReadsEveryProperty) {
  const Parsed parsed = parse(acqtest::lensSet());
  const auto lens = only<LensUnitMetadata>(parsed);
  ASSERT_NE(lens, nullptr);
  EXPECT_EQ(parsed.reports, Reports{});
  EXPECT_EQ(lens->instanceUID(), uid(0x10));
  EXPECT_EQ(lens->getIrisInFNumber(), 0x1234);
  EXPECT_EQ(lens->getIrisInTNumber(), 0x1280);
  EXPECT_EQ(lens->getIrisRingPosition(), 0x8000);
  EXPECT_EQ(lens->getFocusPositionFromImagePlane(), decimal(-8, 0xABC));
  // Together with the line above, this covers both ends of the exponent range, -8 and 7, and the
  // largest mantissa, 4095.
  EXPECT_EQ(lens->getFocusPositionFromFrontLensVertex(), decimal(7, 4095));
  EXPECT_EQ(lens->getFocusRingPosition(), 0x4000);
  EXPECT_TRUE(lens->getMacroSetting());
  EXPECT_EQ(lens->getLensZoom35mmStillCameraEquivalent(), decimal(-3, 24));
  EXPECT_EQ(lens->getLensZoomActualFocalLength(), decimal(0, 10));
  EXPECT_EQ(lens->getZoomRingPosition(), 0x2000);
  EXPECT_EQ(lens->getAnamorphicLensSqueezeRatio(), 0xFF);
  EXPECT_EQ(lens->getOpticalInversion(), 0x00);
  EXPECT_EQ(lens->getOpticalExtenderMagnification(), 200);
  EXPECT_EQ(lens->getLensAttributes(), "ZOOM");
  // No dark properties means that every item of the packet was matched to a named property, so a
  // missing or misspelt key in the lens table would show up here.
  EXPECT_TRUE(lens->darkProperties().empty());
}

TEST(AcquisitionSets, CameraSetReadsEveryProperty) {
  const Parsed parsed = parse(acqtest::cameraSet());
  const auto camera = only<CameraUnitMetadata>(parsed);
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(parsed.reports, Reports{});
  EXPECT_EQ(camera->instanceUID(), uid(0x20));
  EXPECT_EQ(camera->getAutoExposureMode(), key("060E2B34040101010510010101010000"));
  // The 16-bit and the long form of this value are separate items with separate properties, so
  // each is checked on its own. The same goes for the ISO sensitivity.
  EXPECT_EQ(camera->getExposureIndexOfPhotoMeter(), 800);
  EXPECT_EQ(camera->getExposureIndexOfPhotoMeterInLongInteger(), 800u);
  EXPECT_EQ(camera->getAutoFocusSensingAreaSetting(), 2);
  EXPECT_EQ(camera->getColourCorrectionFilterWheelSetting(), 1);
  EXPECT_EQ(camera->getNeutralDensityFilterWheelSetting(), 4);
  EXPECT_TRUE(camera->getRotaryShutter());
  EXPECT_EQ(camera->getOpticalAntiAliasingFilter(), 0);
  EXPECT_EQ(camera->getImageSensorEffectiveWidth(), 3840);
  EXPECT_EQ(camera->getImageSensorEffectiveHeight(), 2160);
  // The extra parentheses are needed because the preprocessor would otherwise split the macro's
  // arguments at the comma inside the braces.
  EXPECT_EQ(camera->getCaptureFrameRate(), (Rational{24000, 1001}));
  EXPECT_EQ(camera->getImageSensorReadoutMode(), 3);
  EXPECT_EQ(camera->getImageSensorDecimationRatio(), 1);
  EXPECT_EQ(camera->getImageScanDirection(), 0);
  EXPECT_EQ(camera->getShutterSpeedAngle(), 10800u);
  EXPECT_EQ(camera->getShutterSpeedTime(), (Rational{1, 48}));
  EXPECT_EQ(camera->getCameraMasterGainAdjustment(), -200);
  EXPECT_EQ(camera->getIsoSensitivity(), 800);
  EXPECT_EQ(camera->getIsoSensitivityInLongInteger(), 800u);
  EXPECT_EQ(camera->getColourMatrix(), (RationalArray{{1, 1}, {-1, 2}}));
  EXPECT_EQ(camera->getElectricalExtenderMagnification(), 100);
  EXPECT_EQ(camera->getAutoWhiteBalanceMode(), 0);
  EXPECT_EQ(camera->getWhiteBalance(), 5500);
  EXPECT_EQ(camera->getTintCorrection(), -10);
  EXPECT_EQ(camera->getCameraMasterBlackLevel(), -2);
  EXPECT_EQ(camera->getCameraKneePoint(), 9000);
  EXPECT_EQ(camera->getCameraKneeSlope(), (Rational{3, 4}));
  EXPECT_EQ(camera->getCameraLuminanceDynamicRange(), 600);
  EXPECT_EQ(camera->getCaptureGammaEquation(), key("060E2B340401010D0401010101080000"));
  EXPECT_EQ(camera->getCaptureColourPrimaries(), key("060E2B34040101060401010103030000"));
  EXPECT_EQ(camera->getCodingEquations(), key("060E2B34040101010401010102020000"));
  EXPECT_EQ(camera->getLuminanceCodeRange(), 1);
  EXPECT_EQ(camera->getGammaForCDL(), 2);
  EXPECT_EQ(camera->getColourForCDL(), 3);
  // HalfValue: sign, fraction, exponent.
  EXPECT_EQ(camera->getAscCDL(), (HalfValueArray{{1, 0, 15}, {0, 0, 15}, {0, 1, 14}}));
  EXPECT_EQ(camera->getAcquisitionSettingProcedure(), "AUTO");
  EXPECT_EQ(camera->getCameraSettingFileURI(), "file:a");
  EXPECT_EQ(camera->getCameraAttributes(), "X1");
  EXPECT_TRUE(camera->darkProperties().empty());
}

TEST(AcquisitionSets, UserDefinedSetKeepsTheMakersItemsDark) {
  const Parsed parsed = parse(acqtest::userSet());
  const auto user = only<UserDefinedAcquisitionMetadata>(parsed);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(parsed.reports, Reports{});  // unknown tags of a user-defined set are expected
  EXPECT_EQ(user->instanceUID(), uid(0x30));
  EXPECT_EQ(user->getUdamSetIdentifier(), key("85.10.08.00.46.78.03.1c.51.5e.1a.19.33.f9.11.e0"));
  EXPECT_EQ(user->getUdamSetVersion(), 1);
  // Both tags stay reachable under the key that darkKey() makes from the local tag, with their
  // bytes untouched.
  ASSERT_EQ(user->darkProperties().size(), 2u);
  EXPECT_EQ(user->darkProperty(darkKey(0x8417)), hex("01"));
  EXPECT_EQ(user->darkProperty(darkKey(0x8410)), hex("ABCD"));
}

TEST(AcquisitionSets, GpsSetReadsEveryProperty) {
  const Parsed parsed = parse(acqtest::gpsSet());
  const auto gps = only<ExifGPSMetadata>(parsed);
  ASSERT_NE(gps, nullptr);
  // The absent instance UID is not reported on this path, whereas
  // EmptyItemTableLeavesEveryPropertyAbsent expects error 4F0002 when a lens factory is handed an
  // empty table directly.
  EXPECT_EQ(parsed.reports, Reports{});
  EXPECT_EQ(gps->instanceUID(), MetadataRoot::UUID{});  // no instance UID item: 16 zero bytes
  EXPECT_EQ(gps->getFreshnessOfGPSData(), 5);
  EXPECT_EQ(gps->getGpsVersionID(), 0x02020000u);
  EXPECT_EQ(gps->getGpsLatitudeRef(), 0x4E);
  EXPECT_EQ(gps->getGpsLatitude(), triple(35, 1, 42, 1, 3000, 100));
  EXPECT_EQ(gps->getGpsLongitudeRef(), 0x45);
  EXPECT_EQ(gps->getGpsLongitude(), triple(139, 1, 41, 1, 5000, 100));
  EXPECT_EQ(gps->getGpsAltitudeRef(), 0);
  // A zero denominator is kept as it was read; the pair is stored without being divided.
  EXPECT_EQ(gps->getGpsAltitude(), (ExifRational{0, 0}));
  EXPECT_EQ(gps->getGpsTimeStamp(), triple(12, 1, 30, 1, 45, 1));
  EXPECT_EQ(gps->getGpsSatellites(), "07");
  EXPECT_EQ(gps->getGpsStatus(), 0x41);
  EXPECT_EQ(gps->getGpsMeasureMode(), 0x33);
  EXPECT_EQ(gps->getGpsDOP(), (ExifRational{15, 10}));
  EXPECT_EQ(gps->getGpsSpeedRef(), 0x4B);
  EXPECT_EQ(gps->getGpsSpeed(), (ExifRational{0, 1}));
  EXPECT_EQ(gps->getGpsTrackRef(), 0x54);
  EXPECT_EQ(gps->getGpsTrack(), (ExifRational{11580, 100}));
  EXPECT_EQ(gps->getGpsImageDirectionRef(), 0x4D);
  EXPECT_EQ(gps->getGpsImageDirection(), (ExifRational{90, 1}));
  // An item of length zero counts as present with an empty string. Checking presence first tells
  // it apart from an absent property, whose getter throws.
  EXPECT_TRUE(gps->hasGpsMapDatum());
  EXPECT_EQ(gps->getGpsMapDatum(), "");
  // The explicit length of 11 keeps the closing zero byte, which the property holds as part of its
  // text. Without it the string would end after the 10 visible characters.
  EXPECT_EQ(gps->getGpsDateStamp(), std::string("2024:05:17\0", 11));
  EXPECT_EQ(gps->getGpsDifferential(), 1);
}

// ---- bad items: reported once each with the factory's text, the others still read ----

TEST(AcquisitionSets, BadLensItems) {
  const Parsed parsed = parse(acqtest::badLensSet());
  const auto lens = only<LensUnitMetadata>(parsed);
  ASSERT_NE(lens, nullptr);
  // The list is compared as a whole, so an extra report, a missing one or a changed order fails
  // the test. The checks below then show that a reported item leaves its property absent while its
  // neighbours are still read.
  EXPECT_EQ(parsed.reports, (Reports{invalid("LensUnitMetadata.irisInFNumber", "valid external length"),
                                     invalid("LensUnitMetadata.focusRingPosition", "successful get()")}));
  EXPECT_FALSE(lens->hasIrisInFNumber());
  EXPECT_FALSE(lens->hasFocusRingPosition());
  EXPECT_EQ(lens->getZoomRingPosition(), 0x2000);
  EXPECT_EQ(lens->getLensZoom35mmStillCameraEquivalent(), decimal(-3, 24));
}

TEST(AcquisitionSets, BadCameraItemsInDeclarationOrder) {
  const Parsed parsed = parse(acqtest::badCameraSet());
  const auto camera = only<CameraUnitMetadata>(parsed);
  ASSERT_NE(camera, nullptr);
  // The failure text depends on how the value is read. The key-valued item fails with "successful
  // read()", as the identifier does in BadUserDefinedItems, while the numeric shutter angle fails
  // with "successful get()".
  EXPECT_EQ(parsed.reports, (Reports{invalid("CameraUnitMetadata.autoExposureMode", "successful read()"),
                                     invalid("CameraUnitMetadata.captureFrameRate", "valid external length"),
                                     invalid("CameraUnitMetadata.shutterSpeedAngle", "successful get()"),
                                     invalid("CameraUnitMetadata.colourMatrix", "valid vector external length"),
                                     invalid("CameraUnitMetadata.ascCDL", "successful get()")}));
  EXPECT_FALSE(camera->hasAutoExposureMode());
  EXPECT_FALSE(camera->hasCaptureFrameRate());
  EXPECT_FALSE(camera->hasShutterSpeedAngle());
  EXPECT_FALSE(camera->hasColourMatrix());
  EXPECT_FALSE(camera->hasAscCDL());
  EXPECT_EQ(camera->getIsoSensitivity(), 800);
  EXPECT_TRUE(camera->hasCameraAttributes());
  EXPECT_EQ(camera->getCameraAttributes(), "");
}

// Batches whose element length is not the value's own, padded elements, empty and short batches:
// each read or reported as a batch is, whether or not it fills its item exactly.
TEST(AcquisitionSets, CameraBatchCodings) {
  struct Case {
    const char* item;
    RationalArray colourMatrix;  // when no report
    const char* failure;         // nullptr: read
  };
  // Each row is tag 8118, a two-byte length, then the batch: four-byte count, four-byte element
  // length, elements. 0018 is 24 bytes, a header of 8 and two elements of 8. An element length of
  // 12 makes the reader skip the last four bytes of each, so 8 + 2 x 12 = 32, or 0020. Leftover
  // bytes, such as count 1 with two elements, give "valid external length". Too few bytes, such as
  // count 3 with two elements, give "successful get()". An element length of 4, less than the 8 a
  // Rational takes, gives "valid vector external length".
  const Case cases[] = {
      {"8118 0018 00000002 00000008 00000001 00000001 FFFFFFFF 00000002", {{1, 1}, {-1, 2}}, nullptr},
      {"8118 0020 00000002 0000000C 00000001 00000001 AAAAAAAA FFFFFFFF 00000002 BBBBBBBB", {{1, 1}, {-1, 2}}, nullptr},
      {"8118 0008 00000000 00000008", {}, nullptr},
      {"8118 0009 00000000 00000008 00", {}, "valid external length"},
      {"8118 0019 00000002 00000008 00000001 00000001 FFFFFFFF 00000002 00", {}, "valid external length"},
      {"8118 0018 00000001 00000008 00000001 00000001 FFFFFFFF 00000002", {}, "valid external length"},
      {"8118 0018 00000003 00000008 00000001 00000001 FFFFFFFF 00000002", {}, "successful get()"},
      {"8118 0010 00000002 00000004 00000001 00000001", {}, "valid vector external length"},
      {"8118 0007 00000001 000000", {}, "successful get()"},
  };
  for (const Case& c : cases) {
    // All rows run through the same lines, so the item text is what tells which row failed.
    SCOPED_TRACE(c.item);
    const Parsed parsed = parse(acqtest::localSet(acqtest::kCameraSetKey, {c.item}));
    const auto camera = only<CameraUnitMetadata>(parsed);
    // A fatal check leaves the whole test, so the rows after a failing one are not run.
    ASSERT_NE(camera, nullptr);
    if (c.failure == nullptr) {
      EXPECT_EQ(parsed.reports, Reports{});
      // Presence is asserted before the value is read, as the getter throws on an absent property.
      // It also separates the batch with count 0, which is present and empty, from a rejected one.
      ASSERT_TRUE(camera->hasColourMatrix());
      EXPECT_EQ(camera->getColourMatrix(), c.colourMatrix);
    } else {
      EXPECT_EQ(parsed.reports, (Reports{invalid("CameraUnitMetadata.colourMatrix", c.failure)}));
      EXPECT_FALSE(camera->hasColourMatrix());
    }
  }
}

TEST(AcquisitionSets, BadUserDefinedItems) {
  const Parsed parsed = parse(acqtest::badUserSet());
  const auto user = only<UserDefinedAcquisitionMetadata>(parsed);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(parsed.reports, (Reports{invalid("UserDefinedAcquisitionMetadata.udamSetIdentifier", "successful read()"),
                                     invalid("UserDefinedAcquisitionMetadata.udamSetVersion", "successful get()")}));
  // The identifier has a default key from creation and falls back to it, while a bad version
  // becomes absent. This is why the two are checked in different ways.
  EXPECT_EQ(user->getUdamSetIdentifier(), KLVKey{});
  EXPECT_FALSE(user->hasUdamSetVersion());
  EXPECT_EQ(user->darkProperty(darkKey(0xE001)), hex("07"));

  // No identifier at all is reported as missing (unlike the other sets' items).
  const Parsed missing = parse(acqtest::localSet(acqtest::kUserSetKey, {"E001 0001 07", "E017 0002 0001"}));
  const auto bare = only<UserDefinedAcquisitionMetadata>(missing);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(missing.reports, Reports{"error 4F0002 missing UserDefinedAcquisitionMetadata.udamSetIdentifier"});
  EXPECT_EQ(bare->getUdamSetIdentifier(), KLVKey{});
  // Both unknown tags are still kept as dark properties although no identifier says which list
  // they belong to.
  EXPECT_EQ(bare->darkProperties().size(), 2u);
}

TEST(AcquisitionSets, BadGpsItems) {
  const Parsed parsed = parse(acqtest::badGpsSet());
  const auto gps = only<ExifGPSMetadata>(parsed);
  ASSERT_NE(gps, nullptr);
  EXPECT_EQ(parsed.reports, (Reports{invalid("ExifGPSMetadata.freshnessOfGPSData", "successful get()"),
                                     invalid("ExifGPSMetadata.gpsLatitude", "successful get()"),
                                     invalid("ExifGPSMetadata.gpsLongitude", "valid external length")}));
  EXPECT_FALSE(gps->hasFreshnessOfGPSData());
  // A triple is taken or dropped as a whole; no partly read latitude is left behind. The reference
  // item beside it is independent and is still read.
  EXPECT_FALSE(gps->hasGpsLatitude());
  EXPECT_FALSE(gps->hasGpsLongitude());
  EXPECT_EQ(gps->getGpsLatitudeRef(), 0x53);
}

// Uses the packets of the two tests above with no handler set, to show that carrying on after a
// bad item does not depend on anyone listening for reports.
TEST(AcquisitionSets, BadItemsWithoutErrorHandlerAreDroppedSilently) {
  const auto parser = MXFAcquisitionMetadataModelParser::create();
  // Two packets placed end to end give two objects in packet order, which the indexing below
  // relies on.
  const auto objects = parser->parse(acqtest::join({acqtest::badLensSet(), acqtest::badCameraSet()}));
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(std::dynamic_pointer_cast<LensUnitMetadata>(objects[0])->getZoomRingPosition(), 0x2000);
  EXPECT_EQ(std::dynamic_pointer_cast<CameraUnitMetadata>(objects[1])->getIsoSensitivity(), 800);
}

// ---- writing and reading again ----

#define ARVO_EXPECT_SAME_PROPERTY(Type, name, Name)   \
  EXPECT_EQ(a.has##Name(), b.has##Name()) << #name;   \
  if (a.has##Name() && b.has##Name()) {               \
    EXPECT_EQ(a.get##Name(), b.get##Name()) << #name; \
  }

// The property list expands the macro once per property, and the macro refers to its operands by
// name, so the parameters must be called a and b. It compares values only when both sides have the
// property, because the getter throws otherwise.
void expectSameProperties(const LensUnitMetadata& a, const LensUnitMetadata& b) {
  ARVO_LENS_UNIT_PROPERTIES(ARVO_EXPECT_SAME_PROPERTY)
}
void expectSameProperties(const CameraUnitMetadata& a, const CameraUnitMetadata& b) {
  ARVO_CAMERA_UNIT_PROPERTIES(ARVO_EXPECT_SAME_PROPERTY)
}
void expectSameProperties(const ExifGPSMetadata& a, const ExifGPSMetadata& b) {
  ARVO_EXIF_GPS_PROPERTIES(ARVO_EXPECT_SAME_PROPERTY)
}
// Written out by hand because the identifier is compared without asking for its presence: a new
// object already holds a default key. Only the version goes through the macro.
void expectSameProperties(const UserDefinedAcquisitionMetadata& a, const UserDefinedAcquisitionMetadata& b) {
  EXPECT_EQ(a.getUdamSetIdentifier(), b.getUdamSetIdentifier());
  ARVO_EXPECT_SAME_PROPERTY(std::uint16_t, udamSetVersion, UdamSetVersion)
}
#undef ARVO_EXPECT_SAME_PROPERTY

// Takes a packet through object, record and object again, then writes a second record. It returns
// void because ASSERT macros leave the function with a plain return.
template <class Set>
void expectRoundTrip(const Bytes& packet) {
  const Parsed parsed = parse(packet);
  const auto original = only<Set>(parsed);
  ASSERT_NE(original, nullptr);

  MXFAcquisitionMetadataModelFactory model;
  // Two lookups are checked: by class, which the write needs, and below by set key, which the read
  // needs. Each set must be registered under both.
  ASSERT_TRUE(model.canHandleType(typeid(Set)));
  const MetadataSetRecord written = model.write(original);
  ASSERT_TRUE(model.canHandle(written.key));
  // The record goes straight back into the factory, without packing it into bytes, so this checks
  // the items and not the packet layout.
  const auto again = std::dynamic_pointer_cast<Set>(model.create(written).object);
  ASSERT_NE(again, nullptr);

  SCOPED_TRACE(typeid(Set).name());
  expectSameProperties(*original, *again);
  EXPECT_EQ(again->instanceUID(), original->instanceUID());
  // The dark properties come back, joined by the item list that the write added.
  auto darkAgain = again->darkProperties();
  // The item list matches no named property, so reading keeps it as a dark one. The original came
  // from a packet without it, and the comparison below would fail if it stayed.
  ASSERT_EQ(darkAgain.erase(itemListKey), 1u);
  EXPECT_EQ(darkAgain, original->darkProperties());
  // Writing the object read again gives the same items.
  EXPECT_EQ(model.write(again).items, written.items);
}

// A failed ASSERT in the helper ends that one round trip only, so the remaining sets are still
// tested.
TEST(AcquisitionSets, WritingAndReadingAgainGivesTheSameObject) {
  expectRoundTrip<LensUnitMetadata>(acqtest::lensSet());
  expectRoundTrip<CameraUnitMetadata>(acqtest::cameraSet());
  expectRoundTrip<UserDefinedAcquisitionMetadata>(acqtest::userSet());
  expectRoundTrip<ExifGPSMetadata>(acqtest::gpsSet());
  // The set with bad items shows that properties dropped on reading stay absent through a write
  // and a second read.
  expectRoundTrip<CameraUnitMetadata>(acqtest::badCameraSet());
}

TEST(AcquisitionSets, WrittenItemBytes) {
  const Parsed parsed = parse(acqtest::join({acqtest::lensSet(), acqtest::cameraSet(), acqtest::gpsSet()}));
  ASSERT_EQ(parsed.objects.size(), 3u);
  MXFAcquisitionMetadataModelFactory model;
  // typeid on the dereferenced pointer gives the class of the actual object, not of the pointer,
  // and so picks the factory for that set.
  for (const auto& object : parsed.objects) ASSERT_TRUE(model.canHandleType(typeid(*object)));
  const auto lens = model.write(parsed.objects[0]).items;
  const auto camera = model.write(parsed.objects[1]).items;
  const auto gps = model.write(parsed.objects[2]).items;
  // Finds the key through the property's name in the given table. Items::at throws when the item
  // was not written, so a missing item fails the test instead of comparing as empty. The table is
  // a generic parameter because the tables differ in size.
  const auto at = [](const MetadataSetRecord::Items& items, std::string_view property, const auto& table) {
    return items.at(table[itemIndex(table, property)].key);
  };
  EXPECT_EQ(at(lens, "irisInFNumber", lensUnitItems), hex("1234"));
  EXPECT_EQ(at(lens, "focusPositionFromImagePlane", lensUnitItems), hex("8ABC"));
  EXPECT_EQ(at(lens, "focusPositionFromFrontLensVertex", lensUnitItems), hex("7FFF"));
  EXPECT_EQ(at(lens, "macroSetting", lensUnitItems), hex("01"));  // read from 02
  EXPECT_EQ(at(lens, "anamorphicLensSqueezeRatio", lensUnitItems), hex("FF"));
  EXPECT_EQ(at(camera, "rotaryShutter", cameraUnitItems), hex("01"));  // read from 02
  // Numerator and denominator are each four bytes, high byte first: 24000 is 5DC0 and 1001 is
  // 03E9.
  EXPECT_EQ(at(camera, "captureFrameRate", cameraUnitItems), hex("00005DC0000003E9"));
  // -200 in 16-bit two's complement is 65536 - 200 = 65336, or FF38.
  EXPECT_EQ(at(camera, "cameraMasterGainAdjustment", cameraUnitItems), hex("FF38"));
  // After the count of 3 and the element length of 2 come half-precision floats. BC00 has sign 1,
  // exponent 15 and fraction 0, which is -1; 3C00 is 1; 3801 has exponent 14 and fraction 1, just
  // above 0.5.
  EXPECT_EQ(at(camera, "ascCDL", cameraUnitItems), hex("00000003 00000002 BC00 3C00 3801"));
  EXPECT_EQ(at(camera, "colourMatrix", cameraUnitItems), hex("00000002 00000008 00000001 00000001 FFFFFFFF 00000002"));
  // The fractions are written as they were read, not reduced: 3000/100 goes out as 00000BB8 and
  // 00000064, not as 30/1.
  EXPECT_EQ(at(gps, "gpsLatitude", exifGPSItems), hex("00000023 00000001 0000002A 00000001 00000BB8 00000064"));
  EXPECT_EQ(at(gps, "gpsAltitude", exifGPSItems), hex("00000000 00000000"));
  // An empty string that is present is written as an item of no bytes rather than left out, so
  // that it is still present when read again.
  EXPECT_EQ(at(gps, "gpsMapDatum", exifGPSItems), Bytes{});
  EXPECT_EQ(at(gps, "gpsDateStamp", exifGPSItems), hex("323032343A30353A313700"));
  EXPECT_EQ(at(gps, "gpsVersionID", exifGPSItems), hex("02020000"));
}

// The item-list entry of a set with a fixed table: count, 16, instance UID key, the table's keys.
template <std::size_t N>
Bytes itemList(const std::array<AcquisitionItemKey, N>& table) {
  Bytes out = hex("00000000 00000010");
  // Only the lowest byte of the count is set, which is enough for tables of up to 254 rows. The 38
  // camera rows and the instance UID make 39, and the list is 8 + 39 x 16 = 632 bytes.
  out[3] = static_cast<std::uint8_t>(N + 1);
  out.insert(out.end(), instanceUIDKey.begin(), instanceUIDKey.end());
  for (const auto& row : table) out.insert(out.end(), row.key.begin(), row.key.end());
  return out;
}

TEST(AcquisitionSets, WritingAnObjectWithFewProperties) {
  MetadataSetRecord::Items items;
  std::vector<std::shared_ptr<MetadataRoot>> references;

  const auto camera = CameraUnitMetadata::create();
  camera->setShutterSpeedAngle(180);
  CameraUnitMetadataFactory().writeProperties(camera, items, references);
  // The three items are the instance UID, the item list and the one property that was set. Absent
  // properties add no item.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items.at(itemListKey).size(), 632u);
  // The list names all keys of the table, whether or not their items were written, so its size
  // does not depend on the object.
  EXPECT_EQ(items.at(itemListKey), itemList(cameraUnitItems));
  EXPECT_EQ(Bytes(items.at(itemListKey).begin(), items.at(itemListKey).begin() + 4), hex("00000027"));  // 39
  EXPECT_EQ(items.at(cameraUnitItems[itemIndex(cameraUnitItems, "shutterSpeedAngle")].key), hex("000000B4"));
  const auto& uidBytes = items.at(instanceUIDKey);
  // The UID was never set here; the object has one from creation, and that one is written.
  EXPECT_TRUE(std::equal(uidBytes.begin(), uidBytes.end(), camera->instanceUID().begin()));

  items.clear();
  const auto lens = LensUnitMetadata::create();
  lens->setDarkProperty(darkKey(0x81FF), hex("99"));
  LensUnitMetadataFactory().writeProperties(lens, items, references);
  EXPECT_EQ(items.size(), 3u);  // instance UID, item list, the dark property
  // The dark property is written under its own key but does not join the list, which still holds
  // just the instance UID and the table's keys.
  EXPECT_EQ(items.at(itemListKey), itemList(lensUnitItems));
  EXPECT_EQ(items.at(darkKey(0x81FF)), hex("99"));

  items.clear();
  ExifGPSMetadataFactory().writeProperties(ExifGPSMetadata::create(), items, references);
  EXPECT_EQ(items.size(), 2u);
  EXPECT_EQ(items.at(itemListKey), itemList(exifGPSItems));
  // 23 is the 22 GPS properties and the instance UID, after the 8 bytes of count and element
  // length.
  EXPECT_EQ(items.at(itemListKey).size(), 8u + 16u * 23u);
  EXPECT_TRUE(references.empty());
}

TEST(AcquisitionSets, UserDefinedItemListFollowsTheIdentifier) {
  // One entry per row, in row order. Adding, removing or moving a row or a tag in the factory's
  // table needs the same change here.
  const std::vector<std::size_t> tagCounts{5,  17, 25, 2,  22, 5,  10, 2, 17, 7, 7, 15,
                                           13, 5,  27, 10, 37, 12, 4,  4, 6,  1, 1};
  const auto& rows = UserDefinedAcquisitionMetadataFactory::itemListRows();
  // The sizes must agree before the loop, which indexes tagCounts by the row number.
  ASSERT_EQ(rows.size(), tagCounts.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].localTags().size(), tagCounts[i]) << "row " << i + 1;
  EXPECT_EQ(rows[1].localTags().back(), 0x8007);
  EXPECT_EQ(rows[2].localTags()[2], 0xE116);
  EXPECT_EQ(rows[4].localTags()[1], 0x8500);

  // Row 1 (byte 7 free): count 8, element length 16, instance UID, identifier, version, E001-E005.
  const KLVKey row1 = key("85.10.08.00.46.78.03.1c.57.ea.e0.3d.33.f9.11.e0");
  const auto user = UserDefinedAcquisitionMetadata::create();
  user->setUdamSetIdentifier(row1);
  MetadataSetRecord::Items items;
  std::vector<std::shared_ptr<MetadataRoot>> references;
  UserDefinedAcquisitionMetadataFactory().writeProperties(user, items, references);
  // Count 8 is the three fixed keys and the five tags of row 1. The order of the keys matters, as
  // the bytes are compared as a whole.
  Bytes expected = hex("00000008 00000010");
  for (const KLVKey& k : {instanceUIDKey, userDefinedItems[0].key, userDefinedItems[1].key, darkKey(0xE001),
                          darkKey(0xE002), darkKey(0xE003), darkKey(0xE004), darkKey(0xE005)}) {
    expected.insert(expected.end(), k.begin(), k.end());
  }
  EXPECT_EQ(items.at(itemListKey), expected);
  EXPECT_EQ(items.at(userDefinedItems[0].key), Bytes(row1.begin(), row1.end()));
  EXPECT_EQ(items.count(userDefinedItems[1].key), 0u);  // no version: listed, not written
  EXPECT_EQ(items.size(), 3u);

  // Counts the keys of a list without its header: three fixed ones and the tags of the row that
  // matches the identifier.
  const auto listSize = [](const KLVKey& identifier) {
    return UserDefinedAcquisitionMetadataFactory::itemListFor(identifier).size();
  };
  KLVKey row1v = row1;
  // Byte 7 takes no part in matching row 1, so another value there still finds its five tags: 3 +
  // 5 = 8.
  row1v[7] = 0x7F;
  EXPECT_EQ(listSize(row1v), 8u);
  const KLVKey row2 = key("96.69.08.00.46.78.03.1c.20.4f.12.34.f0.c0.11.81");
  EXPECT_EQ(listSize(row2), 3u + 17u);
  KLVKey row2v = row2;
  row2v[7] = 0x1D;
  EXPECT_EQ(listSize(row2v), 3u);  // a pattern row compares byte 7
  // An identifier that matches no row is not an error; the list then holds the three fixed keys
  // alone.
  EXPECT_EQ(listSize(KLVKey{}), 3u);
  EXPECT_EQ(listSize(key("96.69.08.00.46.78.03.1c.20.53.00.02.f0.c0.11.81")), 3u + 7u);

  // An all-zero identifier is still written; a version is written high byte first.
  items.clear();
  const auto versioned = UserDefinedAcquisitionMetadata::create();
  versioned->setUdamSetVersion(0x0102);
  UserDefinedAcquisitionMetadataFactory().writeProperties(versioned, items, references);
  EXPECT_EQ(items.at(userDefinedItems[0].key), Bytes(16, 0));
  EXPECT_EQ(items.at(userDefinedItems[1].key), hex("0102"));
}

// ---- direct item tables ----

TEST(AcquisitionSets, ItemsFoundWhateverTheirVersionByte) {
  MetadataSetRecord::Items items;
  KLVKey iris = lensUnitItems[0].key;
  // Byte 7 is set to a value of its own in both keys, and each item must still be found through
  // its table row.
  iris[7] = 0x0E;
  items[iris] = hex("1234");
  KLVKey exposure = cameraUnitItems[itemIndex(cameraUnitItems, "exposureIndexOfPhotoMeter")].key;
  exposure[7] = 0x0D;
  items[exposure] = hex("0640");
  items[instanceUIDKey] = Bytes(16, 0x44);

  MetadataCreateResult::UnresolvedReferences unresolved;
  const auto lens = LensUnitMetadata::create();
  LensUnitMetadataFactory().readProperties(items, lens, unresolved);
  EXPECT_EQ(lens->getIrisInFNumber(), 0x1234);
  EXPECT_EQ(lens->darkProperties().size(), 1u);  // the camera item is not the lens set's
  const auto camera = CameraUnitMetadata::create();
  // The same item table serves both reads. Each factory takes its own item and keeps the other's
  // as a dark property, so here the iris item is the dark one.
  CameraUnitMetadataFactory().readProperties(items, camera, unresolved);
  EXPECT_EQ(camera->getExposureIndexOfPhotoMeter(), 1600);
  EXPECT_EQ(camera->darkProperties().size(), 1u);
}

TEST(AcquisitionSets, EmptyItemTableLeavesEveryPropertyAbsent) {
  const auto handler = std::make_shared<RecordingErrorHandler>();
  LensUnitMetadataFactory factory;
  // The factory is used without a parser, so it needs the handler itself, before readProperties().
  factory.setErrorHandler(handler);
  const auto lens = LensUnitMetadata::create();
  MetadataCreateResult::UnresolvedReferences unresolved;
  factory.readProperties({}, lens, unresolved);
  const auto fresh = LensUnitMetadata::create();
  // The names a and b are the ones the macro below uses. The fresh object is tested beside the
  // read one to show that a new object starts with these properties absent too.
  const LensUnitMetadata& a = *lens;
  const LensUnitMetadata& b = *fresh;
#define ARVO_EXPECT_ABSENT(Type, name, Name) EXPECT_FALSE(a.has##Name() || b.has##Name()) << #name;
  ARVO_LENS_UNIT_PROPERTIES(ARVO_EXPECT_ABSENT)
#undef ARVO_EXPECT_ABSENT
  EXPECT_EQ(reportsOf(*handler), Reports{"error 4F0002 missing MetadataRoot.instanceUID"});
}

// A MetadataRoot that is not an AcquisitionMetadataObject, which is what the base factory's check
// has to refuse.
class PlainRoot : public MetadataRoot {};

// A factory that checks nothing itself, to reach the base's check.
class BareAcquisitionFactory : public AcquisitionMetadataObjectFactory {
 public:
  std::shared_ptr<MetadataRoot> newObject() const override { return std::make_shared<PlainRoot>(); }
  KLVKey setKey() const override { return KLVKey{}; }
};

TEST(AcquisitionSets, FactoriesRefuseObjectsOfOtherClasses) {
  MetadataSetRecord::Items items;
  MetadataCreateResult::UnresolvedReferences unresolved;
  std::vector<std::shared_ptr<MetadataRoot>> references;
  // Held by base pointer because the factories take MetadataRoot, so a wrong class is noticed at
  // run time and not by the compiler.
  const std::shared_ptr<MetadataRoot> camera = CameraUnitMetadata::create();
  const std::shared_ptr<MetadataRoot> lens = LensUnitMetadata::create();
  // Turns the outcome into text, so that a call which does not throw fails the comparison as "no
  // failure". Exceptions of other types pass through and fail the test.
  const auto text = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const util::assertion_failure& e) {
      return std::string(e.what());
    }
    return std::string("no failure");
  };
  EXPECT_EQ(text([&] { LensUnitMetadataFactory().readProperties(items, camera, unresolved); }),
            "assertion failure: object is a LensUnitMetadata");
  // A null pointer is refused with the same text as an object of another class.
  EXPECT_EQ(text([&] { LensUnitMetadataFactory().writeProperties(nullptr, items, references); }),
            "assertion failure: object is a LensUnitMetadata");
  EXPECT_EQ(text([&] { CameraUnitMetadataFactory().writeProperties(lens, items, references); }),
            "assertion failure: object is a CameraUnitMetadata");
  EXPECT_EQ(text([&] { ExifGPSMetadataFactory().readProperties(items, lens, unresolved); }),
            "assertion failure: object is a ExifGPSMetadata");
  EXPECT_EQ(text([&] { UserDefinedAcquisitionMetadataFactory().writeProperties(lens, items, references); }),
            "assertion failure: object is a UserDefinedAcquisitionMetadata");
  BareAcquisitionFactory bare;
  EXPECT_EQ(text([&] { bare.readProperties(items, std::make_shared<PlainRoot>(), unresolved); }),
            "assertion failure: object is a AcquisitionMetadataObject");
  EXPECT_EQ(text([&] { bare.writeProperties(std::make_shared<PlainRoot>(), items, references); }),
            "assertion failure: object is a AcquisitionMetadataObject");
  // The refused writes left nothing behind, so the class check has to come before the first item
  // is stored.
  EXPECT_TRUE(items.empty());
  // The factory's objects are PlainRoot, yet the type is the base class's own answer, as
  // BareAcquisitionFactory does not override objectType().
  EXPECT_EQ(bare.objectType(), typeid(AcquisitionMetadataObject));
}

// ---- the set classes ----

TEST(AcquisitionSets, AbsentPropertiesNameThemselves) {
  const auto absentText = [](const std::function<void()>& get) {
    try {
      get();
    } catch (const util::assertion_failure& e) {
      return std::string(e.what());
    }
    return std::string("present");
  };
  const auto lens = LensUnitMetadata::create();
  const auto gps = ExifGPSMetadata::create();
  // Counts the expanded checks, 14 for the lens and 22 for GPS. Without it, a property missing
  // from a list would go unnoticed, because its check would simply not exist.
  int count = 0;
#define ARVO_LENS_ABSENT(Type, name, Name) \
  ++count;                                 \
  EXPECT_EQ(absentText([&] { lens->get##Name(); }), "assertion failure: LensUnitMetadata." #name " is present");
#define ARVO_GPS_ABSENT(Type, name, Name) \
  ++count;                                \
  EXPECT_EQ(absentText([&] { gps->get##Name(); }), "assertion failure: ExifGPSMetadata." #name " is present");
  ARVO_LENS_UNIT_PROPERTIES(ARVO_LENS_ABSENT)
  ARVO_EXIF_GPS_PROPERTIES(ARVO_GPS_ABSENT)
#undef ARVO_LENS_ABSENT
#undef ARVO_GPS_ABSENT
  EXPECT_EQ(count, 14 + 22);

  const auto user = UserDefinedAcquisitionMetadata::create();
  EXPECT_EQ(user->getUdamSetIdentifier(), KLVKey{});
  EXPECT_FALSE(user->hasUdamSetVersion());
  EXPECT_EQ(absentText([&] { user->getUdamSetVersion(); }),
            "assertion failure: UserDefinedAcquisitionMetadata.udamSetVersion is present");
  // shared_from_this() works only when a shared_ptr owns the object, so this shows that create()
  // sets up the ownership through the class's own base.
  EXPECT_EQ(user->shared_from_this(), user);
  EXPECT_EQ(lens->shared_from_this(), lens);
  EXPECT_EQ(gps->shared_from_this(), gps);
}

TEST(AcquisitionSets, Decimal16KeepsItsRanges) {
  Decimal16 d;
  EXPECT_EQ(d.exponent(), -8);
  EXPECT_EQ(d.mantissa(), 0);
  d.setExponent(-8);
  d.setMantissa(4095);
  // The limits themselves, -8 and 4095, are accepted; the calls below go one step past them.
  EXPECT_EQ(d, decimal(-8, 4095));
  // Caught by hand instead of with EXPECT_THROW so that the message can be checked. ADD_FAILURE
  // marks the case where nothing is thrown.
  try {
    d.setExponent(8);
    ADD_FAILURE();
  } catch (const util::assertion_failure& e) {
    EXPECT_STREQ(e.what(), "assertion failure: valid Decimal16 exponent");
  }
  EXPECT_THROW(d.setExponent(-9), util::assertion_failure);
  try {
    // 4096 is 2 to the power of 12, the first value that no longer fits the twelve bits of the
    // mantissa.
    d.setMantissa(4096);
    ADD_FAILURE();
  } catch (const util::assertion_failure& e) {
    EXPECT_STREQ(e.what(), "assertion failure: valid Decimal16 mantissa");
  }
  EXPECT_EQ(d, decimal(-8, 4095));  // unchanged
}

}  // namespace
