/*
 * Starts other programs and opens addresses in a browser. Argument text is cut into words by
 * splitArguments, and KvProcess receives them as a vector rather than one command line.
 * exexute_process measures the words with wordsFit, then either starts the program detached or
 * waits for it through runInherited; runCommand captures the output instead. The opener program is
 * the one piece of shared state and is guarded by a mutex.
 */
#include "zenoth/module/ExternalProcess.h"

#include <cstdio>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include <unistd.h>

#include "kv/KvProcess.h"
#include "zenoth/core/PluginFolders.h"
#include "zenoth/module/PlatformHelpers.h"
#include "zenoth/module/ServiceBuildSettings.h"

namespace zenoth::module {

namespace {

std::mutex g_openerMutex;
std::string g_opener = build_settings::kBrowserOpener;

bool endsWith(const std::string& text, const std::string& tail) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // tail.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool startsWithNoCase(const std::string& text, const std::string& head) {
  if (text.size() < head.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != head[i]) return false;
  return true;
}

// Runs argv (argv[0] the absolute executable) with the caller's standard streams and waits.
KvProcess::RunResult runInherited(const std::string& program, const std::vector<std::string>& argv) {
  KvProcess::RunOptions options;
  options.inheritStreams = true;
  return KvProcess::run(program, argv, -1, options);
}

}  // namespace

// Only spaces separate words, and quotes may start or end inside one: a "b c"d gives "a" and "b
// cd". A backslash escapes a quote or another backslash, and only inside quotes. An unclosed quote
// runs to the end of the text.
std::vector<std::string> splitArguments(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // inWord tells an empty word from no word: a pair of quotes alone yields an empty argument,
  // while repeated spaces yield nothing.
  bool inWord = false, quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
        word.push_back(text[++i]);
      } else if (c == '"') {
        quoted = false;
      } else {
        word.push_back(c);
      }
    } else if (c == ' ') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else if (c == '"') {
      quoted = true;
      inWord = true;
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

namespace {

// The kernel takes one argument of at most 32 pages; the arguments together may use half of the
// argument space, leaving the rest to the environment.
bool wordsFit(const std::vector<std::string>& words) {
  const long page = ::sysconf(_SC_PAGESIZE), space = ::sysconf(_SC_ARG_MAX);
  // sysconf returns -1 when it has no value, hence the fallbacks. With 4096-byte pages one word
  // may take 131072 bytes.
  const std::size_t perWord = static_cast<std::size_t>(page > 0 ? page : 4096) * 32;
  const std::size_t all = static_cast<std::size_t>(space > 0 ? space : 131072) / 2;
  std::size_t total = 0;
  for (const std::string& word : words) {
    // Equality fails too, because the terminating null needs a byte: 131071 characters is the
    // longest word with 4096-byte pages.
    if (word.size() >= perWord) return false;
    // Counts the characters, the null and the argv pointer: "abc" costs 12 bytes with 8-byte
    // pointers.
    total += word.size() + 1 + sizeof(char*);
  }
  return total <= all;
}

}  // namespace

bool argumentsFitCommandLine(const std::string& arguments) { return wordsFit(splitArguments(arguments)); }

// With noWait, true only means that the program was started. Otherwise the call blocks, and true
// means a normal exit with code 0. Oversized arguments return false before anything starts.
bool exexute_process(const std::string& program, const std::string& arguments, bool noWait) {
  const std::string executable =
      endsWith(program, ".app") && program.size() >= 5 ? zenoth::core::application_executable(program) : program;
  std::vector<std::string> argv{executable};
  for (std::string& word : splitArguments(arguments)) argv.push_back(std::move(word));
  if (!wordsFit(argv)) return false;
  if (noWait) return KvProcess::startDetached(executable, argv);
  const KvProcess::RunResult result = runInherited(executable, argv);
  return result.started && result.exited && result.exitCode == 0;
}

bool exexute_process(const std::wstring& program, const std::wstring& arguments, bool noWait) {
  return exexute_process(wstring_to_utf8(program), wstring_to_utf8(arguments), noWait);
}

// Deletes nothing itself: it launches the sign-in tool with "--signout" and passes on that call's
// result.
int removeFiles() { return zenoth::core::launch_program(getSigninPath(), {"--signout"}, false); }

// Waits for the tool but ignores its exit code; only a failed start is reported. A false flag adds
// the sign-out arguments.
void startExternalTool(const std::string& executable, bool flag) {
  std::vector<std::string> argv{executable};
  if (!flag) argv.insert(argv.end(), {"--args", "signout"});
  if (!runInherited(executable, argv).started) std::perror("fork");
}

// Echoes the output, then splits its last line so that tail gets the final three characters, line
// break included: "x\n12345\n" gives "123" and "45\n". Both stay empty when there is no command or
// output, and also when the short-line exception is thrown.
void runCommand(const std::string& command, std::string& head, std::string& tail) {
  head.clear();
  tail.clear();
  const std::vector<std::string> words = splitArguments(command);
  if (words.empty()) return;
  const KvProcess::RunResult result = KvProcess::run(words.front(), words, -1);
  std::cout << result.output << std::flush;
  if (result.output.empty()) return;
  std::size_t start = result.output.size() - 1;  // the last line keeps its line break
  while (start > 0 && result.output[start - 1] != '\n') --start;
  const std::string last = result.output.substr(start);
  if (last.size() < 3) throw std::out_of_range("runCommand: last line shorter than three characters");
  head = last.substr(0, last.size() - 3);
  tail = last.substr(last.size() - 3);
}

void setOfxName(const std::string& name) { zenoth::core::set_ofx_name(name); }

std::string getSigninPath() {
  return zenoth::core::get_module_folder() + "/MacOS/Resources/VopExternalTool.app/Contents/MacOS/VopExternalTool";
}

std::string getVersionNotificationPath() {
  return zenoth::core::get_module_folder() + "/MacOS/Resources/VopNotifier.app";
}

// Accepts http and https addresses in any letter case and absolute paths; anything else returns
// false. True means that the opener started, not that a page was shown.
bool openWithDefaultBrowser(const std::string& address) {
  const bool web = startsWithNoCase(address, "http://") || startsWithNoCase(address, "https://");
  const bool file = !address.empty() && address.front() == '/';
  if (!web && !file) return false;
  for (const char c : address)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  std::string opener;
  {
    // The lock covers only the copy, so starting the process does not hold up setBrowserOpener.
    std::lock_guard<std::mutex> lock(g_openerMutex);
    opener = g_opener;
  }
  return KvProcess::startDetached(opener, {opener, address});
}

// Returns the replaced program so that the caller can restore it later.
std::string setBrowserOpener(const std::string& program) {
  std::lock_guard<std::mutex> lock(g_openerMutex);
  std::string previous = std::move(g_opener);
  g_opener = program;
  return previous;
}

}  // namespace zenoth::module
