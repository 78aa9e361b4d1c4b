// Starting the companion programs (sign-in and notifier) and other programs: always directly with
// an argument vector, never through a shell.
#pragma once

#include <string>
#include <vector>

namespace zenoth::module {

// Words of an argument text: separated by blanks; a stretch in double quotes is part of one word
// and loses its quotes; inside it \" stands for " and \\ for \. Nothing else is special.
std::vector<std::string> splitArguments(const std::string& text);

// Whether the words of the argument text can be handed to a new program: each word and all of
// them together within the system's limits on a program's arguments.
bool argumentsFitCommandLine(const std::string& arguments);

// Starts the program with the words of the argument text (false, nothing started, when they do not
// fit a command line). A path ending in ".app" starts the
// bundle's Contents/MacOS/<name>. Waiting: true when it ended with status 0; with noWait: true
// when it started (it runs on by itself).
bool exexute_process(const std::string& program, const std::string& arguments, bool noWait);
bool exexute_process(const std::wstring& program, const std::wstring& arguments, bool noWait);
// The sign-in application with "--signout", waited for; its wait status (-1 when not started).
int removeFiles();
// Starts the executable and waits: no argument with flag set, else "--args" "signout".
void startExternalTool(const std::string& executable, bool flag);
// Runs the command's words (the first an absolute program path) and waits; its output goes on to
// standard output. The last output line with its line break is split into head and tail (the last
// three characters); no output gives two empty texts; a shorter last line throws
// std::out_of_range.
void runCommand(const std::string& command, std::string& head, std::string& tail);
void setOfxName(const std::string& name);

// <module folder>/MacOS/Resources/VopExternalTool.app/Contents/MacOS/VopExternalTool
std::string getSigninPath();
// <module folder>/MacOS/Resources/VopNotifier.app
std::string getVersionNotificationPath();

// Opens an http or https address, or an absolute local file path, with the browser opener (a
// build setting); anything else is refused (false). The opener runs on by itself.
bool openWithDefaultBrowser(const std::string& address);
// Replaces the opener program (tests use a stub); returns the previous one.
std::string setBrowserOpener(const std::string& program);

}  // namespace zenoth::module
