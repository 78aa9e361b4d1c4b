// The analytics sink over the services' handler: records from the core become queue-file lines.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "zenoth/core/TQPHandlerSink.h"
#include "zenoth/module/AnalyticsTQPEvents.h"
#include "zenoth/module/TQPHandler.h"

namespace {

using zenoth::core::AnalyticsEventRecord;
using Kind = AnalyticsEventRecord::Kind;
using nlohmann::json;

// Sends records through the sink and reads them back as JSON lines from the queue file in the
// plugin's data folder. Calling start creates the process-wide TQPHandler and release removes it;
// a record queued before or after that span is dropped. Consent comes from the mixpanelActive file
// in the same folder, so a test that needs it writes the file before starting. TearDown releases
// the handler even when a test stops early, because the next test would otherwise meet the same
// instance.
class TQPHandlerSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests write the consent file here with a plain output stream, which does not create
    // missing folders.
    std::filesystem::create_directories(folder());
    // No service is reached: the queue is empty when the sender looks, and nothing points it anywhere.
  }
  void TearDown() override { zenoth::module::TQPHandler::release(); }
  std::filesystem::path folder() const { return scratch_.path() / "home/Library/Application Support/Arvo/nle_plugin"; }
  // Parses one JSON document per line, in file order. A damaged line makes the parser throw and so
  // fails the test.
  std::vector<json> queued() const {
    std::vector<json> out;
    for (const std::string& line : kvtest::lines(kvtest::readFile(folder() / "dumped_events_TQP.dump")))
      out.push_back(json::parse(line));
    return out;
  }
  void startSink() {
    sink_->start();
    auto* handler = zenoth::module::TQPHandler::currentInstance();
    ASSERT_NE(handler, nullptr);
    // Lets the sender finish a pass over the still empty queue before the test adds lines. The two
    // minutes are an upper limit and not a fixed delay.
    ASSERT_TRUE(handler->waitForPass(std::chrono::minutes(2)));
  }

  kvtest::ScratchFolder scratch_;
  kvtest::ScopedEnv lcAll_{"LC_ALL", std::string("en_US.UTF-8")};
  // Declared last, so the sink is made when the scratch folder and the locale are in place, and
  // goes away before they do.
  std::shared_ptr<zenoth::core::IAnalyticsSink> sink_ = zenoth::core::makeTQPHandlerSink();
};

TEST_F(TQPHandlerSinkTest, RecordsBecomeQueueLines) {
  // The file must be there before the sink starts; with "1" in it, hasPermission answers true.
  std::ofstream(folder() / "mixpanelActive") << "1";
  // Before start nothing is queued.
  sink_->queue({Kind::Link, false, {{"link_type", std::string("early")}}});
  startSink();
  EXPECT_TRUE(sink_->hasPermission());
  // The file name in this path is searched for in every line at the end: the queue must hold only
  // an id derived from the path.
  const std::string clip = "/clips/A001_C002.mxf";
  sink_->queue({Kind::ActivePremiere, false, {{"is_launch", true}}});
  sink_->queue({Kind::ActivePremiereAgreed, false, {{"is_launch", true}}});
  sink_->queue({Kind::ViewScreen, false, {{"sub_screen", std::string("Notification")}}});
  sink_->queue({Kind::Link, false, {{"link_type", std::string("NotificationDetails")}}});
  sink_->queue({Kind::AdjustClip,
                false,
                {{"content_id", clip}, {"value", true}, {"adjust_clip_button_type", std::string("StabilizeApply")}}});
  sink_->queue({Kind::AdjustClipAnalysis,
                false,
                {{"content_id", clip},
                 {"value", 0.5f},
                 {"adjust_clip_button_type", std::string("StabilizeStrength")},
                 {"analysis_id", std::string("0a1b2c3d-0000-4000-8000-000000000001")}}});
  sink_->queue({Kind::AdjustColor,
                false,
                {{"content_id", clip},
                 {"value", 2.0f},
                 {"adjust_color_button_type", std::string("EiManualExposure")},
                 {"look_metadata_lut", std::string("LUT_1")}}});
  sink_->queue({Kind::AdjustClipOpenContent,
                false,
                {{"content_id", clip},
                 {"video_duration", std::int64_t{1200}},
                 {"camera_model_name", std::string("CAM-1")},
                 {"lens_model_name", std::string("Lens 24mm")},
                 {"file_extension", std::string("mxf")},
                 {"has_breathing", true},
                 {"has_marker", false},
                 {"has_rating", true},
                 {"has_stabilize", true},
                 {"video_height", std::int64_t{2160}},
                 {"video_width", std::int64_t{3840}},
                 {"flags", std::string("")},
                 {"fps", std::int64_t{25}}}});
  sink_->queue({Kind::AdjustColorOpenContent,
                false,
                {{"content_id", clip},
                 {"has_ei", true},
                 {"has_lut", false},
                 {"video_duration", std::int64_t{10}},
                 {"iso_sensitivity", std::int64_t{800}},
                 {"fps", std::int64_t{24}}}});

  const std::vector<json> lines = queued();
  // Nine records were queued after the start and nine lines are found, so the early one was
  // dropped. Stopping here on another count also protects the indexing below, which relies on
  // lines keeping the order of the calls.
  ASSERT_EQ(lines.size(), 9u);
  // The expected id comes from the same function, so this test pins where the id is used and not
  // what it looks like.
  const std::string contentId = zenoth::module::contentIdOf(clip);
  EXPECT_EQ(lines[0].at("actionTypeId"), 37100);
  EXPECT_EQ(lines[0].at("action"), json({{"is_launch", true}}));
  EXPECT_EQ(lines[1].at("actionTypeName"), "ActivePremiereAgreed");
  EXPECT_EQ(lines[2].at("action"), json({{"sub_screen", "Notification"}}));
  EXPECT_EQ(lines[3].at("action"), json({{"link_type", "NotificationDetails"}}));
  EXPECT_EQ(lines[4].at("action"),
            json({{"content_id", contentId}, {"value", true}, {"adjust_clip_button_type", "StabilizeApply"}}));
  EXPECT_EQ(lines[5].at("actionTypeId"), 37116);
  // 0.5 has an exact float form, so it equals the double after widening, as 2.0 does below. A
  // value such as 0.1f would not compare equal to 0.1.
  EXPECT_EQ(lines[5].at("action").at("value"), 0.5);
  EXPECT_EQ(lines[5].at("action").at("analysis_id"), "0a1b2c3d-0000-4000-8000-000000000001");
  // The name of the look table loses its underscore on the way: "LUT_1" is written as "LUT1".
  EXPECT_EQ(lines[6].at("action"), json({{"content_id", contentId},
                                         {"value", 2.0},
                                         {"adjust_color_button_type", "EiManualExposure"},
                                         {"look_metadata_lut", "LUT1"}}));
  EXPECT_EQ(lines[7].at("actionTypeId"), 37106);
  EXPECT_EQ(lines[7].at("action").at("video_width"), 3840);
  EXPECT_EQ(lines[7].at("action").at("lens_model_name"), "Lens 24mm");
  EXPECT_EQ(lines[7].at("action").at("has_stabilize"), true);
  EXPECT_EQ(lines[8].at("action").at("iso_sensitivity"), 800);
  // The record gave no camera model. The field is still written, as an empty text, so a reader of
  // the line finds the key.
  EXPECT_EQ(lines[8].at("action").at("camera_model_name"), "");
  for (const json& line : lines) EXPECT_EQ(line.dump().find("A001_C002"), std::string::npos);

  sink_->release();
  EXPECT_EQ(zenoth::module::TQPHandler::currentInstance(), nullptr);
  // With the handler gone this record is dropped, while the nine lines already in the file stay.
  sink_->queue({Kind::Link, false, {{"link_type", std::string("late")}}});
  EXPECT_EQ(queued().size(), 9u);
}

TEST_F(TQPHandlerSinkTest, WithoutConsentOnlyTheStartUpEventIsQueued) {
  EXPECT_FALSE(sink_->hasPermission());  // no handler yet: read from the file
  startSink();
  // Asked again now that a handler exists, and the answer must be the same as the one read from
  // the file.
  EXPECT_FALSE(sink_->hasPermission());
  sink_->queue({Kind::ActivePremiere, false, {{"is_launch", true}}});
  sink_->queue({Kind::Link, false, {{"link_type", std::string("NotificationDetails")}}});
  sink_->queue({Kind::AdjustClip, false, {{"content_id", std::string("c")}, {"value", true}}});
  const std::vector<json> lines = queued();
  // needPermission is a flag of the event type and decides whether even the start-up event needs
  // consent: set, no line is written; clear, exactly one. The link and the clip adjustment are
  // dropped either way.
  ASSERT_EQ(lines.size(), zenoth::module::ActivePremiereTQPEvent::needPermission.load() ? 0u : 1u);
  if (!lines.empty()) {
    EXPECT_EQ(lines[0].at("actionTypeId"), 37100);
  }
}

TEST_F(TQPHandlerSinkTest, CountryCodeFromTheLocale) {
  EXPECT_EQ(sink_->countryCode(), "US");
  // Replaces the fixture's locale after the sink was made, so the country must be looked up at
  // each call. The two letters after the underscore count: "en_US.UTF-8" gives "US" without its
  // encoding, and "zh-Hans_CN" gives "CN" despite the script part. Neither call needs a started
  // sink.
  const kvtest::ScopedEnv all("LC_ALL", std::string("zh-Hans_CN"));
  EXPECT_EQ(sink_->countryCode(), "CN");
}

}  // namespace
