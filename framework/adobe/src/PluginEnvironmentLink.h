// What the host layer takes from the plug-in environment (folders, language, text encoding).
// Each function is the one place where the host layer reaches the environment's code.
#pragma once

#include <string>

namespace zenoth::framework::adobe::env {

// An English UI text as the host shows it: translated into the host's UI language and encoded in
// that language's Mac text encoding ("Charset Conversion Error" when it does not convert).
std::string hostText(const std::wstring& english);

// The plug-in's folders, for the set-up log: the bundle's executable folder (ends with '/'), its
// resource folder and the folder shared with the sign-in application.
std::string ofxFolder();
std::string resourceFolder();
std::string tokenFolder();

// Points the engine bridge at the bundle's library folder.
void installLibraryFolderSource();

// The language step of global set-up: records the host's UI language for the process (the UI
// texts and the service requests read it), makes the next translation use it, then sets up the
// plug-in's module identity and library folder.
void setHostLanguage(const std::string& language);

}  // namespace zenoth::framework::adobe::env
