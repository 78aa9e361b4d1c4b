// The token files: the format against `openssl enc`, file modes, reading damaged and foreign
// stores, the hardware-address text and writes that fail.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "DestinationKinds.h"
#include "ServicesTestSupport.h"
#include "zenoth/module/ServiceBuildSettings.h"
#include "zenoth/module/TokenFiles.h"

namespace {

using namespace zenoth::module;
namespace bs = zenoth::module::build_settings;

KvDevice::NetworkInterface interfaceOf(std::string name, KvDevice::MacAddress address) {
  KvDevice::NetworkInterface interface;
  interface.name = std::move(name);
  interface.address = address;
  return interface;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

class TokenFilesTest : public vopservicetest::ServicesTest {
 public:
  void SetUp() override {
    ServicesTest::SetUp();
    useAddress({0x00, 0x1B, 0x63, 0x84, 0x45, 0xE6});
  }
  void TearDown() override {
    setNetworkInterfaceSource(nullptr);
    ServicesTest::TearDown();
  }
  void useAddress(KvDevice::MacAddress address) {
    setNetworkInterfaceSource([address](std::vector<KvDevice::NetworkInterface>& out) {
      out = {interfaceOf("eth0", address)};
      return KV_OK;
    });
  }
  // The key the files should be under, built here from the build settings.
  static std::string keyFor(const std::string& addressText, const std::string& keyPart) {
    std::string key;
    for (const int position : bs::kTokenAddressPositions)
      key.push_back(addressText[static_cast<std::size_t>(position)]);
    return key + bs::kTokenFixedText + keyPart;
  }
  std::string openssl(const std::vector<std::string>& arguments, const std::string& input = {}) {
    std::vector<std::string> argv{VOP_OPENSSL_TOOL};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const kvtest::RunResult result = kvtest::runProgram(argv, input, true);
    EXPECT_EQ(result.exitCode, 0);
    return result.out;
  }
  // A store made with `openssl enc` from the plain text, key part and IV, with line ends after
  // the key part and the IV.
  void writeStoreWithOpenssl(const std::string& plain, const std::string& keyPart, const std::string& iv,
                             const std::string& lineEnd) {
    std::ofstream(tokenFile("rs.txt"), std::ios::binary) << keyPart << lineEnd;
    std::ofstream(tokenFile("for.txt"), std::ios::binary) << iv << lineEnd;
    const std::string cipher = openssl({"enc", "-aes-128-cbc", "-K", hex(keyFor("001B638445E6", keyPart)), "-iv",
                                        hex(iv), "-out", tokenFile("inf.txt").string()},
                                       plain);
  }
  struct Read {
    std::string access = "initial-a", refresh = "initial-r";
    std::uint64_t accessExpiry = 7, refreshExpiry = 8;
  };
  static Read read() {
    Read r;
    getRegistryParam(r.access, r.accessExpiry, r.refresh, r.refreshExpiry);
    return r;
  }
};

TEST_F(TokenFilesTest, WrittenStoreDeciphersWithOpensslAndReadsBack) {
  setRegistryParam("acc-1.x_y", 1700000000123ULL, "ref-2.z", 9223372036854775807ULL);
  const std::string keyPart = kvtest::readFile(tokenFile("rs.txt"));
  const std::string iv = kvtest::readFile(tokenFile("for.txt"));
  EXPECT_TRUE(std::regex_match(keyPart, std::regex("[A-Za-z0-9]{4}"))) << keyPart;
  EXPECT_TRUE(std::regex_match(iv, std::regex("[A-Za-z0-9]{16}"))) << iv;
  const std::string plain = "acc-1.x_y\nref-2.z\n1700000000123\n9223372036854775807";
  EXPECT_EQ(std::filesystem::file_size(tokenFile("inf.txt")), 16 * (plain.size() / 16 + 1));
  for (const char* name : {"rs.txt", "for.txt", "inf.txt"}) {
    struct stat info {};
    ASSERT_EQ(::stat(tokenFile(name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
  }
  EXPECT_EQ(openssl({"enc", "-d", "-aes-128-cbc", "-K", hex(keyFor("001B638445E6", keyPart)), "-iv", hex(iv), "-in",
                     tokenFile("inf.txt").string()}),
            plain);
  const Read r = read();
  EXPECT_EQ(r.access, "acc-1.x_y");
  EXPECT_EQ(r.refresh, "ref-2.z");
  EXPECT_EQ(r.accessExpiry, 1700000000123ULL);
  EXPECT_EQ(r.refreshExpiry, 9223372036854775807ULL);
  EXPECT_FALSE(stubRan());

  // Every write draws a new key part and IV; the empty store reads back as empty.
  setRegistryParam("", 0, "", 0);
  EXPECT_NE(kvtest::readFile(tokenFile("rs.txt")) + kvtest::readFile(tokenFile("for.txt")), keyPart + iv);
  const Read empty = read();
  EXPECT_EQ(empty.access, "");
  EXPECT_EQ(empty.refresh, "");
  EXPECT_EQ(empty.accessExpiry, 0u);
  EXPECT_EQ(empty.refreshExpiry, 0u);
}

TEST_F(TokenFilesTest, StoresMadeByOpensslReadBackWithAnyLineEnd) {
  for (const std::string lineEnd : {"", "\n", "\r\n"}) {
    writeStoreWithOpenssl("a.b-c\nr\n42\n-1", "Xy9Z", "0123456789abcdEF", lineEnd);
    const Read r = read();
    EXPECT_EQ(r.access, "a.b-c") << "line end size " << lineEnd.size();
    EXPECT_EQ(r.refresh, "r");
    EXPECT_EQ(r.accessExpiry, 42u);
    EXPECT_EQ(r.refreshExpiry, 18446744073709551615ULL);
  }
  EXPECT_FALSE(stubRan());
}

TEST_F(TokenFilesTest, DamagedOrForeignStoresReadAsNoTokens) {
  struct Case {
    const char* what;
    std::function<void(TokenFilesTest&)> damage;
  };
  const Case cases[] = {
      {"no inf.txt", [](TokenFilesTest& t) { std::filesystem::remove(t.tokenFile("inf.txt")); }},
      {"no rs.txt", [](TokenFilesTest& t) { std::filesystem::remove(t.tokenFile("rs.txt")); }},
      {"no for.txt", [](TokenFilesTest& t) { std::filesystem::remove(t.tokenFile("for.txt")); }},
      {"another device",
       [](TokenFilesTest& t) {
         t.useAddress({0xA4, 0x83, 0xE7, 0x01, 0x02, 0x03});
       }},
      {"cut inf.txt",
       [](TokenFilesTest& t) {
         std::filesystem::resize_file(t.tokenFile("inf.txt"), std::filesystem::file_size(t.tokenFile("inf.txt")) - 5);
       }},
      {"17-character IV", [](TokenFilesTest& t) { std::ofstream(t.tokenFile("for.txt")) << "0123456789abcdefg"; }},
      {"5-character key part", [](TokenFilesTest& t) { std::ofstream(t.tokenFile("rs.txt")) << "Xy9Za"; }},
  };
  for (const Case& c : cases) {
    writeStoreWithOpenssl("a\nr\n42\n43", "Xy9Z", "0123456789abcdEF", "\n");
    c.damage(*this);
    const Read r = read();
    EXPECT_EQ(r.access, "initial-a") << c.what;
    EXPECT_EQ(r.accessExpiry, 7u) << c.what;
    EXPECT_FALSE(stubRan()) << c.what;
    useAddress({0x00, 0x1B, 0x63, 0x84, 0x45, 0xE6});
  }
}

TEST_F(TokenFilesTest, UnreadableContentSignsOutOnce) {
  struct Case {
    std::string plain;
    std::string access, refresh;
    std::uint64_t accessExpiry, refreshExpiry;
    bool signsOut;
  };
  const Case cases[] = {
      {"a\nr\nletters\n5", "a", "r", 7, 8, true},
      {"a\nr\n5", "initial-a", "initial-r", 7, 8, true},
      {"a\nr\n12abc\n 13", "a", "r", 12, 13, false},
      {"a\nr\n99999999999999999999\n1", "a", "r", 7, 8, true},
      {"a\nr\n1\n9223372036854775808", "a", "r", 1, 8, true},
      {"a\nr\n-99999999999999999999\n1", "a", "r", 7, 8, true},
      {"a\nr\n1\n2\nextra", "a", "r", 1, 2, false},
  };
  for (const Case& c : cases) {
    writeStoreWithOpenssl(c.plain, "Xy9Z", "0123456789abcdEF", "");
    const Read r = read();
    EXPECT_EQ(r.access, c.access) << c.plain;
    EXPECT_EQ(r.refresh, c.refresh) << c.plain;
    EXPECT_EQ(r.accessExpiry, c.accessExpiry) << c.plain;
    EXPECT_EQ(r.refreshExpiry, c.refreshExpiry) << c.plain;
    EXPECT_EQ(stubRan(), c.signsOut) << c.plain;
    if (c.signsOut) {
      EXPECT_EQ(stubArguments(), std::vector<std::string>{"--signout"});
    }
  }
}

TEST_F(TokenFilesTest, FailedWriteKeepsTheOldStoreReadable) {
  setRegistryParam("old-access", 1, "old-refresh", 2);
  // Files may grow to 100 bytes: the key part and the IV are written, "inf.txt" is not.
  const std::string longToken(200, 'n');
  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  limited.rlim_cur = 100;
  ::setrlimit(RLIMIT_FSIZE, &limited);
  EXPECT_FALSE(writeTokenText(longToken + "\n" + longToken + "\n1\n2"));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  EXPECT_NE(vopservicetest::allLog().find("WARN ACCOUNT token store not written: inf.txt"), std::string::npos)
      << vopservicetest::allLog();
  const Read r = read();
  EXPECT_EQ(r.access, "old-access");
  EXPECT_EQ(r.refresh, "old-refresh");

  // Without the token folder nothing is written (it is not made here).
  std::filesystem::remove_all(tokenFolder_);
  EXPECT_FALSE(writeTokenText("a\nb\n1\n2"));
  EXPECT_FALSE(std::filesystem::exists(tokenFolder_));
}

// The step at which a forked writer ends itself, as a kill would.
int g_stopAtStep = 0;

TEST_F(TokenFilesTest, AKillAtAnyStepOfAWriteLeavesTheOldOrTheNewSetWhole) {
  const std::string oldText = "old-access\nold-refresh\n1\n2";
  const std::string newText = "new-access\nnew-refresh\n3\n4";
  // The set as a program that reads only the three files sees it.
  const auto filesText = [this]() -> std::optional<std::string> {
    const std::string keyPart = kvtest::readFile(tokenFile("rs.txt"));
    return Crypto::aes128(false, kvtest::readFile(tokenFile("inf.txt")), CryptoHelper::makeKey(keyPart),
                          kvtest::readFile(tokenFile("for.txt")));
  };
  const auto entries = [this] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(tokenFolder_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> threeFiles{"for.txt", "inf.txt", "rs.txt"};
  int step = 1;
  for (;; ++step) {
    SCOPED_TRACE("stopped at step " + std::to_string(step));
    ASSERT_TRUE(writeTokenText(oldText));
    ASSERT_EQ(entries(), threeFiles);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_stopAtStep = step;
      setTokenWriteStepHook([](int reached) {
        if (reached == g_stopAtStep) ::_exit(42);
      });
      writeTokenText(newText);
      ::_exit(3);  // every step passed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const bool finished = WEXITSTATUS(status) == 3;
    if (!finished) {
      ASSERT_EQ(WEXITSTATUS(status), 42);
    }
    // Once the new set has been made current (step 5), it is the one read.
    const std::optional<std::string> text = readTokenText();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, step >= 5 ? newText : oldText);
    // After that read the three files themselves hold the same whole set.
    EXPECT_EQ(filesText(), text);
    if (finished) break;
  }
  EXPECT_EQ(step, 11);
  // The next write clears what killed writes left beside the files.
  ASSERT_TRUE(writeTokenText(oldText));
  EXPECT_EQ(entries(), threeFiles);
}

// A set that a killed write made current, whose files may then not be replaced (the user made
// "for.txt" read-only), is dropped: the files stay as they are and the old set is the one read.
TEST_F(TokenFilesTest, AnInterruptedSetThatMayNotBeInstalledIsDropped) {
  ASSERT_TRUE(writeTokenText("old\nr\n1\n2"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    g_stopAtStep = 5;
    setTokenWriteStepHook([](int reached) {
      if (reached == g_stopAtStep) ::_exit(42);
    });
    writeTokenText("new\nr\n1\n2");
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42);
  ASSERT_TRUE(std::filesystem::is_directory(tokenFolder_ / ".tokens-current"));
  const std::string iv = kvtest::readFile(tokenFile("for.txt"));
  ::chmod(tokenFile("for.txt").c_str(), 0444);
  EXPECT_EQ(readTokenText(), std::optional<std::string>("old\nr\n1\n2"));
  EXPECT_FALSE(std::filesystem::exists(tokenFolder_ / ".tokens-current"));
  EXPECT_EQ(kvtest::readFile(tokenFile("for.txt")), iv);
  EXPECT_EQ(std::filesystem::status(tokenFile("for.txt")).permissions(), std::filesystem::perms(0444));
  EXPECT_NE(vopservicetest::allLog().find(tokenFile("for.txt").string() + " may not be replaced (0x8004E01B)"),
            std::string::npos)
      << vopservicetest::allLog();
}

// An install that fails once the new set is current (a file made read-only after the check) puts
// the old set back and drops the new one: no folder of it outranks the files afterwards.
const char* g_protectAtStep5 = nullptr;

TEST_F(TokenFilesTest, AFailedInstallPutsTheOldSetBackAndDropsTheNewOne) {
  ASSERT_TRUE(writeTokenText("old\nr\n1\n2"));
  const std::string forPath = tokenFile("for.txt").string();
  const std::string iv = kvtest::readFile(forPath);
  g_protectAtStep5 = forPath.c_str();
  setTokenWriteStepHook([](int reached) {
    if (reached == 5) ::chmod(g_protectAtStep5, 0444);
  });
  EXPECT_FALSE(writeTokenText("new\nr\n1\n2"));
  setTokenWriteStepHook(nullptr);
  EXPECT_FALSE(std::filesystem::exists(tokenFolder_ / ".tokens-current"));
  EXPECT_EQ(readTokenText(), std::optional<std::string>("old\nr\n1\n2"));
  EXPECT_EQ(kvtest::readFile(forPath), iv);
  EXPECT_EQ(std::filesystem::status(forPath).permissions(), std::filesystem::perms(0444));
  EXPECT_NE(vopservicetest::allLog().find("token store not written: " + forPath + " could not be replaced\n"),
            std::string::npos)
      << vopservicetest::allLog();
}

// Whatever stands at a token file's name: a file of the user's (or a link to one) takes the new
// set; anything else (a FIFO, a folder, a read-only file, another user's) refuses the whole write
// before anything is staged, keeps its bytes, mode and owner, and leaves the stored set in force.
TEST_F(TokenFilesTest, EveryKindOfItemUnderATokenFileNameIsWrittenThroughOrLeftAsItIs) {
  for (const char* name : {"inf.txt", "rs.txt"}) {
    for (const kvtest::Destination kind : kvtest::everyDestination()) {
      SCOPED_TRACE(std::string(name) + ": " + kvtest::destinationName(kind));
      ASSERT_TRUE(writeTokenText("old\nr\n1\n2"));
      const auto path = tokenFolder_ / name;
      const std::string oldBytes = kvtest::readFile(path);
      std::filesystem::remove_all(path);
      std::filesystem::remove_all(kvtest::linkTargetOf(path));
      const kvtest::DestinationItem item(kind, path, oldBytes);
      ASSERT_TRUE(item.made());
      const auto real = std::filesystem::exists(path) ? std::filesystem::canonical(path) : path;
      const bool writeProtected = kvtest::isWriteProtected(kind);
      if (!kvtest::takesContent(kind) && !writeProtected && !kvtest::isLink(kind)) ::chmod(real.c_str(), 0644);
      const std::size_t warnings = vopservicetest::warnCount();
      EXPECT_EQ(writeTokenText("a\nb\n1\n2"), kvtest::takesContent(kind));
      EXPECT_FALSE(std::filesystem::exists(tokenFolder_ / ".tokens-current"));
      struct stat info {};
      const bool dangling = kind == kvtest::Destination::DanglingLink;
      ASSERT_EQ(dangling ? ::lstat(real.c_str(), &info) : ::stat(real.c_str(), &info), 0);
      if (kvtest::takesContent(kind)) {
        // A token file holds the new set, for its owner alone.
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(read().access, "a");
        continue;
      }
      // Refused with one line naming the item; a read-only file or another user's keeps its bytes,
      // mode and owner, and the stored set still reads.
      EXPECT_EQ(vopservicetest::warnCount(), warnings + 1);
      EXPECT_NE(vopservicetest::allLog().find(path.string() + " may not be replaced (0x8004E01B)"), std::string::npos)
          << vopservicetest::allLog();
      EXPECT_EQ(item.checkUnchanged(), "");
      if (writeProtected) {
        EXPECT_EQ(readTokenText(), std::optional<std::string>("old\nr\n1\n2"));
      } else if (!kvtest::isLink(kind)) {
        EXPECT_EQ(info.st_mode & 07777, 0644u) << "the item's mode was changed";
      }
      std::filesystem::remove_all(path);
      std::filesystem::remove_all(kvtest::linkTargetOf(path));
    }
  }
}

TEST_F(TokenFilesTest, AddressTextIsTheGreatestAddressOrTheFallback) {
  EXPECT_EQ(Crypto::addressTextOf({interfaceOf("en0", {0x00, 0x1B, 0x63, 0x84, 0x45, 0xE6}),
                                   interfaceOf("en1", {0xA4, 0x83, 0xE7, 0x01, 0x02, 0x03})}),
            "A483E7010203");
  EXPECT_EQ(Crypto::addressTextOf({}), bs::kTokenFallbackAddress);
  EXPECT_THROW(CryptoHelper::extractMACStr("ABCDEF01234"), std::out_of_range);
  setNetworkInterfaceSource(
      [](std::vector<KvDevice::NetworkInterface>&) -> KvResult { throw std::logic_error("no interfaces"); });
  EXPECT_EQ(Crypto::getMACaddressStr(), bs::kTokenFallbackAddress);

  // The machine's own: the greatest non-zero link/ether address that `ip -o link` lists.
  setNetworkInterfaceSource(nullptr);
  const kvtest::RunResult ip = kvtest::runProgram({"ip", "-o", "link"}, {}, true);
  if (ip.exitCode != 0) GTEST_SKIP() << "ip is not available";
  std::string greatest;
  const std::regex ether("link/ether ([0-9a-f:]{17})");
  for (std::sregex_iterator it(ip.out.begin(), ip.out.end(), ether), end; it != end; ++it) {
    std::string address = (*it)[1];
    if (address == "00:00:00:00:00:00") continue;
    std::transform(address.begin(), address.end(), address.begin(), ::toupper);
    greatest = std::max(greatest, address);
  }
  greatest.erase(std::remove(greatest.begin(), greatest.end(), ':'), greatest.end());
  EXPECT_EQ(Crypto::getMACaddressStr(), greatest.empty() ? std::string(bs::kTokenFallbackAddress) : greatest);
}

TEST_F(TokenFilesTest, RandomTextsUseTheWholeAlphabetEvenly) {
  const std::string text = CryptoHelper::genRandomStr(62 * 400);
  std::map<char, int> counts;
  for (const char c : text) ++counts[c];
  EXPECT_EQ(counts.size(), 62u);
  for (const auto& [c, n] : counts) {
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
    EXPECT_GT(n, 250) << c;  // 400 expected; a bias toward part of the alphabet would show
    EXPECT_LT(n, 550) << c;
  }
  EXPECT_EQ(CryptoHelper::genRandomStr(0), "");
}

}  // namespace
