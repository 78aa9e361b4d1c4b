// Where the core's analytics controller hands its events: one record per user action, with the
// keys of the event's "action" object in argument order. The online services turn a record into
// their event object and queue it; until a sink is installed, events are dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zenoth::core {

using AnalyticsValue = std::variant<bool, float, std::int64_t, std::string>;

struct AnalyticsEventRecord {
  enum class Kind {
    ActivePremiere,          // "is_launch"
    ActivePremiereAgreed,    // "is_launch"
    ViewScreen,              // "sub_screen"
    Link,                    // "link_type"
    AdjustClip,              // "content_id", "value", "adjust_clip_button_type"
    AdjustClipAnalysis,      // ... and "analysis_id"
    AdjustColor,             // "content_id", "value", "adjust_color_button_type", "look_metadata_lut"
    AdjustClipOpenContent,   // "content_id", "video_duration", ... "fps"
    AdjustColorOpenContent,  // "content_id", "has_ei", "has_lut", ... "fps"
  };
  Kind kind{};
  bool needsConsent = false;  // the open-content events' consent flag
  // Action keys and values in argument order. "content_id" holds the clip's identifying text as
  // the core knows it; the event object derives its stored form.
  std::vector<std::pair<std::string, AnalyticsValue>> values;
};

class IAnalyticsSink {
 public:
  virtual ~IAnalyticsSink() = default;
  // Creates the process-wide handler (and its sender) if there is none yet.
  virtual void start() = 0;
  virtual void queue(const AnalyticsEventRecord& event) = 0;
  // Full consent given.
  virtual bool hasPermission() = 0;
  virtual std::string countryCode() = 0;
  // Stops the sender and drops the handler.
  virtual void release() = 0;
};

// The process-wide sink; a dropping one until set. Setting null restores the dropping sink.
std::shared_ptr<IAnalyticsSink> analyticsSink();
void setAnalyticsSink(std::shared_ptr<IAnalyticsSink> sink);
// The sink set by setAnalyticsSink; null while none is set.
std::shared_ptr<IAnalyticsSink> installedAnalyticsSink();

}  // namespace zenoth::core
