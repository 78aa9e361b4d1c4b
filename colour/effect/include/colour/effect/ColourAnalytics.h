// The colour effect's analytics events: the colour operations of the core's analytics controller,
// and the sink this effect installs for it (none: events are dropped, no permission).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zenoth/core/AnalyticsSink.h"

namespace zenoth::core::colour_analytics {

// An adjustment of the colour panel: the button type, its on/off or number value, the clip path
// and the look table's name.
void dumpAdjustColorTQPEvent(const std::string& buttonType, bool value, const std::string& clipPath,
                             const std::string& lutName);
void dumpAdjustColorTQPEvent(const std::string& buttonType, float value, const std::string& clipPath,
                             const std::string& lutName);

struct OpenContent {
  bool needsConsent = false;
  std::string clipPath;
  bool hasEI = false, hasLUT = false;
  std::int64_t duration = 0;
  std::string cameraModel, lensModel, extension;
  bool hasMarker = false, hasRating = false;
  std::int64_t height = 0, width = 0, iso = 0;
  std::string flagStatus;
  std::int64_t fps = 0;
};
// A clip opened in the colour effect.
void dumpAdjustColorOpenContentTQPEvent(const OpenContent& content);

bool hasPermission();
std::string getCountryCode();

// The sink the events go to; returns the previous one.
std::shared_ptr<IAnalyticsSink> setSink(std::shared_ptr<IAnalyticsSink> sink);
// The installed sink, null when none; starts it.
void start();

}  // namespace zenoth::core::colour_analytics
