/*
 * Queries the host through its suites for application details, frame timing and the media under an
 * effect, and returns plain strings and numbers. For the media lookup, the timeline and filter
 * instance ids select video segments, and a NodeSearch walks their node graphs until it meets the
 * effect's own node and can read a path from that node's owner. Timing goes from ticks per frame
 * to a rate ratio and then to a frame number. Failed queries mostly end as empty strings or
 * neutral numbers, so callers must read those as unknown.
 */
#include "framework/adobe/AdobeEffectUtil.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "kv/KvCommon.h"
#include "SuiteScoper.h"
#include "kv/KvString.h"
#include "me_plugin/Resource.h"
#include "zenoth/module/PluginMetricsStore.h"

namespace zenoth::framework::adobe {

std::string AdobeEffectUtil::getLanguageInfo(const FxInData* in_data, FxOutData*) {
  OptionalSuite<FxAppInfoSuite> appInfo(in_data, FX_APP_INFO_SUITE, FX_APP_INFO_SUITE_VERSION);
  if (!appInfo || appInfo->get_app_info == nullptr) return {};
  char language[8] = {};
  if (appInfo->get_app_info(FX_APP_INFO_LANGUAGE, language) != FX_ERR_NONE) return {};
  return std::string(language, strnlen(language, sizeof language));
}

void AdobeEffectUtil::getAppVersion(const FxInData* in_data, FxOutData* out_data, std::int32_t& major,
                                    std::int32_t& minor, std::int32_t& patch) {
  SuiteScoper<FxAppInfoSuite> appInfo(in_data, out_data, FX_APP_INFO_SUITE, FX_APP_INFO_SUITE_VERSION);
  std::int32_t version[3] = {0, 0, 0};
  if (appInfo->get_app_info != nullptr) appInfo->get_app_info(FX_APP_INFO_VERSION, version);
  major = version[0];
  minor = version[1];
  patch = version[2];
}

namespace {

// Nodes nested deeper than this are not searched (a render graph is far shallower).
constexpr int kMaxNodeDepth = 256;
// Stream data of the importer decodes to more than this many bytes.
constexpr std::size_t kImporterStreamBytes = 1397;

// State of one lookup, carried across the segments of a timeline. The path tied to the effect
// itself goes into found; fallback and mediaNodes record media nodes met on the way and count only
// while found is empty. The suites are borrowed. The importer pointer may be null, and its flag is
// only raised here, so the caller sets the starting value.
struct NodeSearch {
  const FxVideoSegmentSuite* segments;
  const FxMemoryManagerSuite* memory;
  std::int32_t filterInstanceId;
  bool* importer;
  std::string fallback;
  int mediaNodes = 0;
  std::string found;

  std::string type(FxNodeId node) const {
    char text[256] = {};
    if (segments->get_node_type(node, text) != FX_ERR_NONE) return {};
    return std::string(text, strnlen(text, sizeof text));
  }

  std::string property(FxNodeId node, const char* key) const {
    char* value = nullptr;
    if (segments->get_node_property(node, key, &value) != FX_ERR_NONE || value == nullptr) return {};
    std::string text = value;
    memory->free_ptr(value);
    return text;
  }

  // The media of the effect node's owner; true when a path was found.
  bool searchOwner(FxNodeId effect) {
    FxNodeId owner = 0;
    if (segments->acquire_owning_node(effect, &owner) != FX_ERR_NONE || owner == 0) return false;
    std::int32_t inputs = 0;
    segments->get_input_count(owner, &inputs);
    // Stops after the first input that yields a path, so the importer flag reflects the inputs up
    // to and including that one.
    for (std::int32_t i = 0; i < inputs && found.empty(); ++i) {
      FxNodeId input = 0;
      if (segments->acquire_input_node(owner, i, &input) != FX_ERR_NONE || input == 0) continue;
      if (type(input) == FX_NODE_TYPE_MEDIA) found = property(input, FX_NODE_PROPERTY_MEDIA_PATH);
      if (importer != nullptr && !*importer) {
        const std::wstring data = AdobeEffectUtil::utf8ToWstring(property(input, FX_NODE_PROPERTY_STREAM_DATA));
        // Estimates the decoded size as three bytes for every four characters: 1864 characters
        // give 1398 and raise the flag, while 1863 give 1397 after integer division and do not.
        if (data.size() * 3 / 4 > kImporterStreamBytes) *importer = true;
      }
      segments->release_node(input);
    }
    segments->release_node(owner);
    return !found.empty();
  }

  // Depth-first walk that returns true only once searchOwner has filled found, which then ends the
  // recursion at each level above. Otherwise it goes on through operators and then inputs, even
  // below a matching effect node whose owner gave no path.
  bool search(FxNodeId node, int depth) {
    if (depth > kMaxNodeDepth) return false;
    const std::string kind = type(node);
    if (kind == FX_NODE_TYPE_EFFECT) {
      const std::string id = property(node, FX_NODE_PROPERTY_EFFECT_INSTANCE);
      if (!id.empty() && id == std::to_string(filterInstanceId) && searchOwner(node)) return true;
    } else if (kind == FX_NODE_TYPE_MEDIA) {
      std::string path = property(node, FX_NODE_PROPERTY_MEDIA_PATH);
      if (!path.empty()) {
        // A later path overwrites an earlier one, which loses nothing because fallback is used
        // only when mediaNodes is exactly 1. A node reached by two routes counts twice.
        fallback = std::move(path);
        ++mediaNodes;
      }
    }
    using Count = FxErr (*)(FxNodeId, std::int32_t*);
    using Acquire = FxErr (*)(FxNodeId, std::int32_t, FxNodeId*);
    for (auto [count, acquire] :
         {std::pair<Count, Acquire>{segments->get_operator_count, segments->acquire_operator_node},
          std::pair<Count, Acquire>{segments->get_input_count, segments->acquire_input_node}}) {
      std::int32_t n = 0;
      if (count(node, &n) != FX_ERR_NONE) continue;
      for (std::int32_t i = 0; i < n; ++i) {
        FxNodeId child = 0;
        if (acquire(node, i, &child) != FX_ERR_NONE || child == 0) continue;
        const bool hit = search(child, depth + 1);
        // Released before the hit is returned, so a successful search also gives back the nodes
        // along its path.
        segments->release_node(child);
        if (hit) return true;
      }
    }
    return false;
  }
};

}  // namespace

std::string AdobeEffectUtil::getMediaPath(std::int32_t timelineId, std::int32_t filterInstanceId,
                                          const FxVideoSegmentSuite* segments, const FxMemoryManagerSuite* memory,
                                          bool* importer) {
  if (segments == nullptr || memory == nullptr) return {};
  std::int32_t list = 0;
  if (segments->acquire_video_segments(timelineId, &list) != FX_ERR_NONE) return {};
  NodeSearch s{segments, memory, filterInstanceId, importer, {}, 0, {}};
  std::int32_t count = 0;
  segments->get_segment_count(list, &count);
  for (std::int32_t i = 0; i < count && s.found.empty(); ++i) {
    std::int64_t start = 0, end = 0, offset = 0;
    std::uint64_t hash = 0;
    if (segments->get_segment_info(list, i, &start, &end, &offset, &hash) != FX_ERR_NONE) continue;
    FxNodeId node = 0;
    if (segments->acquire_segment_node(list, hash, &node) != FX_ERR_NONE || node == 0) continue;
    s.search(node, 0);
    segments->release_node(node);
  }
  segments->release_video_segments(list);
  if (!s.found.empty()) return s.found;
  // Without a match for the effect, a path is unambiguous only if a single media node was met;
  // none or two give an empty string.
  return s.mediaNodes == 1 ? s.fallback : std::string();
}

std::string AdobeEffectUtil::getMediaPath(const FxInData* in_data, FxOutData*, bool* importer) {
  OptionalSuite<FxUtilitySuite> utility(in_data, FX_UTILITY_SUITE, FX_UTILITY_SUITE_VERSION);
  OptionalSuite<FxVideoSegmentSuite> segments(in_data, FX_VIDEO_SEGMENT_SUITE, FX_VIDEO_SEGMENT_SUITE_VERSION);
  OptionalSuite<FxMemoryManagerSuite> memory(in_data, FX_MEMORY_MANAGER_SUITE, FX_MEMORY_MANAGER_SUITE_VERSION);
  if (!utility || utility->get_containing_timeline_id == nullptr || utility->get_filter_instance_id == nullptr)
    return {};
  std::int32_t timeline = 0, filterId = 0;
  utility->get_containing_timeline_id(in_data->effect_ref, &timeline);
  utility->get_filter_instance_id(in_data->effect_ref, &filterId);
  return getMediaPath(timeline, filterId, segments.get(), memory.get(), importer);
}

bool AdobeEffectUtil::isImporterAttached(const FxInData* in_data, FxOutData* out_data) {
  bool importer = false;
  getMediaPath(in_data, out_data, &importer);
  return importer;
}

void AdobeEffectUtil::getTicksPerFrame(const FxInData* in_data, FxOutData* out_data, std::int64_t& clip,
                                       std::int64_t& timeline) {
  SuiteScoper<FxUtilitySuite> utility(in_data, out_data, FX_UTILITY_SUITE, FX_UTILITY_SUITE_VERSION);
  // A missing function, a failed call and a value of 0 all become 1, so the ratio built from these
  // values has no zero divisor.
  auto ticks = [&](FxErr (*get)(FxEffectRef, std::int64_t*)) {
    std::int64_t value = 0;
    if (get == nullptr || get(in_data->effect_ref, &value) != FX_ERR_NONE || value == 0) return std::int64_t{1};
    return value;
  };
  clip = ticks(utility->get_clip_ticks_per_frame);
  timeline = ticks(utility->get_timeline_ticks_per_frame);
}

// Ticks per frame fall as the frame rate rises, hence timeline over clip: 200 clip ticks and 100
// timeline ticks give 0.5, a clip at half the timeline's rate.
double AdobeEffectUtil::GetClipToTimelineFpsRatio(const FxInData* in_data, FxOutData* out_data) {
  std::int64_t clip = 1, timeline = 1;
  getTicksPerFrame(in_data, out_data, clip, timeline);
  return static_cast<double>(timeline) / static_cast<double>(clip);
}

std::int32_t AdobeEffectUtil::GetCurrentFrameId(const FxInData* in_data, FxOutData* out_data) {
  const double ratio = GetClipToTimelineFpsRatio(in_data, out_data);
  // A time step of 0 (a host that gives none) is frame 0, not a division by zero.
  const std::int64_t timelineFrame =
      in_data->time_step != 0 ? static_cast<std::int64_t>(in_data->current_time) / in_data->time_step : 0;
  const double clipFrame = ratio != 0 ? static_cast<double>(timelineFrame) / ratio : 0.0;
  // The negated comparison sends NaN to 0 along with negative positions. The upper bound is tested
  // before the cast because converting a double beyond the int range is undefined.
  if (!(clipFrame > 0)) return 0;
  return clipFrame >= 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(clipFrame);
}

std::int32_t AdobeEffectUtil::GetCurrentFrameId(const FxInData* in_data, FxOutData* out_data, std::int32_t duration) {
  const std::int32_t frame = GetCurrentFrameId(in_data, out_data);
  // With a duration of 100, frame 140 becomes 99, the last one; a duration below 1 sets no limit.
  return duration >= 1 ? std::min(frame, duration - 1) : frame;
}

const me_plugin::IIcon* AdobeEffectUtil::getIcon(const std::string& name) {
  return me_plugin::getResourceManager().icon(name);
}

namespace {
constexpr const wchar_t* kHideNoteMetric = L"configuration.hideNote";
}  // namespace

// A store that throws is answered with true, and writeHideNoteConfig drops exceptions, so neither
// lets one reach the caller.
bool AdobeEffectUtil::readHideNoteConfig() {
  try {
    return zenoth::module::getPluginMetric<bool>(kHideNoteMetric, true, false);
  } catch (...) {
    return true;
  }
}

void AdobeEffectUtil::writeHideNoteConfig(bool hide) {
  try {
    zenoth::module::setPluginMetric<bool>(kHideNoteMetric, hide);
  } catch (...) {}
}

std::wstring AdobeEffectUtil::utf8ToWstring(const std::string& text) { return ::utf8ToWstring(text); }

bool isExistingClipPath(const std::string& path) {
  if (path.empty()) return false;
  std::string extension = std::filesystem::path(path).extension().string();
  // The cast is needed because toupper is undefined for negative char values, which bytes of
  // non-ASCII text can be.
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (extension != ".MXF" && extension != ".MP4") return false;
  std::error_code error;
  return std::filesystem::status(path, error).type() != std::filesystem::file_type::not_found && !error;
}

}  // namespace zenoth::framework::adobe
