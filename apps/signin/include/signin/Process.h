// How the sign-in application writes its lines and ends.
#pragma once

#include <functional>
#include <string>

namespace signin {

// Ends the process with a status (standard output and error flushed first; -1 is seen as 255);
// tests replace it.
void endProcess(int status);
void setEndProcessHandler(std::function<void(int)> handler);

// The platform's log call: a line to standard error (the day's log).
void logLine(const std::string& text);
// A diagnostic line to standard output.
void printLine(const std::string& text);

}  // namespace signin
