// The colour effect's custom panel rows drawn through its bundle in the test host: the notes row,
// the clip-status row and the exposure summary, with their texts where the panel shows them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colour/effect/AdobeParamSettingHandler.h"
#include "fixtures/ClipFixtures.h"
#include "vop/host/Host.h"

namespace {

using vop::host::DrawRecord;
using vop::host::Host;
using vop::platform::DrawOp;
namespace P = zenoth::framework::adobe::ParamIndex;

// A drawn text and its baseline origin.
struct Placed {
  std::string text;
  float x, y;
  bool operator==(const Placed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Placed& p) {
  return out << '"' << p.text << "\" at " << p.x << ',' << p.y;
}

std::vector<Placed> placedTexts(const DrawRecord& r) {
  std::vector<Placed> out;
  for (const DrawOp& op : r.ops) {
    if (op.kind == DrawOp::Kind::Text) out.push_back({op.text, op.from.x, op.from.y});
  }
  return out;
}

TEST(ColourDrawing, NotesStatusAndExposureRowsDrawTheirTextsInPlace) {
  Host host;
  std::string error;
  ASSERT_TRUE(host.load(VOP_QUON_BUNDLE, error)) << error;
  ASSERT_EQ(host.globalSetup().err, 0);
  ASSERT_EQ(host.paramsSetup().err, 0);
  // One instance on a clip with exposure metadata and one without a clip (its summary row is
  // disabled); both show the same hidden values.
  const std::string clip =
      vop::fixtures::makeClip((vop::fixtures::scratchFolder("colour-drawing", "clips") / "A.MXF").string(),
                              {"--frames", "4", "--size", "64x36", "--exposure-index", "1600", "--iso", "800"})
          .clip;
  vop::host::ClipInfo info;
  info.path = clip;
  info.durationFrames = 4;
  const std::int32_t onClip = host.newInstance(info), noClip = host.newInstance();
  for (std::int32_t id : {onClip, noClip}) {
    ASSERT_EQ(host.sequenceSetup(id).err, 0);
    ASSERT_EQ(host.updateParamsUI(id).err, 0);
    ASSERT_TRUE(host.setParamValue(id, P::DISPLAY_EXPOSURE, 1.0));
    ASSERT_TRUE(host.setParamValue(id, P::DISPLAY_EI, 1600));
    ASSERT_TRUE(host.setParamValue(id, P::DISPLAY_ISO, 800));
  }
  ASSERT_EQ(host.param(onClip, P::EXPOSURE_SUMMARY).ui_flags & FX_PUI_DISABLED, 0u);
  ASSERT_NE(host.param(noClip, P::EXPOSURE_SUMMARY).ui_flags & FX_PUI_DISABLED, 0u);

  // Rows 300 wide: labels 36 in, values at half the width less 27, lines 22 apart (the ISO
  // value 3 higher); notes wrapped, 18 apart.
  const std::vector<Placed> values{{"Exposure(stops)", 36, 14}, {"1.00", 123, 14}, {"EI", 36, 36},
                                   {"1600", 123, 36},           {"ISO", 36, 58},   {"800", 123, 55}};
  const std::vector<Placed> labelsOnly{values[0], values[2], values[4]};
  struct Case {
    const char* what;
    std::int32_t row;
    int mode;  // EI mode item (1 metadata, 3 off)
    bool disabled;
    std::vector<Placed> firstTexts;
  };
  const std::vector<Case> cases{
      {"notes", P::NOTE, 1, false, {{"This project contains plugins from ", 36, 14}, {"before version 2.0.", 36, 32}}},
      {"clip status",
       P::CLIP_STATUS,
       1,
       false,
       {{"This clip does not contain sufficient ", 36, 14}, {"metadata for color correction. The ", 36, 32}}},
      {"summary", P::EXPOSURE_SUMMARY, 1, false, values},
      {"summary, mode off", P::EXPOSURE_SUMMARY, 3, false, labelsOnly},
      {"summary, disabled", P::EXPOSURE_SUMMARY, 1, true, values},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::int32_t id = c.disabled ? noClip : onClip;
    ASSERT_TRUE(host.setParamValue(id, P::EI_MODE, c.mode));
    const DrawRecord r = host.drawEvent(id, c.row);
    EXPECT_EQ(r.result.err, 0);
    EXPECT_EQ(r.objectsLeft, 0u);
    std::vector<Placed> texts = placedTexts(r);
    if (texts.size() > c.firstTexts.size()) texts.resize(c.firstTexts.size());
    EXPECT_EQ(texts, c.firstTexts);
    // Disabled summaries draw in the dimmed grey.
    for (const DrawOp& op : r.ops) {
      if (op.kind == DrawOp::Kind::Text) {
        EXPECT_EQ(op.colour.red < 0.3f, c.disabled) << op.text;
      }
    }
  }
  host.globalSetdown();
}

}  // namespace
