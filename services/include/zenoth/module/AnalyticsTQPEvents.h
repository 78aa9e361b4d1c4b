// The usage events of the effect plug-ins, each fixing its action type, its consent and anonymous
// flags and the keys of its "action" object, and the rebuilding of events from queue-file lines.
// Every string value goes through escapeString; a content text (a clip path) is stored as the
// name-based GUID of its bytes, never as itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "zenoth/module/AnalyticsTQPEventBase.h"

namespace zenoth::module {

using AnalyticsTQPEventPtr = std::shared_ptr<AnalyticsTQPEventBase>;

// Seconds since 1970 of the last launch-type event of the process; 0 before the first.
extern std::atomic<std::int64_t> launchTime;

// The name-based GUID text (all-zero namespace) of a content text's bytes.
std::string contentIdOf(const std::string& content);
// True when the country code is exactly "CN": the load-time consent default of several classes.
bool countryNeedsPermission();

// The one event class here whose constructor takes the anonymous flag from its caller.
class HEVCUsageTQPEvent : public AnalyticsTQPEventBase {
 public:
  explicit HEVCUsageTQPEvent(bool anonymous);
  // Takes the parsed tree, not the line, so a line that is not JSON fails before this is reached.
  // The result is the base pointer type, as in every class here, so the factory and the queue can
  // handle all events alike.
  static AnalyticsTQPEventPtr createInstance(const nlohmann::json& record);
  // One value for the whole process, not one per event; atomic, so threads may read and change it
  // without a lock.
  static std::atomic<bool> notSetUUIdKey;
};

class LaunchTQPEvent : public AnalyticsTQPEventBase {
 public:
  LaunchTQPEvent();
  static AnalyticsTQPEventPtr createInstance(const nlohmann::json& record);
};

class TerminateTQPEvent : public AnalyticsTQPEventBase {
 public:
  TerminateTQPEvent();
  static AnalyticsTQPEventPtr createInstance(const nlohmann::json& record);
};

class ExceptionTQPEvent : public AnalyticsTQPEventBase {
 public:
  // The texts lose every character that escapeString does not keep, so "render_clip.cpp:42"
  // becomes "renderclip.cpp42" and the line breaks of a stack trace vanish. The line number is a
  // separate integer and is not affected.
  ExceptionTQPEvent(bool fatal, const std::string& exception, const std::string& fileName, int lineNumber,
                    const std::string& thread, const std::string& stackTrace, const std::string& description);
  static AnalyticsTQPEventPtr createInstance(const nlohmann::json& record);
};

class ActivePremiereTQPEvent : public AnalyticsTQPEventBase {
 public:
  explicit ActivePremiereTQPEvent(bool needsConsent);
  static AnalyticsTQPEventPtr createInstance(const nlohmann::json& record);
  // Can change while the process runs, unlike the const needPermission of the content and
  // rendering events. The constructor takes the consent flag as an argument of its own.
  static std::atomic<bool> needPermission;
};

class ActivePremiereAgreedTQPEvent : public AnalyticsTQPEventBase {
 public:
  explicit ActivePremiereAgreedTQPEvent(bool needsConsent);
  static AnalyticsTQPEventPtr createInstance(const nlohmann::json& record);
  // Separate from the member of the same name in ActivePremiereTQPEvent: a change to one leaves
  // the other as it was.
  static std::atomic<bool> needPermission;
};

class OpenDirectoryTQPEvent : public AnalyticsTQPEventBase {
 public:
  // The two texts, like the counts, have the same type, so the compiler does not notice a swap.
  // The total comes before the directory's identifier, the file and folder counts after it.
  OpenDirectoryTQPEvent(bool needsConsent, std::string volumeType, int contentsCount, std::string directoryId,
                        int fileCount, int folderCount);
  static AnalyticsTQPEventPtr createInstance(const nlohmann::json& record);
  // Const but defined in a source file. If its value comes from a call at load time, code that
  // runs during the static initialisation of another source file may still read false.
  static const bool needPermission;
};

class AdjustColorOpenContentTQPEvent : public AnalyticsTQPEventBase {
 public:
  // Height comes before width: a 1920 by 1080 clip is passed as 1080, 1920. The neighbouring
  // numbers are all long, so a swap compiles without a warning.
  AdjustColorOpenContentTQPEvent(bool needsConsent, const std::string& content, bool hasEi, bool hasLut,
                                 long videoDuration, const std::string& cameraModel, const std::string& lensModel,
                                 const std::string& fileExtension, bool hasMarker, bool hasRating, long videoHeight,
                                 long videoWidth, long isoSensitivity, const std::string& flags, long fps);
  static AnalyticsTQPEventPtr createInstance(const nlohmann::json& record);
  static const bool needPermission;
};

class AdjustClipOpenContentTQPEvent : public AnalyticsTQPEventBase {
 public:
  // Not the argument order of AdjustColorOpenContentTQPEvent: the duration follows the content
  // directly, hasBreathing stands before hasMarker, and hasStabilize comes after hasRating. Height
  // again comes before width.
  AdjustClipOpenContentTQPEvent(bool needsConsent, const std::string& content, long videoDuration,
                                const std::string& cameraModel, const std::string& lensModel,
                                const std::string& fileExtension, bool hasBreathing, bool hasMarker, bool hasRating,
                                bool hasStabilize, long videoHeight, long videoWidth, const std::string& flags,
                                long fps);
  static AnalyticsTQPEventPtr createInstance(const nlohmann::json& record);
  static const bool needPermission;
};

class OpenContentTQPEvent2 : public AnalyticsTQPEventBase {
 public:
  // Takes no content text or identifier, so its arguments describe a clip without naming it.
  OpenContentTQPEvent2(bool needsConsent, bool hasEi, bool hasLut, long videoHeight, long videoWidth);
  static AnalyticsTQPEventPtr createInstance(const nlohmann::json& record);
  static const bool needPermission;
};

class RunRenderingTQPEvent : public AnalyticsTQPEventBase {
 public:
  // The last eight flags are all bool and easy to mix up: the EI pair is meta then manual, but the
  // LUT pair is manual then meta. Having no colour applied and having colour applied are two
  // separate flags, and the caller must keep them consistent.
  RunRenderingTQPEvent(bool needsConsent, const std::string& contentId, const std::string& directoryId,
                       const std::string& rendererGpu, bool openCl, const std::string& sourceTranscodeFormat,
                       bool noColorApplied, bool colorApplied, bool eiMeta, bool eiManual, bool lutManual, bool lutMeta,
                       bool stabilizeAuto, bool stabilizeManual);
  static AnalyticsTQPEventPtr createInstance(const nlohmann::json& record);
  static const bool needPermission;
};

class AdjustClipTQPEvent : public AnalyticsTQPEventBase {
 public:
  AdjustClipTQPEvent();
  AdjustClipTQPEvent(const std::string& buttonType, const std::string& value, const std::string& content);
  // Needed for string literals: without it a call with "On" would pick the bool overload, because
  // the built-in conversion from pointer to bool is preferred to the one that makes a std::string.
  AdjustClipTQPEvent(const std::string& buttonType, const char* value, const std::string& content)
      : AdjustClipTQPEvent(buttonType, std::string(value), content) {}
  // With a key given, the value moves from second to third place and the content to fourth.
  AdjustClipTQPEvent(const std::string& buttonType, const std::string& key, const std::string& value,
                     const std::string& content);
  AdjustClipTQPEvent(const std::string& buttonType, bool value, const std::string& content);
  // The value must be a real float, as in 0.25f. A plain 0.25 is a double, which converts equally
  // well to bool and to float, so the call would be ambiguous; an int variable has the same
  // problem.
  AdjustClipTQPEvent(const std::string& buttonType, float value, const std::string& content);
  static AnalyticsTQPEventPtr createInstance(const nlohmann::json& record);

 private:
  // Takes the button and the content but no value, since the value's type differs between the
  // constructors.
  void begin(const std::string& buttonType, const std::string& content);
};

class AdjustClipAnalysisTQPEvent : public AnalyticsTQPEventBase {
 public:
  AdjustClipAnalysisTQPEvent();
  // These four strings have the same types as the key form of AdjustClipTQPEvent but mean
  // something else: second is the value here and the key there, third the identifier here and the
  // value there. Changing only the class name in a call still compiles.
  AdjustClipAnalysisTQPEvent(const std::string& buttonType, const std::string& value, const std::string& analysisId,
                             const std::string& content);
  // Keeps a literal value from becoming a bool, as in AdjustClipTQPEvent.
  AdjustClipAnalysisTQPEvent(const std::string& buttonType, const char* value, const std::string& analysisId,
                             const std::string& content)
      : AdjustClipAnalysisTQPEvent(buttonType, std::string(value), analysisId, content) {}
  // The key stands before the value, and the analysis identifier stays directly before the
  // content, as in the other forms.
  AdjustClipAnalysisTQPEvent(const std::string& buttonType, const std::string& key, const std::string& value,
                             const std::string& analysisId, const std::string& content);
  AdjustClipAnalysisTQPEvent(const std::string& buttonType, bool value, const std::string& analysisId,
                             const std::string& content);
  AdjustClipAnalysisTQPEvent(const std::string& buttonType, float value, const std::string& analysisId,
                             const std::string& content);
  static AnalyticsTQPEventPtr createInstance(const nlohmann::json& record);

 private:
  void begin(const std::string& buttonType, const std::string& analysisId, const std::string& content);
};

class AdjustColorTQPEvent : public AnalyticsTQPEventBase {
 public:
  AdjustColorTQPEvent();
  // The content is third and the look LUT last, whereas the clip events end with the content.
  // There is no form with a key of its own.
  AdjustColorTQPEvent(const std::string& buttonType, const std::string& value, const std::string& content,
                      const std::string& lookLut);
  AdjustColorTQPEvent(const std::string& buttonType, const char* value, const std::string& content,
                      const std::string& lookLut)
      : AdjustColorTQPEvent(buttonType, std::string(value), content, lookLut) {}
  AdjustColorTQPEvent(const std::string& buttonType, bool value, const std::string& content,
                      const std::string& lookLut);
  // As with the clip events, a double or an int variable is ambiguous between this overload and
  // the bool one.
  AdjustColorTQPEvent(const std::string& buttonType, float value, const std::string& content,
                      const std::string& lookLut);
  static AnalyticsTQPEventPtr createInstance(const nlohmann::json& record);

 private:
  void begin(const std::string& buttonType, const std::string& content, const std::string& lookLut);
};

class LinkTQPEvent : public AnalyticsTQPEventBase {
 public:
  explicit LinkTQPEvent(const std::string& linkType);
  static AnalyticsTQPEventPtr createInstance(const nlohmann::json& record);
};

class ViewScreenTQPEvent : public AnalyticsTQPEventBase {
 public:
  // The name is reduced by escapeString, so two names that differ only in dropped characters, such
  // as "lens_info" and "lensinfo", give the same text.
  explicit ViewScreenTQPEvent(const std::string& subScreen);
  static AnalyticsTQPEventPtr createInstance(const nlohmann::json& record);
};

// Holds no state. Callers must handle two outcomes apart: a null pointer for a line that is JSON
// but gives no event, and an exception for a line that is not JSON, which makes the recorder's
// loadEvents leave its file in place.
class AnalyticsTQPEventFactory {
 public:
  // One queue-file line as an event: null for an empty line, a record of another shape, another
  // software version, an action type without a class, or a record its class does not rebuild.
  // A line that is not JSON throws nlohmann::json::parse_error, also one holding a number beyond
  // a double ("1e+600").
  static AnalyticsTQPEventPtr parseEventJson(const std::string& line);
};

}  // namespace zenoth::module
