// The analytics sink over the online services' handler: each record becomes the event object of
// its kind and is queued (consent permitting) in the analytics queue file.
#pragma once

#include <cstdint>
#include <memory>

#include "zenoth/core/AnalyticsSink.h"

namespace zenoth::core {

std::shared_ptr<IAnalyticsSink> makeTQPHandlerSink();

// The host application's version, as the analytics records carry it.
void setAnalyticsHostVersion(std::int32_t major, std::int32_t minor, std::int32_t patch);

}  // namespace zenoth::core
