#include "zenoth/module/AnalyticsTQPEvents.h"

#include <cmath>
#include <limits>
#include <mutex>

#include <nlohmann/json.hpp>

#include "kv/KvGuid.h"
#include "kv/KvGuidGen.h"
#include "zenoth/module/TQPEventInfoGenerator.h"

namespace zenoth::module {

std::atomic<std::int64_t> launchTime{0};

std::string contentIdOf(const std::string& content) {
  // The identifier of the content named last is kept: one clip's events follow each other.
  static std::mutex mutex;
  static bool made = false;
  static std::string lastContent, lastId;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (made && lastContent == content) return lastId;
  }
  const GUID zero{};
  std::string id(KvGuidToStringA(arvo::guid::createNameBasedGUID(zero, _KvString<char>(content))));
  std::lock_guard<std::mutex> lock(mutex);
  lastContent = content;
  lastId = id;
  made = true;
  return id;
}

bool countryNeedsPermission() { return TQPEventInfoGenerator::getTwoLetterCountryCode() == "CN"; }

// Set when the plug-in's code is loaded.
std::atomic<bool> HEVCUsageTQPEvent::notSetUUIdKey{false};
std::atomic<bool> ActivePremiereTQPEvent::needPermission{countryNeedsPermission()};
std::atomic<bool> ActivePremiereAgreedTQPEvent::needPermission{countryNeedsPermission()};
const bool OpenDirectoryTQPEvent::needPermission = countryNeedsPermission();
const bool AdjustColorOpenContentTQPEvent::needPermission = countryNeedsPermission();
const bool AdjustClipOpenContentTQPEvent::needPermission = countryNeedsPermission();
const bool OpenContentTQPEvent2::needPermission = countryNeedsPermission();
const bool RunRenderingTQPEvent::needPermission = countryNeedsPermission();

namespace {

const nlohmann::json& field(const nlohmann::json& record, const char* key) { return record.at("action").at(key); }

std::string text(const nlohmann::json& record, const char* key) { return field(record, key).get<std::string>(); }
bool flag(const nlohmann::json& record, const char* key) { return field(record, key).get<bool>(); }

// A stored number as a long: floating-point values are truncated and clamped (never undefined).
long number(const nlohmann::json& record, const char* key) {
  const nlohmann::json& value = field(record, key);
  if (value.is_number_integer() && !value.is_number_unsigned()) return static_cast<long>(value.get<std::int64_t>());
  if (value.is_number_unsigned()) {
    const std::uint64_t u = value.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<long>::max()) ? std::numeric_limits<long>::max()
                                                                            : static_cast<long>(u);
  }
  const double d = value.get<double>();
  if (std::isnan(d)) return 0;
  if (d >= static_cast<double>(std::numeric_limits<long>::max())) return std::numeric_limits<long>::max();
  if (d <= static_cast<double>(std::numeric_limits<long>::min())) return std::numeric_limits<long>::min();
  return static_cast<long>(d);
}

int numberInt(const nlohmann::json& record, const char* key) {
  const long value = number(record, key);
  if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

bool allStrings(const nlohmann::json& record, std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (!AnalyticsTQPEventBase::hasStringData(record, key)) return false;
  return true;
}
bool allBools(const nlohmann::json& record, std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (!AnalyticsTQPEventBase::hasBoolData(record, key)) return false;
  return true;
}
bool allNumbers(const nlohmann::json& record, std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (!AnalyticsTQPEventBase::hasNumberData(record, key)) return false;
  return true;
}

// A rebuilt event keeps the stored content identifier rather than hashing it again.
template <typename Event>
AnalyticsTQPEventPtr keepContentId(std::shared_ptr<Event> event, const nlohmann::json& record) {
  event->addStringToAction("content_id", text(record, "content_id"));
  return event;
}

}  // namespace

// ---- HEVC usage, launch, terminate, exception ----

HEVCUsageTQPEvent::HEVCUsageTQPEvent(bool anonymous) {
  setFlags(false, anonymous);
  notSetUUIdKey = anonymous;
  setMandatoryData(anonymous);
  createAction(ActionTypeId::HEVCUsage);
  addBoolToAction("hevc_used", true);
}

AnalyticsTQPEventPtr HEVCUsageTQPEvent::createInstance(const nlohmann::json&) {
  return std::make_shared<HEVCUsageTQPEvent>(notSetUUIdKey.load());
}

LaunchTQPEvent::LaunchTQPEvent() {
  setFlags(true, false);
  setMandatoryData(false);
  createAction(ActionTypeId::Launch);
  launchTime = TQPEventInfoGenerator::generateCurrentUtcTime();
  std::int64_t changed = 0, modified = 0;
  TQPEventInfoGenerator::getFileTime(changed, modified);
  addLongToAction("std_firstInstallTime", static_cast<long>(changed));
  addLongToAction("std_lastUpdateTime", static_cast<long>(modified));
}

AnalyticsTQPEventPtr LaunchTQPEvent::createInstance(const nlohmann::json&) {
  return std::make_shared<LaunchTQPEvent>();
}

TerminateTQPEvent::TerminateTQPEvent() {
  setFlags(true, false);
  setMandatoryData(false);
  createAction(ActionTypeId::Terminate);
  addLongToAction("std_duration",
                  static_cast<long>(TQPEventInfoGenerator::generateCurrentUtcTime() - launchTime.load()));
}

AnalyticsTQPEventPtr TerminateTQPEvent::createInstance(const nlohmann::json& record) {
  if (!hasNumberData(record, "std_duration")) return nullptr;
  return std::make_shared<TerminateTQPEvent>();
}

ExceptionTQPEvent::ExceptionTQPEvent(bool fatal, const std::string& exception, const std::string& fileName,
                                     int lineNumber, const std::string& thread, const std::string& stackTrace,
                                     const std::string& description) {
  setFlags(true, false);
  setMandatoryData(false);
  createAction(ActionTypeId::Exception);
  addBoolToAction("std_fatal", fatal);
  addStringToAction("std_exception", exception);
  addStringToAction("std_fileName", fileName);
  addIntToAction("std_lineNumber", lineNumber);
  addStringToAction("std_thread", thread);
  addStringToAction("std_stackTrace", stackTrace);
  addStringToAction("std_description", description);
}

AnalyticsTQPEventPtr ExceptionTQPEvent::createInstance(const nlohmann::json& record) {
  if (!hasBoolData(record, "std_fatal") ||
      !allStrings(record, {"std_exception", "std_fileName", "std_thread", "std_stackTrace", "std_description"}) ||
      !hasNumberData(record, "std_lineNumber"))
    return nullptr;
  return std::make_shared<ExceptionTQPEvent>(flag(record, "std_fatal"), text(record, "std_exception"),
                                             text(record, "std_fileName"), numberInt(record, "std_lineNumber"),
                                             text(record, "std_thread"), text(record, "std_stackTrace"),
                                             text(record, "std_description"));
}

// ---- start-up ----

ActivePremiereTQPEvent::ActivePremiereTQPEvent(bool needsConsent) {
  const bool needs = needsConsent || needPermission.load();
  setFlags(needs, false);
  needPermission = needs;
  setMandatoryData(false);
  createAction(ActionTypeId::ActivePremiere);
  launchTime = TQPEventInfoGenerator::generateCurrentUtcTime();
  addBoolToAction("is_launch", true);
}

AnalyticsTQPEventPtr ActivePremiereTQPEvent::createInstance(const nlohmann::json&) {
  return std::make_shared<ActivePremiereTQPEvent>(needPermission.load());
}

ActivePremiereAgreedTQPEvent::ActivePremiereAgreedTQPEvent(bool needsConsent) {
  const bool needs = needsConsent || needPermission.load();
  setFlags(needs, false);
  needPermission = needs;
  setMandatoryData(false);
  createAction(ActionTypeId::ActivePremiereAgreed);
  launchTime = TQPEventInfoGenerator::generateCurrentUtcTime();
  addBoolToAction("is_launch", true);
}

AnalyticsTQPEventPtr ActivePremiereAgreedTQPEvent::createInstance(const nlohmann::json&) {
  return std::make_shared<ActivePremiereAgreedTQPEvent>(needPermission.load());
}

// ---- directories and contents ----

OpenDirectoryTQPEvent::OpenDirectoryTQPEvent(bool needsConsent, std::string volumeType, int contentsCount,
                                             std::string directoryId, int fileCount, int folderCount) {
  setFlags(needsConsent || needPermission, false);
  setMandatoryData(false);
  createAction(ActionTypeId::OpenDirectory);
  addStringToAction("volume.type", volumeType);
  addIntToAction("contents.id.list", contentsCount);
  addStringToAction("directory.id", directoryId);
  addIntToAction("file.count", fileCount);
  addIntToAction("folder.count", folderCount);
}

AnalyticsTQPEventPtr OpenDirectoryTQPEvent::createInstance(const nlohmann::json& record) {
  if (!allStrings(record, {"volume.type", "directory.id"}) || !allNumbers(record, {"file.count", "folder.count"}))
    return nullptr;
  const int contents = hasNumberData(record, "contents.id.list") ? numberInt(record, "contents.id.list") : 0;
  return std::make_shared<OpenDirectoryTQPEvent>(needPermission, text(record, "volume.type"), contents,
                                                 text(record, "directory.id"), numberInt(record, "file.count"),
                                                 numberInt(record, "folder.count"));
}

AdjustColorOpenContentTQPEvent::AdjustColorOpenContentTQPEvent(
    bool needsConsent, const std::string& content, bool hasEi, bool hasLut, long videoDuration,
    const std::string& cameraModel, const std::string& lensModel, const std::string& fileExtension, bool hasMarker,
    bool hasRating, long videoHeight, long videoWidth, long isoSensitivity, const std::string& flags, long fps) {
  setFlags(needsConsent || needPermission, false);
  setMandatoryData(false);
  createAction(ActionTypeId::OpenContent);
  addStringToAction("content_id", contentIdOf(content));
  addBoolToAction("has_ei", hasEi);
  addBoolToAction("has_lut", hasLut);
  addLongToAction("video_duration", videoDuration);
  addStringToAction("camera_model_name", cameraModel);
  addStringToAction("lens_model_name", lensModel);
  addStringToAction("file_extension", fileExtension);
  addBoolToAction("has_marker", hasMarker);
  addBoolToAction("has_rating", hasRating);
  addLongToAction("video_height", videoHeight);
  addLongToAction("video_width", videoWidth);
  addLongToAction("iso_sensitivity", isoSensitivity);
  addStringToAction("flags", flags);
  addLongToAction("fps", fps);
}

AnalyticsTQPEventPtr AdjustColorOpenContentTQPEvent::createInstance(const nlohmann::json& record) {
  if (!allStrings(record, {"content_id", "camera_model_name", "lens_model_name", "flags", "file_extension"}) ||
      !allBools(record, {"has_ei", "has_lut", "has_marker", "has_rating"}) ||
      !allNumbers(record, {"video_duration", "video_height", "video_width", "iso_sensitivity", "fps"}))
    return nullptr;
  return keepContentId(std::make_shared<AdjustColorOpenContentTQPEvent>(
                           needPermission, text(record, "content_id"), flag(record, "has_ei"), flag(record, "has_lut"),
                           number(record, "video_duration"), text(record, "camera_model_name"),
                           text(record, "lens_model_name"), text(record, "file_extension"), flag(record, "has_marker"),
                           flag(record, "has_rating"), number(record, "video_height"), number(record, "video_width"),
                           number(record, "iso_sensitivity"), text(record, "flags"), number(record, "fps")),
                       record);
}

AdjustClipOpenContentTQPEvent::AdjustClipOpenContentTQPEvent(
    bool needsConsent, const std::string& content, long videoDuration, const std::string& cameraModel,
    const std::string& lensModel, const std::string& fileExtension, bool hasBreathing, bool hasMarker, bool hasRating,
    bool hasStabilize, long videoHeight, long videoWidth, const std::string& flags, long fps) {
  setFlags(needsConsent || needPermission, false);
  setMandatoryData(false);
  createAction(ActionTypeId::OpenContent);
  addStringToAction("content_id", contentIdOf(content));
  addLongToAction("video_duration", videoDuration);
  addStringToAction("camera_model_name", cameraModel);
  addStringToAction("lens_model_name", lensModel);
  addStringToAction("file_extension", fileExtension);
  addBoolToAction("has_breathing", hasBreathing);
  addBoolToAction("has_marker", hasMarker);
  addBoolToAction("has_rating", hasRating);
  addBoolToAction("has_stabilize", hasStabilize);
  addLongToAction("video_height", videoHeight);
  addLongToAction("video_width", videoWidth);
  addStringToAction("flags", flags);
  addLongToAction("fps", fps);
}

AnalyticsTQPEventPtr AdjustClipOpenContentTQPEvent::createInstance(const nlohmann::json& record) {
  if (!allStrings(record, {"content_id", "camera_model_name", "lens_model_name", "file_extension", "flags"}) ||
      !allBools(record, {"has_breathing", "has_marker", "has_rating", "has_stabilize"}) ||
      !allNumbers(record, {"video_duration", "video_height", "video_width", "fps"}))
    return nullptr;
  return keepContentId(std::make_shared<AdjustClipOpenContentTQPEvent>(
                           needPermission, text(record, "content_id"), number(record, "video_duration"),
                           text(record, "camera_model_name"), text(record, "lens_model_name"),
                           text(record, "file_extension"), flag(record, "has_breathing"), flag(record, "has_marker"),
                           flag(record, "has_rating"), flag(record, "has_stabilize"), number(record, "video_height"),
                           number(record, "video_width"), text(record, "flags"), number(record, "fps")),
                       record);
}

OpenContentTQPEvent2::OpenContentTQPEvent2(bool needsConsent, bool hasEi, bool hasLut, long videoHeight,
                                           long videoWidth) {
  setFlags(needsConsent || needPermission, false);
  setMandatoryData(false);
  createAction(ActionTypeId::OpenContent);
  addBoolToAction("has_ei", hasEi);
  addBoolToAction("has_lut", hasLut);
  addLongToAction("video_height", videoHeight);
  addLongToAction("video_width", videoWidth);
}

AnalyticsTQPEventPtr OpenContentTQPEvent2::createInstance(const nlohmann::json& record) {
  if (!allBools(record, {"has_ei", "has_lut"}) || !allNumbers(record, {"video_height", "video_width"})) return nullptr;
  return std::make_shared<OpenContentTQPEvent2>(needPermission, flag(record, "has_ei"), flag(record, "has_lut"),
                                                number(record, "video_height"), number(record, "video_width"));
}

// ---- rendering ----

RunRenderingTQPEvent::RunRenderingTQPEvent(bool needsConsent, const std::string& contentId,
                                           const std::string& directoryId, const std::string& rendererGpu, bool openCl,
                                           const std::string& sourceTranscodeFormat, bool noColorApplied,
                                           bool colorApplied, bool eiMeta, bool eiManual, bool lutManual, bool lutMeta,
                                           bool stabilizeAuto, bool stabilizeManual) {
  setFlags(needsConsent || needPermission, false);
  setMandatoryData(false);
  createAction(ActionTypeId::RunRendering);
  addStringToAction("content_id", contentId);
  addStringToAction("directory.id", directoryId);
  addStringToAction("Setting.Renderer.GPU", rendererGpu);
  addBoolToAction("Is.OpenCL", openCl);
  addStringToAction("Source.Transcode.Format", sourceTranscodeFormat);
  addBoolToAction("Feature.Transcode.No.Color.Appied", noColorApplied);
  addBoolToAction("Feature.Transcode.Color.Applied", colorApplied);
  addBoolToAction("Feature.Transcode.Ei.Meta", eiMeta);
  addBoolToAction("Feature.Transcode.Ei.Manual", eiManual);
  addBoolToAction("Feature.Transcode.Lut.Manual", lutManual);
  addBoolToAction("Feature.Transcode.Lut.Meta", lutMeta);
  addBoolToAction("Feature.Stabilize.Auto.Transcode", stabilizeAuto);
  addBoolToAction("Feature.Stabilize.Manual.Transcode", stabilizeManual);
}

AnalyticsTQPEventPtr RunRenderingTQPEvent::createInstance(const nlohmann::json& record) {
  if (!allStrings(record, {"content_id", "directory.id", "Setting.Renderer.GPU", "Source.Transcode.Format"}) ||
      !allBools(record, {"Is.OpenCL", "Feature.Transcode.No.Color.Appied", "Feature.Transcode.Color.Applied",
                         "Feature.Transcode.Ei.Meta", "Feature.Transcode.Ei.Manual", "Feature.Transcode.Lut.Manual",
                         "Feature.Transcode.Lut.Meta", "Feature.Stabilize.Auto.Transcode",
                         "Feature.Stabilize.Manual.Transcode"}))
    return nullptr;
  return std::make_shared<RunRenderingTQPEvent>(
      needPermission, text(record, "content_id"), text(record, "directory.id"), text(record, "Setting.Renderer.GPU"),
      flag(record, "Is.OpenCL"), text(record, "Source.Transcode.Format"),
      flag(record, "Feature.Transcode.No.Color.Appied"), flag(record, "Feature.Transcode.Color.Applied"),
      flag(record, "Feature.Transcode.Ei.Meta"), flag(record, "Feature.Transcode.Ei.Manual"),
      flag(record, "Feature.Transcode.Lut.Manual"), flag(record, "Feature.Transcode.Lut.Meta"),
      flag(record, "Feature.Stabilize.Auto.Transcode"), flag(record, "Feature.Stabilize.Manual.Transcode"));
}

// ---- adjustments ----

AdjustClipTQPEvent::AdjustClipTQPEvent() {
  setFlags(true, false);
  setMandatoryData(false);
  createAction(ActionTypeId::AdjustClip);
}

void AdjustClipTQPEvent::begin(const std::string& buttonType, const std::string& content) {
  setFlags(true, false);
  setMandatoryData(false);
  createAction(ActionTypeId::AdjustClip);
  addStringToAction("content_id", contentIdOf(content));
  addStringToAction("adjust_clip_button_type", buttonType);
}

AdjustClipTQPEvent::AdjustClipTQPEvent(const std::string& buttonType, const std::string& value,
                                       const std::string& content) {
  begin(buttonType, content);
  addStringToAction("value", value);
}

AdjustClipTQPEvent::AdjustClipTQPEvent(const std::string& buttonType, const std::string& key, const std::string& value,
                                       const std::string& content) {
  begin(buttonType, content);
  addStringToAction(key, value);
}

AdjustClipTQPEvent::AdjustClipTQPEvent(const std::string& buttonType, bool value, const std::string& content) {
  begin(buttonType, content);
  addBoolToAction("value", value);
}

AdjustClipTQPEvent::AdjustClipTQPEvent(const std::string& buttonType, float value, const std::string& content) {
  begin(buttonType, content);
  addFloatToAction("value", value);
}

namespace {

// The kind of a stored "value": 's' string, 'b' bool, 'f' floating point, 0 anything else.
char valueKind(const nlohmann::json& record) {
  const nlohmann::json& action = record.at("action");
  const auto found = action.find("value");
  if (found == action.end()) return 0;
  if (found->is_string()) return 's';
  if (found->is_boolean()) return 'b';
  if (found->is_number_float()) return 'f';
  return 0;
}

float storedFloat(const nlohmann::json& record) {
  const double value = field(record, "value").get<double>();
  if (std::isfinite(value) && std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max()))
    return value > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
  return static_cast<float>(value);
}

}  // namespace

AnalyticsTQPEventPtr AdjustClipTQPEvent::createInstance(const nlohmann::json& record) {
  if (!allStrings(record, {"content_id", "adjust_clip_button_type"})) return nullptr;
  const std::string content = text(record, "content_id"), button = text(record, "adjust_clip_button_type");
  std::shared_ptr<AdjustClipTQPEvent> event;
  switch (valueKind(record)) {
    case 's':
      event = button == "ClickAnalyze"
                  ? std::make_shared<AdjustClipTQPEvent>(button, "failed_status", text(record, "value"), content)
                  : std::make_shared<AdjustClipTQPEvent>(button, text(record, "value"), content);
      break;
    case 'b': event = std::make_shared<AdjustClipTQPEvent>(button, flag(record, "value"), content); break;
    case 'f': event = std::make_shared<AdjustClipTQPEvent>(button, storedFloat(record), content); break;
    default: return std::make_shared<AdjustClipTQPEvent>();
  }
  return keepContentId(event, record);
}

AdjustClipAnalysisTQPEvent::AdjustClipAnalysisTQPEvent() {
  setFlags(true, false);
  setMandatoryData(false);
  createAction(ActionTypeId::AdjustClipAnalysis);
}

void AdjustClipAnalysisTQPEvent::begin(const std::string& buttonType, const std::string& analysisId,
                                       const std::string& content) {
  setFlags(true, false);
  setMandatoryData(false);
  createAction(ActionTypeId::AdjustClipAnalysis);
  addStringToAction("content_id", contentIdOf(content));
  addStringToAction("adjust_clip_button_type", buttonType);
  addStringToAction("analysis_id", analysisId);
}

AdjustClipAnalysisTQPEvent::AdjustClipAnalysisTQPEvent(const std::string& buttonType, const std::string& value,
                                                       const std::string& analysisId, const std::string& content) {
  begin(buttonType, analysisId, content);
  addStringToAction("value", value);
}

AdjustClipAnalysisTQPEvent::AdjustClipAnalysisTQPEvent(const std::string& buttonType, const std::string& key,
                                                       const std::string& value, const std::string& analysisId,
                                                       const std::string& content) {
  begin(buttonType, analysisId, content);
  addStringToAction(key, value);
}

AdjustClipAnalysisTQPEvent::AdjustClipAnalysisTQPEvent(const std::string& buttonType, bool value,
                                                       const std::string& analysisId, const std::string& content) {
  begin(buttonType, analysisId, content);
  addBoolToAction("value", value);
}

AdjustClipAnalysisTQPEvent::AdjustClipAnalysisTQPEvent(const std::string& buttonType, float value,
                                                       const std::string& analysisId, const std::string& content) {
  begin(buttonType, analysisId, content);
  addFloatToAction("value", value);
}

AnalyticsTQPEventPtr AdjustClipAnalysisTQPEvent::createInstance(const nlohmann::json& record) {
  if (!allStrings(record, {"content_id", "adjust_clip_button_type", "analysis_id"})) return nullptr;
  const std::string content = text(record, "content_id"), button = text(record, "adjust_clip_button_type"),
                    analysis = text(record, "analysis_id");
  std::shared_ptr<AdjustClipAnalysisTQPEvent> event;
  switch (valueKind(record)) {
    case 's':
      event = button == "ClickAnalyze"
                  ? std::make_shared<AdjustClipAnalysisTQPEvent>(button, "failed_status", text(record, "value"),
                                                                 analysis, content)
                  : std::make_shared<AdjustClipAnalysisTQPEvent>(button, text(record, "value"), analysis, content);
      break;
    case 'b':
      event = std::make_shared<AdjustClipAnalysisTQPEvent>(button, flag(record, "value"), analysis, content);
      break;
    case 'f':
      event = std::make_shared<AdjustClipAnalysisTQPEvent>(button, storedFloat(record), analysis, content);
      break;
    default: return std::make_shared<AdjustClipAnalysisTQPEvent>();
  }
  return keepContentId(event, record);
}

AdjustColorTQPEvent::AdjustColorTQPEvent() {
  setFlags(true, false);
  setMandatoryData(false);
  createAction(ActionTypeId::AdjustColor);
}

void AdjustColorTQPEvent::begin(const std::string& buttonType, const std::string& content, const std::string& lookLut) {
  setFlags(true, false);
  setMandatoryData(false);
  createAction(ActionTypeId::AdjustColor);
  addStringToAction("content_id", contentIdOf(content));
  addStringToAction("adjust_color_button_type", buttonType);
  addStringToAction("look_metadata_lut", lookLut);
}

AdjustColorTQPEvent::AdjustColorTQPEvent(const std::string& buttonType, const std::string& value,
                                         const std::string& content, const std::string& lookLut) {
  begin(buttonType, content, lookLut);
  addStringToAction("value", value);
}

AdjustColorTQPEvent::AdjustColorTQPEvent(const std::string& buttonType, bool value, const std::string& content,
                                         const std::string& lookLut) {
  begin(buttonType, content, lookLut);
  addBoolToAction("value", value);
}

AdjustColorTQPEvent::AdjustColorTQPEvent(const std::string& buttonType, float value, const std::string& content,
                                         const std::string& lookLut) {
  begin(buttonType, content, lookLut);
  addFloatToAction("value", value);
}

AnalyticsTQPEventPtr AdjustColorTQPEvent::createInstance(const nlohmann::json& record) {
  if (!allStrings(record, {"content_id", "adjust_color_button_type"})) return nullptr;
  const std::string content = text(record, "content_id"), button = text(record, "adjust_color_button_type");
  const std::string lut = hasStringData(record, "look_metadata_lut") ? text(record, "look_metadata_lut") : "";
  std::shared_ptr<AdjustColorTQPEvent> event;
  switch (valueKind(record)) {
    case 's': event = std::make_shared<AdjustColorTQPEvent>(button, text(record, "value"), content, lut); break;
    case 'b': event = std::make_shared<AdjustColorTQPEvent>(button, flag(record, "value"), content, lut); break;
    case 'f': event = std::make_shared<AdjustColorTQPEvent>(button, storedFloat(record), content, lut); break;
    default: return std::make_shared<AdjustColorTQPEvent>();
  }
  return keepContentId(event, record);
}

// ---- links and screens ----

LinkTQPEvent::LinkTQPEvent(const std::string& linkType) {
  setFlags(true, false);
  setMandatoryData(false);
  createAction(ActionTypeId::Link);
  addStringToAction("link_type", linkType);
}

AnalyticsTQPEventPtr LinkTQPEvent::createInstance(const nlohmann::json& record) {
  if (!hasStringData(record, "link_type")) return nullptr;
  return std::make_shared<LinkTQPEvent>(text(record, "link_type"));
}

ViewScreenTQPEvent::ViewScreenTQPEvent(const std::string& subScreen) {
  setFlags(true, false);
  setMandatoryData(false);
  createAction(ActionTypeId::ViewScreen);
  addStringToAction("sub_screen", subScreen);
}

AnalyticsTQPEventPtr ViewScreenTQPEvent::createInstance(const nlohmann::json& record) {
  if (!hasStringData(record, "sub_screen")) return nullptr;
  return std::make_shared<ViewScreenTQPEvent>(text(record, "sub_screen"));
}

// ---- factory ----

AnalyticsTQPEventPtr AnalyticsTQPEventFactory::parseEventJson(const std::string& line) {
  if (line.empty()) return nullptr;
  nlohmann::json record;
  try {
    record = nlohmann::json::parse(line, nullptr, true, false);
  } catch (const nlohmann::json::out_of_range& error) {
    // A number beyond a double ("1e+600") makes a line that is no JSON record, like any other.
    throw nlohmann::json::parse_error::create(101, 0, error.what(), nullptr);
  }
  if (!record.is_object()) return nullptr;
  const auto action = record.find("action"), id = record.find("actionTypeId"), name = record.find("actionTypeName");
  if (action == record.end() || !action->is_object() || id == record.end() || !id->is_number_integer() ||
      name == record.end() || !name->is_string())
    return nullptr;
  const auto version = record.find("softwareVersion");
  if (version == record.end() || !version->is_string() ||
      version->get<std::string>() != AnalyticsTQPEventBase::convToString(kAnalyticsSoftwareVersion))
    return nullptr;
  if (id->is_number_unsigned() && id->get<std::uint64_t>() > 100000) return nullptr;
  switch (id->get<std::int64_t>()) {
    case 43: return LaunchTQPEvent::createInstance(record);
    case 1011: return TerminateTQPEvent::createInstance(record);
    case 1024: return ExceptionTQPEvent::createInstance(record);
    case 37005: return HEVCUsageTQPEvent::createInstance(record);
    case 37100: return ActivePremiereTQPEvent::createInstance(record);
    case 37101: return ActivePremiereAgreedTQPEvent::createInstance(record);
    case 37105: return OpenDirectoryTQPEvent::createInstance(record);
    case 37106:
      if (action->contains("has_ei")) return AdjustColorOpenContentTQPEvent::createInstance(record);
      if (action->contains("has_stabilize")) return AdjustClipOpenContentTQPEvent::createInstance(record);
      return OpenContentTQPEvent2::createInstance(record);
    case 37107: return RunRenderingTQPEvent::createInstance(record);
    case 37108: return AdjustClipTQPEvent::createInstance(record);
    case 37109: return AdjustColorTQPEvent::createInstance(record);
    case 37110: return LinkTQPEvent::createInstance(record);
    case 37111: return ViewScreenTQPEvent::createInstance(record);
    case 37116: return AdjustClipAnalysisTQPEvent::createInstance(record);
    default: return nullptr;
  }
}

}  // namespace zenoth::module
