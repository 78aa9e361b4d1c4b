// Starting the companion programs (stubs that write their argument vector) and the browser
// opener: argument words, waiting and not waiting, nothing through a shell.
#include <chrono>
#include <thread>

#include "ServicesTestSupport.h"
#include "zenoth/module/ExternalProcess.h"
#include "zenoth/module/PlatformHelpers.h"
#include "zenoth/module/ServiceHandler.h"

namespace {

using namespace zenoth::module;
using vopservicetest::ServicesTest;
using Words = std::vector<std::string>;

TEST_F(ServicesTest, ArgumentTextsSplitIntoWords) {
  // Inside quotes a backslash escapes a quote or another backslash and is otherwise kept. Outside
  // quotes it is an ordinary character, so in a\"b the backslash stays, the quote opens a quoted
  // part and the end of the text closes it, giving a\b. A quoted empty text is one empty word,
  // while an empty text has no words.
  const std::pair<std::string, Words> cases[] = {
      {"--signout --cn", {"--signout", "--cn"}},
      {"  a   b ", {"a", "b"}},
      {"\"a b\" c", {"a b", "c"}},
      {"x\"y z\"w", {"xy zw"}},
      {"\"\"", {""}},
      {"\"say \\\"hi\\\" \\\\ $HOME `id`\"", {"say \"hi\" \\ $HOME `id`"}},
      {"\"back\\slash\"", {"back\\slash"}},
      {"a\\\"b", {"a\\b"}},
      {"\"open", {"open"}},
      {"", {}},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(splitArguments(text), words) << text;
}

TEST_F(ServicesTest, CompanionProgramsGetExactArgumentVectors) {
  // The last argument false waits for the program to end, so the stub's record can be read
  // straight away.
  EXPECT_TRUE(exexute_process(getSigninPath(), "--signout --cn", false));
  EXPECT_EQ(stubProgram(), "VopExternalTool");
  EXPECT_EQ(stubArguments(), (Words{"--signout", "--cn"}));

  // The title holds a quote, a backslash and shell syntax, so it arrives intact only if
  // buildNotificationArgs quotes it in the way the words are later split.
  const std::wstring title = L"A \"quoted\" back\\slash $HOME `id` title";
  const std::wstring line =
      ServiceHandler::buildNotificationArgs(L"en", L"2026-12-16", title, L"Desc\nline", L"", L"/data/nle_plugin/3.0");
  EXPECT_TRUE(exexute_process(platform::utf8_to_wstring(getVersionNotificationPath()), line, false));
  EXPECT_EQ(stubProgram(), "VopNotifier");
  // The empty fifth value must arrive as a word of its own; otherwise the folder would move up one
  // place in the program's arguments.
  EXPECT_EQ(stubArguments(), (Words{"infomation", "en", "2026-12-16", "A \"quoted\" back\\slash $HOME `id` title",
                                    "Desc\nline", "", "/data/nle_plugin/3.0"}));

  EXPECT_EQ(removeFiles(), 0);
  EXPECT_EQ(stubArguments(), Words{"--signout"});
  startExternalTool(getSigninPath(), false);
  EXPECT_EQ(stubArguments(), (Words{"--args", "signout"}));
  startExternalTool(getSigninPath(), true);
  EXPECT_EQ(stubArguments(), Words{});

  // Set only now because a waited start reports a non-zero exit as false, which would fail the
  // starts above.
  kvtest::ScopedEnv failing("VOP_ARGV_DUMP_EXIT", "3");
  EXPECT_FALSE(exexute_process(getSigninPath(), "--lang en", false));
  EXPECT_FALSE(exexute_process(getSigninPath() + "-missing", "", false));
  // A relative program path is refused even when nobody waits for an exit status.
  EXPECT_FALSE(exexute_process(std::string("relative/program"), "", true));
}

TEST_F(ServicesTest, ApplicationsStartWaitedForOrNot) {
  // The stub stays alive for 1500 ms. A waited start must therefore take at least 1400 ms, and one
  // not waited for must return within 1000 ms; the gaps absorb timer and scheduling noise.
  kvtest::ScopedEnv linger("VOP_ARGV_DUMP_SLEEP_MS", "1500");
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(exexute_process(getVersionNotificationPath(), "version", false));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
  EXPECT_EQ(stubArguments(), Words{"version"});

  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(exexute_process(getVersionNotificationPath(), "infomation en", true));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  // Nothing waited for this start, so poll for up to 100 times 20 ms, two seconds, which is longer
  // than the stub lingers.
  for (int i = 0; i < 100 && !stubRan(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(stubArguments(), (Words{"infomation", "en"}));
}

TEST_F(ServicesTest, RunCommandSplitsItsLastLineWithoutAShell) {
  std::string head, tail;
  // The output "hello world\n" has 12 characters: the first 9 go to head and the last 3, newline
  // included, to tail.
  runCommand("/bin/echo hello world", head, tail);
  EXPECT_EQ(head, "hello wor");
  EXPECT_EQ(tail, "ld\n");
  runCommand("/bin/echo \"$HOME `id` ;x\"", head, tail);
  EXPECT_EQ(head + tail, "$HOME `id` ;x\n");
  // "a\n" has only two characters, too few for the three-character tail, and throws. No output at
  // all, as from /bin/true, gives two empty strings instead.
  EXPECT_THROW(runCommand("/bin/echo a", head, tail), std::out_of_range);
  runCommand("/bin/true", head, tail);
  EXPECT_EQ(head + tail, "");
}

TEST_F(ServicesTest, BrowserOpensOnlyWebAddressesAndLocalFiles) {
  // The stub stands in as the browser and records the address it is given. The setter returns the
  // former opener, which is put back at the end.
  const std::string previous = setBrowserOpener(getSigninPath());
  // The scheme is compared without regard to case, and a local file must be an absolute path. A
  // line break refuses an otherwise good address, and "--help" must not reach the opener as an
  // option.
  const std::pair<std::string, bool> cases[] = {
      {"https://example.invalid/a?b=1&c=$(id)", true},
      {"HTTP://example.invalid/", true},
      {"/tmp/a file.pdf", true},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"--help", false},
      {"relative/file.html", false},
      {"https://example.invalid/\nsecond", false},
      {"", false},
  };
  for (const auto& [address, opened] : cases) {
    EXPECT_EQ(openWithDefaultBrowser(address), opened) << address;
    if (!opened) continue;
    for (int i = 0; i < 100 && !stubRan(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(stubArguments(), Words{address});
  }
  ServiceHandler handler;
  handler.openUrlWithDefaultBrowse("ftp://example.invalid/");
  EXPECT_NE(vopservicetest::allLog().find("WARN SERVICE address not opened"), std::string::npos);
  setBrowserOpener(previous);
  // Still false only if neither the refused rows nor the ftp address started the stub.
  EXPECT_FALSE(stubRan());
}

}  // namespace
