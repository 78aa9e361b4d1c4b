/*
 * Passes the colour effect's analytics events and queries on to TQPController and remembers the
 * sink that was installed through setSink. Events do not go through g_sink, which serves only
 * start and setSink.
 */
#include "colour/effect/ColourAnalytics.h"

#include <mutex>

#include "kv/KvCommon.h"
#include "zenoth/core/TQPController.h"

namespace zenoth::core::colour_analytics {

namespace {
std::mutex g_sinkMutex;
std::shared_ptr<IAnalyticsSink> g_sink;  // the sink this effect installed, if any

// Returns a copy taken under the lock, so start can call the sink without holding the mutex, and
// the sink stays alive even if setSink replaces it meanwhile.
std::shared_ptr<IAnalyticsSink> sink() {
  std::lock_guard lock(g_sinkMutex);
  return g_sink;
}
}  // namespace

// The controller expects the clip path first and the button type third, unlike this signature.
void dumpAdjustColorTQPEvent(const std::string& buttonType, bool value, const std::string& clipPath,
                             const std::string& lutName) {
  TQPController::dumpAdjustColorTQPEvent(clipPath, value, buttonType, lutName);
}

void dumpAdjustColorTQPEvent(const std::string& buttonType, float value, const std::string& clipPath,
                             const std::string& lutName) {
  TQPController::dumpAdjustColorTQPEvent(clipPath, value, buttonType, lutName);
}

void dumpAdjustColorOpenContentTQPEvent(const OpenContent& c) {
  TQPController::dumpAdjustColorOpenContentTQPEvent(c.needsConsent, c.clipPath, c.hasEI, c.hasLUT, c.duration,
                                                    c.cameraModel, c.lensModel, c.extension, c.hasMarker, c.hasRating,
                                                    c.height, c.width, c.iso, c.flagStatus, c.fps);
}

bool hasPermission() { return TQPController::hasPermission(); }

std::string getCountryCode() { return TQPController::getCountryCode(); }

// Both registrations change under one lock, so concurrent calls cannot leave them on different
// sinks. The swap leaves the previous sink in next, null if there was none.
std::shared_ptr<IAnalyticsSink> setSink(std::shared_ptr<IAnalyticsSink> next) {
  std::lock_guard lock(g_sinkMutex);
  setAnalyticsSink(next);
  std::swap(g_sink, next);
  return next;
}

void start() {
  if (const auto s = sink()) s->start();
}

}  // namespace zenoth::core::colour_analytics
