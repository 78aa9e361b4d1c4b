/*
 * Packs each analytics call into a record of named values and hands it to the current sink. The
 * sink lives in a slot guarded by a mutex; while the slot is empty, a shared sink that drops
 * everything stands in, so callers need no null check. init() starts the sink before it queues the
 * first events. The value names are a contract with the sink in TQPHandlerSink.cpp, which looks
 * values up by name: a changed spelling here gives an empty or zero field there, with no error.
 */
#include "zenoth/core/TQPController.h"

#include <mutex>

#include "kv/KvCommon.h"
#include "kv/KvGuidGen.h"
#include "zenoth/core/AnalyticsSink.h"
#include "zenoth/module/PluginMetricsStore.h"
#include "zenoth/module/ServiceHandler.h"
#include "zenoth/module/TQPEventInfoGenerator.h"

namespace zenoth::core {

namespace {

using Kind = AnalyticsEventRecord::Kind;

// Until the online services install theirs: nothing is queued or sent.
class DroppingSink final : public IAnalyticsSink {
 public:
  void start() override {}
  void queue(const AnalyticsEventRecord&) override {}
  // Makes init() skip the agreed event while no real sink is installed.
  bool hasPermission() override { return false; }
  // The country is still answered here, since it needs no online service.
  std::string countryCode() override { return zenoth::module::TQPEventInfoGenerator::getTwoLetterCountryCode(); }
  void release() override {}
};

// A null sink means that none is installed: installedAnalyticsSink() shows that to the caller,
// analyticsSink() hides it behind the dropping sink.
struct SinkSlot {
  std::mutex mutex;
  std::shared_ptr<IAnalyticsSink> sink;
};

SinkSlot& slot() {
  // Built on first use, so the slot also works when another file's static initialisation reaches
  // it first.
  static SinkSlot s;
  return s;
}

std::shared_ptr<IAnalyticsSink> droppingSink() {
  static const std::shared_ptr<IAnalyticsSink> sink = std::make_shared<DroppingSink>();
  return sink;
}

// needsConsent only marks the record; nothing is held back here, so a caller that must not report
// without consent checks before the call.
void queue(Kind kind, std::vector<std::pair<std::string, AnalyticsValue>> values, bool needsConsent = false) {
  AnalyticsEventRecord record;
  record.kind = kind;
  record.needsConsent = needsConsent;
  record.values = std::move(values);
  // The sink runs outside the slot's lock, so a slow one does not block setAnalyticsSink().
  analyticsSink()->queue(record);
}

}  // namespace

// Never null. The returned copy keeps the sink alive for the caller even if another one is
// installed during the call.
std::shared_ptr<IAnalyticsSink> analyticsSink() {
  SinkSlot& s = slot();
  std::lock_guard lock(s.mutex);
  return s.sink ? s.sink : droppingSink();
}

std::shared_ptr<IAnalyticsSink> installedAnalyticsSink() {
  SinkSlot& s = slot();
  std::lock_guard lock(s.mutex);
  return s.sink;
}

// Null brings the dropping sink back. Neither start() nor release() is called here; that is left
// to init() and TQPController::release().
void setAnalyticsSink(std::shared_ptr<IAnalyticsSink> sink) {
  SinkSlot& s = slot();
  std::lock_guard lock(s.mutex);
  // The old sink's last reference may go here with the lock held, so a sink's destructor must not
  // call back into these functions: the mutex is not recursive.
  s.sink = std::move(sink);
}

void TQPController::init() {
  const std::shared_ptr<IAnalyticsSink> sink = analyticsSink();
  // Has to come before the first event, because the handler-backed sink drops events while no
  // handler exists.
  sink->start();
  queue(Kind::ActivePremiere, {{"is_launch", false}});
  // With permission a launch gives two records, without it only the first.
  if (sink->hasPermission()) queue(Kind::ActivePremiereAgreed, {{"is_launch", false}});
}

bool TQPController::hasPermission() { return analyticsSink()->hasPermission(); }
// The sink stays in the slot afterwards, so later events still reach it.
void TQPController::release() { analyticsSink()->release(); }
std::string TQPController::getCountryCode() { return analyticsSink()->countryCode(); }

// Each call draws a new ID. Rows that belong together need one ID drawn once and passed to each;
// the tests expect 36 characters, shared by the eleven rows of one Analyze press.
std::string TQPController::getRandomAnalysisID() {
  return static_cast<std::string>(KvGuidToStringA(arvo::guid::createRandomGUID()));
}

// The std::string wrap selects the text alternative of the value; under older variant rules a bare
// literal could turn into a bool.
void TQPController::dumpViewScreenTQPEvent() { queue(Kind::ViewScreen, {{"sub_screen", std::string("Notification")}}); }
void TQPController::dumpLinkTQPEvent() { queue(Kind::Link, {{"link_type", std::string("NotificationDetails")}}); }

// The bool and float overloads keep the value's type in the record, and the sink builds the event
// from that type. An int or double argument is ambiguous between them and does not compile, so the
// caller has to choose.
void TQPController::dumpAdjustClipTQPEvent(const std::string& contentId, bool value, const std::string& buttonType) {
  queue(Kind::AdjustClip, {{"content_id", contentId}, {"value", value}, {"adjust_clip_button_type", buttonType}});
}

void TQPController::dumpAdjustClipTQPEvent(const std::string& contentId, float value, const std::string& buttonType) {
  queue(Kind::AdjustClip, {{"content_id", contentId}, {"value", value}, {"adjust_clip_button_type", buttonType}});
}

void TQPController::dumpAdjustClipAnalysisTQPEvent(const std::string& contentId, bool value,
                                                   const std::string& buttonType, const std::string& analysisId) {
  // The tests read the value by its position, second in the list, so a new entry belongs after it.
  queue(Kind::AdjustClipAnalysis, {{"content_id", contentId},
                                   {"value", value},
                                   {"adjust_clip_button_type", buttonType},
                                   {"analysis_id", analysisId}});
}

void TQPController::dumpAdjustClipAnalysisTQPEvent(const std::string& contentId, float value,
                                                   const std::string& buttonType, const std::string& analysisId) {
  queue(Kind::AdjustClipAnalysis, {{"content_id", contentId},
                                   {"value", value},
                                   {"adjust_clip_button_type", buttonType},
                                   {"analysis_id", analysisId}});
}

// Consent comes first in the parameters but travels as the record's own flag, not as a named
// value. The three neighbouring texts, and likewise the flags in a row, share a type, so a swap at
// the call compiles unnoticed.
void TQPController::dumpAdjustClipOpenContentTQPEvent(bool needsConsent, const std::string& contentId,
                                                      std::int64_t videoDuration, const std::string& cameraModelName,
                                                      const std::string& lensModelName,
                                                      const std::string& fileExtension, bool hasBreathing,
                                                      bool hasMarker, bool hasRating, bool hasStabilize,
                                                      std::int64_t videoHeight, std::int64_t videoWidth,
                                                      const std::string& flags, std::int64_t fps) {
  // Duration, sizes and frame rate go in as 64-bit integers, the kind the sink's number() reads; a
  // float there would arrive as 0.
  queue(Kind::AdjustClipOpenContent,
        {{"content_id", contentId},
         {"video_duration", videoDuration},
         {"camera_model_name", cameraModelName},
         {"lens_model_name", lensModelName},
         {"file_extension", fileExtension},
         {"has_breathing", hasBreathing},
         {"has_marker", hasMarker},
         {"has_rating", hasRating},
         {"has_stabilize", hasStabilize},
         {"video_height", videoHeight},
         {"video_width", videoWidth},
         {"flags", flags},
         {"fps", fps}},
        needsConsent);
}

void TQPController::dumpAdjustColorTQPEvent(const std::string& contentId, float value, const std::string& buttonType,
                                            const std::string& lookMetadataLut) {
  // The order of this list does not have to match the event's constructor, since the sink picks
  // the values by name.
  queue(Kind::AdjustColor, {{"content_id", contentId},
                            {"value", value},
                            {"adjust_color_button_type", buttonType},
                            {"look_metadata_lut", lookMetadataLut}});
}

void TQPController::dumpAdjustColorTQPEvent(const std::string& contentId, bool value, const std::string& buttonType,
                                            const std::string& lookMetadataLut) {
  queue(Kind::AdjustColor, {{"content_id", contentId},
                            {"value", value},
                            {"adjust_color_button_type", buttonType},
                            {"look_metadata_lut", lookMetadataLut}});
}

void TQPController::dumpAdjustColorOpenContentTQPEvent(
    bool needsConsent, const std::string& contentId, bool hasEi, bool hasLut, std::int64_t videoDuration,
    const std::string& cameraModelName, const std::string& lensModelName, const std::string& fileExtension,
    bool hasMarker, bool hasRating, std::int64_t videoHeight, std::int64_t videoWidth, std::int64_t isoSensitivity,
    const std::string& flags, std::int64_t fps) {
  // Unlike the clip variant it carries has_ei, has_lut and iso_sensitivity, and has no breathing
  // or stabilize flags.
  queue(Kind::AdjustColorOpenContent,
        {{"content_id", contentId},
         {"has_ei", hasEi},
         {"has_lut", hasLut},
         {"video_duration", videoDuration},
         {"camera_model_name", cameraModelName},
         {"lens_model_name", lensModelName},
         {"file_extension", fileExtension},
         {"has_marker", hasMarker},
         {"has_rating", hasRating},
         {"video_height", videoHeight},
         {"video_width", videoWidth},
         {"iso_sensitivity", isoSensitivity},
         {"flags", flags},
         {"fps", fps}},
        needsConsent);
}

void TQPController::dumpOpenClipTQPEvent(bool, bool, std::int32_t, std::int32_t, std::int32_t) {}

int MetricsManager::initPluginMetrics(int major, int minor, const std::wstring& fileName, bool reset, bool migrate) {
  const std::wstring product = zenoth::module::ServiceHandler::getProductNameW();
  // Without a product name the metrics store is not touched and the result is 0.
  if (product.empty()) return 0;
  return zenoth::module::initPluginMetrics(_KvString<wchar_t>(product), major, minor, fileName.c_str(), reset, migrate);
}

}  // namespace zenoth::core
