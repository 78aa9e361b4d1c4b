// Questions the host layer asks the editor about its surroundings.
#pragma once

#include <cstdint>
#include <string>

#include "vop/host/FxSuites.h"

namespace me_plugin {
class IIcon;
}

namespace zenoth::framework::adobe {

class AdobeEffectUtil {
 public:
  // The editor's UI language ("en_US"); empty without the app-information suite.
  static std::string getLanguageInfo(const FxInData* in_data, FxOutData* out_data);
  // The media path of the instance's clip, from the timeline's render graph: the media node under
  // the effect node of this instance, else the timeline's only media node; empty when not found.
  // With importer, also whether that media came through the importer (its stream data decodes to
  // more than 1397 bytes).
  static std::string getMediaPath(const FxInData* in_data, FxOutData* out_data, bool* importer);
  static std::string getMediaPath(std::int32_t timelineId, std::int32_t filterInstanceId,
                                  const FxVideoSegmentSuite* segments, const FxMemoryManagerSuite* memory,
                                  bool* importer);
  static bool isImporterAttached(const FxInData* in_data, FxOutData* out_data);
  // Clip frame rate over timeline frame rate (the timeline's ticks per frame over the clip's);
  // throws the host error 13 without the utility suite.
  static double GetClipToTimelineFpsRatio(const FxInData* in_data, FxOutData* out_data);
  // Ticks per frame of the instance's clip and of its timeline, 1 for a duration the host cannot
  // report; throws the host error 13 without the utility suite.
  static void getTicksPerFrame(const FxInData* in_data, FxOutData* out_data, std::int64_t& clip,
                               std::int64_t& timeline);
  // The clip frame of the current time, at least 0 (a time step of 0 gives frame 0); with a
  // duration of 1 or more, at most duration - 1.
  static std::int32_t GetCurrentFrameId(const FxInData* in_data, FxOutData* out_data);
  static std::int32_t GetCurrentFrameId(const FxInData* in_data, FxOutData* out_data, std::int32_t duration);
  // Strict UTF-8 decoding: invalid text gives the empty wide text.
  static std::wstring utf8ToWstring(const std::string& text);
  // The editor's major, minor and patch version; throws the host error 13 without the suite.
  static void getAppVersion(const FxInData* in_data, FxOutData* out_data, std::int32_t& major, std::int32_t& minor,
                            std::int32_t& patch);
  // The plug-in's icon of that name (its resource holder), or null.
  static const me_plugin::IIcon* getIcon(const std::string& name);
  // The hide-note setting ("configuration.hideNote" in the settings file): true when it is on or
  // cannot be read.
  static bool readHideNoteConfig();
  // Stores the hide-note setting; failures are dropped.
  static void writeHideNoteConfig(bool hide);
};

// A clip path an instance can use: not empty, extension .MXF or .MP4 in any case, and the file exists.
bool isExistingClipPath(const std::string& path);

}  // namespace zenoth::framework::adobe
