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
// Formats the line and hands it to the sink with every token value masked (as maskTokens does for
// text that is not JSON: quoted members, form and query fields).
void serviceLog(int level, const char* category, const char* format, ...) __attribute__((format(printf, 3, 4)));

// A reply body or form text as it may be logged: the values of members and fields named like
// tokens become "***", in JSON, form and query text; a member's value is masked whole whatever it
// is (a text, a number, an array or an object), only true, false and null are kept. Names match
// without regard to case or to how their words are joined ("access_token", "accessToken",
// "ACCESS-TOKEN", "idToken", "token"), and so do "code", "auth_code", "password",
// "client_secret" and "code_verifier".
std::string maskTokens(const std::string& text);

}  // namespace zenoth::module
