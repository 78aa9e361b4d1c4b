// What the host layer takes from the plug-in environment (folders, language, text encoding).
// Each function is the one place where the environment's code answers.
#pragma once

#include <string>

namespace zenoth::framework::adobe::env {

// The versioned application folder of folderName ("<Application Support>/Arvo/<folderName>/
// <major>.<minor>/"), created when missing; empty when it cannot be made.
std::wstring versionedAppFolder(const std::wstring& folderName, int major, int minor);

// An English UI text as the host shows it: translated and in the host's text encoding.
std::string hostText(const std::wstring& english);

// The plug-in's folders, for the set-up log.
std::string ofxFolder();
std::string resourceFolder();
std::string tokenFolder();

// Records the host's UI language for the UI texts and the service requests.
void setHostLanguage(const std::string& language);

}  // namespace zenoth::framework::adobe::env
