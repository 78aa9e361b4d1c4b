// The camera unit metadata set: optional properties with presence tests.
#include <gtest/gtest.h>

#include "arvo/metadata/mxf/CameraUnitMetadata.h"

namespace {

// Checks that a new camera unit set reports its listed properties as absent, and that values come
// back from the getters exactly as they were set. The first test expands the property list macro,
// so each listed property gets the same checks. The second sets chosen properties on one set and
// reads them back, with edge values where clipping, reducing or text handling could alter them.
TEST(CameraUnitMetadata, NewSetHasNoProperty) {
  const auto set = CameraUnitMetadata::create();
  int count = 0;
// The list macro calls this once per property. Name builds the accessor names, while name is
// turned into text for the expected exception message, so the message wording is pinned too.
#define EXPECT_ABSENT(Type, name, Name)                                                             \
  ++count;                                                                                          \
  EXPECT_FALSE(set->has##Name()) << #name;                                                          \
  try {                                                                                             \
    set->get##Name();                                                                               \
    ADD_FAILURE() << #name;                                                                         \
  } catch (const util::assertion_failure& e) {                                                      \
    EXPECT_EQ(std::string(e.what()), "assertion failure: CameraUnitMetadata." #name " is present"); \
  }
  ARVO_CAMERA_UNIT_PROPERTIES(EXPECT_ABSENT)
#undef EXPECT_ABSENT
  EXPECT_EQ(count, 38);
  EXPECT_EQ(set->shared_from_this(), set);  // linked to its shared-from-this base
  EXPECT_EQ(set->instanceUID().size(), 16u);
}

TEST(CameraUnitMetadata, StoresValuesAsGiven) {
  const auto set = CameraUnitMetadata::create();
  set->setIsoSensitivity(800);
  EXPECT_TRUE(set->hasIsoSensitivity());
  EXPECT_EQ(set->getIsoSensitivity(), 800);
  // The two ISO properties are independent: setting one neither fills the other nor makes its
  // getter return.
  EXPECT_FALSE(set->hasIsoSensitivityInLongInteger());
  EXPECT_THROW(set->getIsoSensitivityInLongInteger(), util::assertion_failure);

  set->setIsoSensitivity(65535);
  EXPECT_EQ(set->getIsoSensitivity(), 65535);
  set->setCameraMasterGainAdjustment(-3);
  EXPECT_EQ(set->getCameraMasterGainAdjustment(), -3);
  set->setCaptureFrameRate(Rational{60000, 1001});
  // The inner parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(set->getCaptureFrameRate(), (Rational{60000, 1001}));
  // A zero denominator is stored as it is, without an error or normalising.
  set->setShutterSpeedTime(Rational{1, 0});
  EXPECT_EQ(set->getShutterSpeedTime().denominator, 0);

  set->setColourMatrix(RationalArray(9, Rational{1, 2}));
  // Setting again replaces the whole array: nine entries become three, not twelve.
  set->setColourMatrix(RationalArray(3, Rational{3, 4}));
  EXPECT_EQ(set->getColourMatrix(), RationalArray(3, Rational{3, 4}));
  set->setColourMatrix(set->getColourMatrix());  // the member itself is left alone
  EXPECT_EQ(set->getColourMatrix().size(), 3u);

  set->setAscCDL({HalfValue{1, 0x3FF, 31}});
  EXPECT_EQ(set->getAscCDL()[0], (HalfValue{1, 0x3FF, 31}));
  const KLVKey label{0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0D, 0x04, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00};
  set->setCaptureGammaEquation(label);
  EXPECT_EQ(set->getCaptureGammaEquation(), label);
  // The explicit length keeps all four bytes; without it the string would end at the NUL and hold
  // just "a".
  const std::string text("a\0b\xFF", 4);
  set->setCameraAttributes(text);
  EXPECT_EQ(set->getCameraAttributes(), text);
  // Presence is separate from value, so a stored false still counts as present.
  set->setRotaryShutter(false);
  EXPECT_TRUE(set->hasRotaryShutter());
  EXPECT_FALSE(set->getRotaryShutter());
}

}  // namespace
