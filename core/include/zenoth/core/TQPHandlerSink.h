// The analytics sink over the online services' handler: each record becomes the event object of
// its kind and is queued (consent permitting) in the analytics queue file.
#pragma once

#include <memory>

#include "zenoth/core/AnalyticsSink.h"

namespace zenoth::core {

std::shared_ptr<IAnalyticsSink> makeTQPHandlerSink();

}  // namespace zenoth::core
