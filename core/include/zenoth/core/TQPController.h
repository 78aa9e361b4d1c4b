// The core's door to usage analytics: starts the process-wide analytics handler with the start-up
// events, answers consent and the country, draws analysis ids, and turns each user action the core
// reports into one event record handed to the analytics sink (AnalyticsSink.h).
#pragma once

#include <cstdint>
#include <string>

namespace zenoth::core {

class TQPController {
 public:
  // Starts the handler, then queues the start-up event, and the agreed start-up event when the
  // user has given full consent.
  static void init();
  static bool hasPermission();
  static void release();
  static std::string getCountryCode();
  // A new random GUID in its text form (lower case, 8-4-4-4-12 digits, no braces).
  static std::string getRandomAnalysisID();

  static void dumpViewScreenTQPEvent();
  static void dumpLinkTQPEvent();
  static void dumpAdjustClipTQPEvent(const std::string& contentId, bool value, const std::string& buttonType);
  static void dumpAdjustClipTQPEvent(const std::string& contentId, float value, const std::string& buttonType);
  static void dumpAdjustClipAnalysisTQPEvent(const std::string& contentId, bool value, const std::string& buttonType,
                                             const std::string& analysisId);
  static void dumpAdjustClipAnalysisTQPEvent(const std::string& contentId, float value, const std::string& buttonType,
                                             const std::string& analysisId);
  static void dumpAdjustClipOpenContentTQPEvent(bool needsConsent, const std::string& contentId,
                                                std::int64_t videoDuration, const std::string& cameraModelName,
                                                const std::string& lensModelName, const std::string& fileExtension,
                                                bool hasBreathing, bool hasMarker, bool hasRating, bool hasStabilize,
                                                std::int64_t videoHeight, std::int64_t videoWidth,
                                                const std::string& flags, std::int64_t fps);
  static void dumpAdjustColorTQPEvent(const std::string& contentId, float value, const std::string& buttonType,
                                      const std::string& lookMetadataLut);
  static void dumpAdjustColorTQPEvent(const std::string& contentId, bool value, const std::string& buttonType,
                                      const std::string& lookMetadataLut);
  static void dumpAdjustColorOpenContentTQPEvent(bool needsConsent, const std::string& contentId, bool hasEi,
                                                 bool hasLut, std::int64_t videoDuration,
                                                 const std::string& cameraModelName, const std::string& lensModelName,
                                                 const std::string& fileExtension, bool hasMarker, bool hasRating,
                                                 std::int64_t videoHeight, std::int64_t videoWidth,
                                                 std::int64_t isoSensitivity, const std::string& flags,
                                                 std::int64_t fps);
  // Queues nothing.
  static void dumpOpenClipTQPEvent(bool, bool, std::int32_t, std::int32_t, std::int32_t);
};

// Opens the plug-in's settings file at start-up.
class MetricsManager {
 public:
  // The settings store of the online services' product (nothing, and 0, when it has no name) in
  // the version folder "<major>.<minor>"; the result of the environment's initPluginMetrics.
  static int initPluginMetrics(int major, int minor, const std::wstring& fileName, bool reset, bool migrate);
};

}  // namespace zenoth::core
