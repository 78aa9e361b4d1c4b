// The sign-in application's options, day log name, service environment and token files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "kv/KvCommon.h"
#include "TestSupport.h"
#include "signin/ServiceEnvironment.h"
#include "signin/StartOptions.h"
#include "signin/TokenStore.h"
#include "zenoth/module/TokenFiles.h"

using namespace signin;
namespace fs = std::filesystem;

namespace {

using Texts = std::vector<std::string>;

// The value is whatever follows the last "--lang", even when that is another option. A trailing
// "--lang" therefore gives an empty text and does not fall back to the earlier "ja". Matching is
// case-sensitive and needs both dashes.
TEST(SigninOptions, LangTakesTheArgumentAfterItsLastOccurrenceAndOptionsAreWholeArguments) {
  const std::pair<Arguments, std::string> cases[] = {
      {{"/app", "--lang", "de", "--lang", "fr"}, "fr"}, {{"/app", "--lang", "ja", "--lang"}, ""},
      {{"/app", "--lang", "--signout"}, "--signout"},   {{"/app", "--signout", "--lang", "ja"}, "ja"},
      {{"/app", "--LANG", "ja", "-lang", "ko"}, ""},    {{"/app"}, ""},
  };
  for (const auto& [arguments, value] : cases) EXPECT_EQ(langValue(arguments), value);
  // An argument consumed as the language still counts as an option: the same list gives
  // "--signout" to both functions.
  EXPECT_TRUE(hasOption({"/app", "--lang", "--signout"}, kSignOutOption));
  EXPECT_FALSE(hasOption({"/app", "--Signout", "-signout", "--signout=1"}, kSignOutOption));
}

TEST(SigninOptions, TheDayLogIsNamedYearDayMonth) {
  std::tm date{};
  // std::tm counts years from 1900 and months from 0, so 11 is December and the name reads 2025,
  // 31, 12.
  date.tm_year = 2025 - 1900, date.tm_mon = 11, date.tm_mday = 31;
  EXPECT_EQ(logFileName(date), "20253112.log");
  // Month 2 is March. Day and month are padded to two digits, which keeps the name at eight digits
  // before the extension.
  date.tm_year = 2024 - 1900, date.tm_mon = 2, date.tm_mday = 5;
  EXPECT_EQ(logFileName(date), "20240503.log");
}

TEST(SigninEnvironment, TheWholeFileContentSelectsTheEnvironment) {
  kvtest::ScratchFolder scratch;
  const fs::path settings = scratch.path() / "settings.json";
  std::ofstream(settings) << R"({"imaging_web_service": {"DEV": "https://dev.test", "QA": "https://qa.test",
      "QA2": "https://qa2.test", "QA7": "https://qa7.test", "STG": "https://stg.test:8443/",
      "PROD": "https://prod.test"}})";
  // The settings must be in place before the first base address is asked for, and they stay in
  // force until the test ends.
  kvtest::ScopedEnv settingsVariable("VOP_TEST_SERVICE_SETTINGS", settings.string());
  const fs::path folder = scratch.path() / "home" / "Library" / "Application Support" / "Arvo";
  fs::create_directories(folder);
  const fs::path file = folder / "target_env.txt";
  // A missing file and an unknown word end the same way: the word is reported as it was read, and
  // the address falls back to production.
  EXPECT_EQ(getEnvInfo(), "");  // no file
  EXPECT_EQ(getSignInBaseUrl(), "https://prod.test");
  // printf's %b format makes each file; the expected word and base.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"DEV", "DEV", "https://dev.test"},          {"QA", "QA", "https://qa.test"},
      {"QA2", "QA2", "https://qa2.test"},          {"QA7", "QA7", "https://qa7.test"},
      {"STG", "STG", "https://stg.test:8443"},     {"QA2\\n", "QA2\n", "https://prod.test"},
      {"QA\\r\\n", "QA\r\n", "https://prod.test"}, {"qa", "qa", "https://prod.test"},
      {"QA ", "QA ", "https://prod.test"},         {"QA_AUTH", "QA_AUTH", "https://prod.test"},
      {"PROD", "PROD", "https://prod.test"},       {"", "", "https://prod.test"},
      {"QA\\0377", "", "https://prod.test"},  // not UTF-8: read as empty
  };
  for (const auto& [format, word, base] : cases) {
    // The doubled backslashes reach printf as escapes, so "QA2\\n" becomes QA2 plus a newline and
    // "QA\\0377" becomes QA plus the byte 0xFF.
    const kvtest::RunResult made = kvtest::runProgram({"printf", "%b", format});
    ASSERT_EQ(made.exitCode, 0);
    // Binary mode keeps the carriage returns and the odd byte as they are. Truncation clears the
    // previous word, which is how the empty case gets an empty file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << made.out;
    EXPECT_EQ(getEnvInfo(), word) << format;
    // The STG setting ends in a slash but the expected address does not, so callers can append a
    // path that begins with one.
    EXPECT_EQ(getSignInBaseUrl(), base) << format;
  }
  // The last case left a file that selects production. If baseUrlStr read the file again after the
  // next write, it would give the DEV address instead.
  const std::string first = baseUrlStr();
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "DEV";
  EXPECT_EQ(baseUrlStr(), first);  // kept from its first use
  EXPECT_EQ(productionBaseUrl(), "https://prod.test");
}

// A token folder in a scratch home.
class SigninTokens : public ::testing::Test {
 protected:
  SigninTokens() { fs::create_directories(folder); }
  std::string path(const char* name) const { return (folder / name).string(); }
  kvtest::ScratchFolder scratch;
  // Declared after scratch because its initializer calls scratch.path(), and members are
  // initialized in declaration order. The constructor body then finds both ready.
  const fs::path folder = scratch.path() / "home" / "Library" / "Application Support" / "Arvo" / "nle_plugin";
};

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  // The bytes are taken as unsigned so that 0xC3 gives the indexes 12 and 3, hence "c3". A signed
  // char would turn it negative and index before the digits.
  for (unsigned char c : bytes) text += {digits[c >> 4], digits[c & 15]};
  return text;
}

TEST_F(SigninTokens, ASetFromAReplyDeciphersWithOpensslAndReadsBack) {
  // The values probe the edges: a two-byte UTF-8 character, a negative lifetime and the largest
  // 64-bit one, which must survive as exact decimal text.
  const nlohmann::json reply = {{"access_token", "acc.\xC3\xA9"},
                                {"refresh_token", "ref"},
                                {"access_token_ttl", -5},
                                {"refresh_token_ttl", INT64_MAX}};
  ASSERT_TRUE(setTokens(reply));
  const std::string keyPart = kvtest::readFile(folder / "rs.txt"), iv = kvtest::readFile(folder / "for.txt");
  ASSERT_EQ(keyPart.size(), 4u);
  ASSERT_EQ(iv.size(), 16u);
  // The file holds just four bytes of key material. makeKey expands them into the key that openssl
  // receives in hex below.
  const std::string key = zenoth::module::CryptoHelper::makeKey(keyPart);
  // Deciphering with a separate program checks the stored format itself. A round trip through
  // readTokenInfo alone would also pass if writing and reading shared the same mistake.
  const kvtest::RunResult plain = kvtest::runProgram(
      {"openssl", "enc", "-d", "-aes-128-cbc", "-K", hex(key), "-iv", hex(iv), "-in", path("inf.txt")});
  const std::string text = "acc.\xC3\xA9\nref\n-5\n9223372036854775807";
  EXPECT_EQ(plain.out, text);
  // Padding always adds 1 to 16 bytes. The text here has 33 bytes, so 33 / 16 + 1 = 3 blocks, or
  // 48 bytes; a text of exactly 32 bytes would also take 48.
  EXPECT_EQ(fs::file_size(folder / "inf.txt"), 16 * (text.size() / 16 + 1));
  for (const char* name : {"rs.txt", "for.txt", "inf.txt"}) {
    struct stat info {};
    ASSERT_EQ(::stat(path(name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
  EXPECT_EQ(readTokenInfo(), (Texts{"acc.\xC3\xA9", "ref", "-5", "9223372036854775807"}));

  // Only an access token; values of other types count as absent.
  ASSERT_TRUE(setTokens({{"access_token", "tok"}, {"refresh_token", 7}, {"access_token_ttl", "12"}}));
  // Absent tokens become empty lines and absent lifetimes become "0", so the result still has four
  // entries and each keeps its position.
  EXPECT_EQ(readTokenInfo(), (Texts{"tok", "", "0", "0"}));
  // A second save must not reuse the first one's key part and initialization vector together.
  EXPECT_NE(kvtest::readFile(folder / "rs.txt") + kvtest::readFile(folder / "for.txt"), keyPart + iv);
}

TEST_F(SigninTokens, LinesSplitAtEveryTerminatorAndMissingPartsReadAsNothing) {
  // "\r\n" ends one line, not two, and the final "\n" adds no empty entry. The literal is split
  // because a hex escape would otherwise swallow the letter "e" after it.
  EXPECT_EQ(splitTokenLines("a\nb\r\nc\rd\xC2\x85"
                            "e\xE2\x80\xA8"
                            "f\xE2\x80\xA9g\n"),
            (Texts{"a", "b", "c", "d", "e", "f", "g"}));
  // An empty line in the middle is kept, since dropping it would shift a lifetime into the place
  // of a missing refresh token.
  EXPECT_EQ(splitTokenLines("a\n\nb"), (Texts{"a", "", "b"}));
  EXPECT_TRUE(splitTokenLines("").empty());

  EXPECT_TRUE(readTokenInfo().empty());  // no files
  ASSERT_TRUE(setTokens({{"access_token", "a"}}));
  fs::remove(folder / "inf.txt");
  EXPECT_TRUE(readTokenInfo().empty());
  std::ofstream(folder / "rs.txt", std::ios::trunc) << "";
  EXPECT_TRUE(readTokenInfo().empty());
}

TEST_F(SigninTokens, RemovalTriesAllThreeFiles) {
  ASSERT_TRUE(setTokens({{"access_token", "a"}}));
  EXPECT_TRUE(removeTokens());
  for (const char* name : {"rs.txt", "for.txt", "inf.txt"}) EXPECT_FALSE(fs::exists(folder / name));

  ASSERT_TRUE(setTokens({{"access_token", "a"}}));
  // A file that is already gone counts as a failed removal, which gives a failure on the first of
  // the three names without touching permissions.
  fs::remove(folder / "rs.txt");
  EXPECT_FALSE(removeTokens());  // reported, and the cipher text is gone all the same
  EXPECT_FALSE(fs::exists(folder / "for.txt"));
  EXPECT_FALSE(fs::exists(folder / "inf.txt"));
}

}  // namespace
