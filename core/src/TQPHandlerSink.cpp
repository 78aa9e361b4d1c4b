/*
 * Turns analytics records into the typed events of TQPHandler and passes them on. start() brings
 * up the single handler; queue() finds it again, builds the event by the record's kind and dumps
 * it, or drops it when there is no handler. Standard exceptions in these steps stay inside, so
 * analytics cannot break the caller's work. The last part ends the handler when the library is
 * unloaded while the process goes on.
 */
#include "zenoth/core/TQPHandlerSink.h"

#include <exception>
#include <type_traits>

#include "zenoth/module/AnalyticsTQPEvents.h"
#include "zenoth/module/PermissionHandler.h"
#include "zenoth/module/TQPEventInfoGenerator.h"
#include "zenoth/module/TQPHandler.h"

namespace zenoth::core {

namespace {

namespace zm = zenoth::module;

// Typed reads of a record's values by key; a missing key or another kind gives the default.
class Values {
 public:
  // Only a reference is kept, so the record has to outlive this object.
  explicit Values(const AnalyticsEventRecord& record) : record_(record) {}

  // The first match wins if a name occurs twice. The pointer leads into the record and is null
  // when the name is missing.
  const AnalyticsValue* find(const char* key) const {
    for (const auto& [name, value] : record_.values)
      if (name == key) return &value;
    return nullptr;
  }
  std::string text(const char* key) const {
    const AnalyticsValue* value = find(key);
    const auto* found = value != nullptr ? std::get_if<std::string>(value) : nullptr;
    return found != nullptr ? *found : std::string();
  }
  bool flag(const char* key) const {
    const AnalyticsValue* value = find(key);
    const auto* found = value != nullptr ? std::get_if<bool>(value) : nullptr;
    return found != nullptr && *found;
  }
  // A bool is accepted here too and reads as 1 or 0. A float is not converted: 25.0f reads as 0.
  long number(const char* key) const {
    const AnalyticsValue* value = find(key);
    if (value == nullptr) return 0;
    if (const auto* n = std::get_if<std::int64_t>(value)) return static_cast<long>(*n);
    if (const auto* b = std::get_if<bool>(value)) return *b ? 1 : 0;
    return 0;
  }

 private:
  const AnalyticsEventRecord& record_;
};

// The adjust classes' value forms: bool, float (an integer is taken as a float), or text.
template <typename Event, typename... Rest>
std::shared_ptr<zm::AnalyticsTQPEventBase> adjustEvent(const std::string& button, const AnalyticsValue* value,
                                                       const Rest&... rest) {
  // A missing value becomes an empty text, so the event is still sent.
  if (value == nullptr) return std::make_shared<Event>(button, std::string(), rest...);
  return std::visit(
      [&](const auto& v) -> std::shared_ptr<zm::AnalyticsTQPEventBase> {
        using T = std::decay_t<decltype(v)>;
        // The choice is made at compile time because the cast to float would not compile for text.
        // An integer 7 becomes 7.0f; above 16777216 a float no longer holds every integer, so
        // 16777217 arrives as 16777216.
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, float> || std::is_same_v<T, std::string>)
          return std::make_shared<Event>(button, v, rest...);
        else
          return std::make_shared<Event>(button, static_cast<float>(v), rest...);
      },
      *value);
}

// Returns null for a kind that none of the cases handles, and queue() then sends nothing. A new
// kind needs a case here.
std::shared_ptr<zm::AnalyticsTQPEventBase> eventOf(const AnalyticsEventRecord& record) {
  using Kind = AnalyticsEventRecord::Kind;
  const Values v(record);
  switch (record.kind) {
    case Kind::ActivePremiere: return std::make_shared<zm::ActivePremiereTQPEvent>(record.needsConsent);
    case Kind::ActivePremiereAgreed: return std::make_shared<zm::ActivePremiereAgreedTQPEvent>(record.needsConsent);
    case Kind::ViewScreen: return std::make_shared<zm::ViewScreenTQPEvent>(v.text("sub_screen"));
    case Kind::Link: return std::make_shared<zm::LinkTQPEvent>(v.text("link_type"));
    case Kind::AdjustClip:
      return adjustEvent<zm::AdjustClipTQPEvent>(v.text("adjust_clip_button_type"), v.find("value"),
                                                 v.text("content_id"));
    case Kind::AdjustClipAnalysis:
      // The analysis ID goes before the content ID. Both are texts, so swapping them would compile
      // and silently mix up the fields.
      return adjustEvent<zm::AdjustClipAnalysisTQPEvent>(v.text("adjust_clip_button_type"), v.find("value"),
                                                         v.text("analysis_id"), v.text("content_id"));
    case Kind::AdjustColor:
      return adjustEvent<zm::AdjustColorTQPEvent>(v.text("adjust_color_button_type"), v.find("value"),
                                                  v.text("content_id"), v.text("look_metadata_lut"));
    case Kind::AdjustClipOpenContent:
      // Here the order does matter: names pick the values, but the constructor takes them by
      // position, with several of the same type side by side.
      return std::make_shared<zm::AdjustClipOpenContentTQPEvent>(
          record.needsConsent, v.text("content_id"), v.number("video_duration"), v.text("camera_model_name"),
          v.text("lens_model_name"), v.text("file_extension"), v.flag("has_breathing"), v.flag("has_marker"),
          v.flag("has_rating"), v.flag("has_stabilize"), v.number("video_height"), v.number("video_width"),
          v.text("flags"), v.number("fps"));
    case Kind::AdjustColorOpenContent:
      return std::make_shared<zm::AdjustColorOpenContentTQPEvent>(
          record.needsConsent, v.text("content_id"), v.flag("has_ei"), v.flag("has_lut"), v.number("video_duration"),
          v.text("camera_model_name"), v.text("lens_model_name"), v.text("file_extension"), v.flag("has_marker"),
          v.flag("has_rating"), v.number("video_height"), v.number("video_width"), v.number("iso_sensitivity"),
          v.text("flags"), v.number("fps"));
  }
  return nullptr;
}

// Holds no state of its own; the handler is shared, so several sink objects would feed the same
// one.
class TQPHandlerSink final : public IAnalyticsSink {
 public:
  void start() override {
    try {
      // Called for its effect: queue() later picks the instance up through currentInstance(),
      // which does not have to create one.
      zm::TQPHandler::getInstance(false);
    } catch (const std::exception&) {
      // Without a handler events are dropped.
    }
  }
  void queue(const AnalyticsEventRecord& record) override {
    try {
      zm::TQPHandler* handler = zm::TQPHandler::currentInstance();
      // No handler is a normal state, for instance before start() or after a start that failed.
      if (handler == nullptr) return;
      if (auto event = eventOf(record)) handler->dumpEvent(event);
    } catch (const std::exception&) {
      // An event that cannot be built or written is dropped.
    }
  }
  bool hasPermission() override {
    try {
      if (zm::TQPHandler* handler = zm::TQPHandler::currentInstance()) return handler->hasPermission();
      // Without a handler a temporary PermissionHandler answers, so the question can be asked
      // before start().
      return zm::PermissionHandler().hasPermission();
    } catch (const std::exception&) {
      // A check that fails counts as no permission.
      return false;
    }
  }
  std::string countryCode() override { return zm::TQPEventInfoGenerator::getTwoLetterCountryCode(); }
  void release() override { zm::TQPHandler::release(); }
};

// A host may unload the library without the global set-down. The handler's sender thread is then
// ended and joined when the library is unloaded, before any of its objects is torn down, so it
// never runs on in unloaded code. At process exit the library's objects are torn down first (the
// flag below), and the exit is left as it was.
bool g_objectsTornDown = false;

// Its destructor records that the library's static objects are being torn down. The flag is a
// plain bool without a destructor, so it can still be read afterwards.
struct TornDownMark {
  ~TornDownMark() { g_objectsTornDown = true; }
} g_tornDownMark;

// Runs at unload and at process exit alike; the flag tells the two apart. While it is false the
// handler is released here, once it is true the handler is left alone.
__attribute__((destructor)) void releaseHandlerAtUnload() {
  if (!g_objectsTornDown) zm::TQPHandler::release();
}

}  // namespace

// Each call makes a new sink, which receives nothing until it is passed to setAnalyticsSink().
std::shared_ptr<IAnalyticsSink> makeTQPHandlerSink() { return std::make_shared<TQPHandlerSink>(); }

// The version goes to the event info generator, not to the handler, so no started sink is needed.
void setAnalyticsHostVersion(std::int32_t major, std::int32_t minor, std::int32_t patch) {
  zm::TQPEventInfoGenerator::getInstance().setHostVersion(major, minor, patch);
}

}  // namespace zenoth::core
