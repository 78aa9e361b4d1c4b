#include "colour/effect/ColourAnalytics.h"

#include <mutex>

#include "kv/KvCommon.h"

namespace zenoth::core::colour_analytics {

namespace {

std::mutex g_sinkMutex;
std::shared_ptr<IAnalyticsSink> g_sink;

std::shared_ptr<IAnalyticsSink> sink() {
  std::lock_guard lock(g_sinkMutex);
  return g_sink;
}

void queue(const AnalyticsEventRecord& event) {
  if (const auto s = sink()) s->queue(event);
}

void adjust(const std::string& buttonType, AnalyticsValue value, const std::string& clipPath,
            const std::string& lutName) {
  AnalyticsEventRecord event;
  event.kind = AnalyticsEventRecord::Kind::AdjustColor;
  event.values = {{"content_id", clipPath},
                  {"value", std::move(value)},
                  {"adjust_color_button_type", buttonType},
                  {"look_metadata_lut", lutName}};
  queue(event);
}

}  // namespace

void dumpAdjustColorTQPEvent(const std::string& buttonType, bool value, const std::string& clipPath,
                             const std::string& lutName) {
  adjust(buttonType, value, clipPath, lutName);
}

void dumpAdjustColorTQPEvent(const std::string& buttonType, float value, const std::string& clipPath,
                             const std::string& lutName) {
  adjust(buttonType, value, clipPath, lutName);
}

void dumpAdjustColorOpenContentTQPEvent(const OpenContent& c) {
  AnalyticsEventRecord event;
  event.kind = AnalyticsEventRecord::Kind::AdjustColorOpenContent;
  event.needsConsent = c.needsConsent;
  event.values = {{"content_id", c.clipPath},
                  {"has_ei", c.hasEI},
                  {"has_lut", c.hasLUT},
                  {"video_duration", c.duration},
                  {"camera_model_name", c.cameraModel},
                  {"lens_model_name", c.lensModel},
                  {"file_extension", c.extension},
                  {"has_marker", c.hasMarker},
                  {"has_rating", c.hasRating},
                  {"video_height", c.height},
                  {"video_width", c.width},
                  {"iso_sensitivity", c.iso},
                  {"flags", c.flagStatus},
                  {"fps", c.fps}};
  queue(event);
}

bool hasPermission() {
  const auto s = sink();
  return s && s->hasPermission();
}

std::string getCountryCode() {
  const auto s = sink();
  return s ? s->countryCode() : std::string();
}

std::shared_ptr<IAnalyticsSink> setSink(std::shared_ptr<IAnalyticsSink> next) {
  std::lock_guard lock(g_sinkMutex);
  std::swap(g_sink, next);
  return next;
}

void start() {
  if (const auto s = sink()) s->start();
}

}  // namespace zenoth::core::colour_analytics
