// What the colour effect's host layer takes from the plug-in environment and the core: folders,
// language, texts, the hide-notes setting and the start of the process-wide core. Each function is
// the one place where the host layer reaches that code.
#pragma once

#include <cstdint>
#include <string>

namespace zenoth::framework::adobe::colourenv {

// An English UI text as the host shows it (translated, in the host language's text encoding).
std::string hostText(const std::wstring& english);

std::string ofxFolder();
std::string resourceFolder();
std::string tokenFolder();

// Records the host's UI language for the process (UI texts and service requests read it).
void setHostLanguage(const std::string& language);
// The host application's version, for the analytics records.
void setHostVersion(std::int32_t major, std::int32_t minor, std::int32_t patch);

// The "hideNote" setting of the settings file (false when unset).
bool readHideNoteConfig();
void writeHideNoteConfig(bool hide);

// Starts the process-wide core: the analytics handler with its start-up events.
void startColourCore();
// Stops the analytics sender at global set-down.
void stopColourCore();

}  // namespace zenoth::framework::adobe::colourenv
