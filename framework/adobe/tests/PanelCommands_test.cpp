// The panel commands through the plug-in's bundle: what the custom rows draw, which note rows
// show, the hide-note setting, and changes of rows without an action.
#include <gtest/gtest.h>

#include "framework/adobe/AdobeParamSettingHandler.h"
#include "support/TestSupport.h"
#include "vop/host/Host.h"

using namespace vop::host;
using vop::platform::DrawOp;
namespace P = zenoth::framework::adobe::ParamIndex;

namespace {

struct PanelCommands : ::testing::Test {
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.load(VOP_VELM_BUNDLE, error)) << error;
    ASSERT_EQ(host.globalSetup().err, 0);
    ASSERT_EQ(host.paramsSetup().err, 0);
    id = host.newInstance();
    ASSERT_EQ(host.sequenceSetup(id).err, 0);
  }
  void TearDown() override { host.globalSetdown(); }
  bool visible(std::int32_t index) { return (host.param(id, index).ui_flags & FX_PUI_INVISIBLE) == 0; }
  std::vector<bool> noteRows() { return {visible(P::NOTE), visible(15), visible(24), visible(28)}; }
  // The texts a draw event drew, in order.
  static std::vector<std::string> texts(const DrawRecord& r) {
    std::vector<std::string> out;
    for (const auto& op : r.ops) {
      if (op.kind == DrawOp::Kind::Text) out.push_back(op.text);
    }
    return out;
  }
  void set(std::int32_t index, double value) { ASSERT_TRUE(host.setParamValue(id, index, value)) << index; }
  // A home of the test's own: no settings file that an earlier test (or run) stored.
  kvtest::ScratchFolder home;
  Host host;
  std::int32_t id = 0;
};

TEST_F(PanelCommands, NoteRowsFollowTheirCheckBoxesUnlessNotesAreHidden) {
  set(P::ROLLING_SHUTTER_APPLY, 1);
  set(P::ALLOW_BLACK_AREA_APPLY, 1);
  set(P::HORIZON_LOCK_APPLY, 1);
  set(P::STABILIZE_MODE, 2);  // item index 1
  set(P::STABILIZE_AUTO, 0.3);
  set(P::STABILIZE_MANUAL, 0.2);
  // Without a settings file the hide-note setting reads on: every note row is hidden.
  ASSERT_EQ(host.updateParamsUI(id).err, 0);
  EXPECT_TRUE(host.param(id, P::HIDE_NOTE).u.cb.value);
  EXPECT_EQ(noteRows(), (std::vector<bool>{false, false, false, false}));

  set(P::HIDE_NOTE, 0);
  ASSERT_EQ(host.updateParamsUI(id).err, 0);
  EXPECT_EQ(noteRows(), (std::vector<bool>{false, true, true, true}));  // no importer: no row 1
  DrawRecord note = host.drawEvent(id, 24);
  ASSERT_GE(note.ops.size(), 2u);
  EXPECT_EQ(note.ops[1].text.rfind("Horizon", 0), 0u) << note.ops[1].text;

  // Equal cropping amounts: the horizon-lock note needs strictly more automatic cropping.
  set(P::STABILIZE_MANUAL, 0.3);
  ASSERT_EQ(host.updateParamsUI(id).err, 0);
  EXPECT_EQ(noteRows(), (std::vector<bool>{false, true, false, true}));
  note = host.drawEvent(id, 24);
  EXPECT_EQ(note.ops.size(), 1u);  // the background alone

  set(P::ROLLING_SHUTTER_APPLY, 0);
  set(P::ALLOW_BLACK_AREA_APPLY, 0);
  ASSERT_EQ(host.updateParamsUI(id).err, 0);
  EXPECT_EQ(noteRows(), (std::vector<bool>{false, false, false, false}));
}

TEST_F(PanelCommands, TheHideNoteSettingIsStoredAndReadByTheNextInstance) {
  ASSERT_EQ(host.updateParamsUI(id).err, 0);
  set(P::HIDE_NOTE, 0);
  ASSERT_EQ(host.userChangedParam(id, P::HIDE_NOTE).err, 0);
  const std::int32_t next = host.newInstance();
  ASSERT_EQ(host.sequenceSetup(next).err, 0);
  ASSERT_EQ(host.updateParamsUI(next).err, 0);
  EXPECT_FALSE(host.param(next, P::HIDE_NOTE).u.cb.value);
}

TEST_F(PanelCommands, ChangesOfRowsWithoutAnActionAnswerZero) {
  for (std::int32_t index : {12, 13, 16, 17, 24, 46, 60, 94, 200, -1}) {
    EXPECT_EQ(host.userChangedParam(id, index).err, 0) << index;
  }
}

TEST_F(PanelCommands, TheNoteAndStatusRowsDrawTheirMessagesAndOtherRowsNothing) {
  DrawRecord r = host.drawEvent(id, 15);  // the rolling-shutter hint
  EXPECT_EQ(r.result.err, 0);
  EXPECT_EQ(r.objectsLeft, 0u);
  EXPECT_EQ(texts(r), (std::vector<std::string>{"Rolling shutter reduction is only ",
                                                "applied to distortion caused by camera ", "movement."}));

  r = host.drawEvent(id, 3);  // the status of an instance without a clip
  EXPECT_EQ(r.result.err, 0);
  EXPECT_EQ(texts(r), (std::vector<std::string>{"Not Selected Clip. Please select it."}));

  // The horizon-lock note is blank unless mode 1 has more automatic than manual cropping.
  r = host.drawEvent(id, 24);
  EXPECT_EQ(r.result.err, 0);
  ASSERT_EQ(r.ops.size(), 1u);
  EXPECT_EQ(r.ops[0].kind, DrawOp::Kind::FillRect);

  r = host.drawEvent(id, 2);  // the Analyze button has no custom drawing
  EXPECT_EQ(r.result.err, 0);
  EXPECT_TRUE(r.ops.empty());

  r = host.drawEvent(id, 1);  // the importer note: four lines, one sub-line each at most two
  EXPECT_EQ(r.result.err, 0);
  EXPECT_FALSE(texts(r).empty());
  EXPECT_EQ(texts(r).front().rfind("This project contains plugins", 0), 0u);
}

}  // namespace
