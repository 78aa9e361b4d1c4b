// Log lines of the online services. The services sit below the host layer, which owns the
// plug-in's log file: it points the sink at its log writer when the plug-in loads. Without a sink
// the lines are dropped.
#pragma once

#include <string>

namespace zenoth::module {

// The one category of every account request (account service and regional authentication).
inline constexpr const char* kAccountLogCategory = "ACCOUNT";
// Version check and news.
inline constexpr const char* kServiceLogCategory = "SERVICE";

// Levels as the plug-in log numbers them.
inline constexpr int kServiceLogInfo = 1;
inline constexpr int kServiceLogWarn = 2;

using ServiceLogSink = void (*)(int level, const char* category, const char* message);

// Replaces the sink (null drops the lines) and returns the previous one.
ServiceLogSink setServiceLogSink(ServiceLogSink sink);
void serviceLog(int level, const char* category, const char* format, ...) __attribute__((format(printf, 3, 4)));

// A reply body or form text as it may be logged: the values of token members ("access_token",
// "refresh_token", "id_token", "token" and the like, in JSON or in form text) become "***".
std::string maskTokens(const std::string& text);

}  // namespace zenoth::module
