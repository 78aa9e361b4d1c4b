// VopExternalTool end to end against a local HTTPS server that plays the imaging web service and
// the regional authentication service: the default sign-in, the regional PKCE sign-in ("--cn"),
// and the sign-out, with the token files they leave.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "AgreementDefaults.h"
#include "LocalHttpsServer.h"
#include "TestSupport.h"
#include "kv/KvProcess.h"
#include "signin/TokenStore.h"
#include "zenoth/module/TokenFiles.h"

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;
using nlohmann::json;

// Returns the path so that a member initialiser can create a folder and pass it on in one
// expression.
fs::path madeFolder(const fs::path& path) {
  fs::create_directories(path);
  return path;
}

// Looping over unsigned char keeps bytes above 127 from becoming negative indexes. The high half
// comes first: byte 0x4f gives "4f".
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) text += {digits[c >> 4], digits[c & 15]};
  return text;
}

// Python's reading of a query: the (name, value) pairs in order.
std::vector<std::pair<std::string, std::string>> parseQsl(const std::string& query) {
  // The query is passed as an argument, so it needs no quoting. keep_blank_values retains a name
  // without a value, which parse_qsl would otherwise drop, and a list of pairs keeps order and
  // duplicates for the tests to check.
  const kvtest::RunResult parsed = kvtest::runProgram(
      {VOP_PYTHON3, "-c",
       "import json, sys, urllib.parse; print(json.dumps(urllib.parse.parse_qsl(sys.argv[1], keep_blank_values=True)))",
       query});
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& pair : json::parse(parsed.out)) pairs.emplace_back(pair.at(0), pair.at(1));
  return pairs;
}

std::vector<std::string> names(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> out;
  for (const auto& pair : pairs) out.push_back(pair.first);
  return out;
}

// Each test scripts the local server, runs the real executable as a separate process with a UI
// script, and then judges it from outside: exit status, output, requests received, the UI record
// and the token files. Nothing is shared with the program except files and environment variables.
class SigninFlow : public ::testing::Test {
 protected:
  // The script is replaced on every run, so a test may run the program several times. The bound of
  // 90000 ms lies above the longest "window wait 60" used here, so a script's own wait runs out
  // first.
  KvProcess::RunResult run(const Texts& arguments, const std::string& answers) {
    std::ofstream(script, std::ios::trunc) << answers;
    Texts argv{VOP_SIGNIN_EXECUTABLE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return KvProcess::run(VOP_SIGNIN_EXECUTABLE, argv, 90000);
  }
  std::string imaging() const { return server.base() + "/imaging/PROD"; }
  std::string loginProcess() const { return imaging() + "/external/login_process.html"; }
  Texts records() const { return kvtest::lines(kvtest::readFile(record)); }
  // Counts by prefix: "alert show" counts alerts of every text, a longer prefix only one of them.
  long countRecords(const std::string& prefix) const {
    const Texts all = records();
    return std::count_if(all.begin(), all.end(), [&](const std::string& r) { return r.rfind(prefix, 0) == 0; });
  }
  // The deciphered inf.txt (openssl enc -d), empty when there is no set.
  std::string decipheredTokens() const {
    // Deciphers with the openssl tool, not with the program's own reading code. The key is derived
    // from rs.txt by makeKey, while the bytes of for.txt serve directly as the initialisation
    // vector; the tool wants both in hexadecimal.
    const std::string keyPart = kvtest::readFile(tokenFolder / "rs.txt"),
                      iv = kvtest::readFile(tokenFolder / "for.txt");
    if (keyPart.empty() || iv.empty()) return {};
    const std::string key = zenoth::module::CryptoHelper::makeKey(keyPart);
    return kvtest::runProgram({VOP_OPENSSL_TOOL, "enc", "-d", "-aes-128-cbc", "-K", hex(key), "-iv", hex(iv), "-in",
                               (tokenFolder / "inf.txt").string()})
        .out;
  }
  // Every day's log of the program, joined.
  std::string dayLog() const {
    // Directory order is unspecified, so the joined text is fit for searching but not for checking
    // the order of days.
    std::string text;
    const fs::path folder = tokenFolder / "VopExternalTool";
    if (fs::is_directory(folder)) {
      for (const auto& entry : fs::directory_iterator(folder)) text += kvtest::readFile(entry.path());
    }
    return text;
  }
  // The path is matched as a prefix and includes the query, so callers append "?" when they want
  // only requests that carry one.
  std::vector<vopservicetest::RecordedRequest> requestsTo(const std::string& method, const std::string& path) const {
    std::vector<vopservicetest::RecordedRequest> out;
    for (const auto& r : server.requests()) {
      if (r.method == method && r.path.rfind(path, 0) == 0) out.push_back(r);
    }
    return out;
  }

  // Members are built in the order declared, and later ones depend on earlier ones: the folder
  // comes before the server that works in it, and the server before the settings that point to it.
  // Keep that order when adding members.
  kvtest::ScratchFolder scratch;
  vopservicetest::LocalHttpsServer server{madeFolder(scratch.path() / "server")};
  vopservicetest::ServiceSettingsScope settings{server, scratch.path() / "settings.json"};
  const fs::path script = scratch.path() / "answers.txt", record = scratch.path() / "record.txt";
  const fs::path tokenFolder =
      madeFolder(scratch.path() / "home" / "Library" / "Application Support" / "Arvo" / "nle_plugin");
  // The agreement is accepted: every start goes straight to the sign-in page.
  const bool agreementRecorded = (recordAgreement(scratch.path() / "home"), true);
  kvtest::ScopedEnv scriptVariable{"VOP_UI_SCRIPT", script.string()};
  kvtest::ScopedEnv recordVariable{"VOP_UI_RECORD", record.string()};
  // With LANGUAGE and LC_ALL unset, LANG alone decides the locale. The default flow's expected
  // country "US" rests on this.
  kvtest::ScopedEnv language{"LANGUAGE", std::nullopt};
  kvtest::ScopedEnv lcAll{"LC_ALL", std::nullopt};
  kvtest::ScopedEnv lang{"LANG", std::string("C")};
  // The sign-out test without network overrides this variable in an inner scope.
  kvtest::ScopedEnv network{"VOP_TEST_NETWORK", std::string("online")};
};

// ---- the default flow ----

TEST_F(SigninFlow, DefaultFlowExchangesTheAuthCodeAndStoresTheServedTokens) {
  // The route follows the whole default flow: the login address redirects to the result page,
  // whose finished address carries the code, and the code is then posted for tokens. auth_code
  // stands first in the query because pageOutcome finds it only there.
  server.script({{"routes",
                  {{"GET /imaging/PROD/api/v1/oauth2/auth",
                    {{"status", 302}, {"headers", {{"Location", loginProcess() + "?auth_code=AC-1&lang=en"}}}}},
                   {"GET /imaging/PROD/external/login_process.html", {{"status", 200}, {"body", "<html>ok</html>"}}},
                   {"POST /imaging/PROD/api/v1/oauth2/token",
                    {{"status", 200},
                     {"body", json{{"access_token", "acc-1"},
                                   {"refresh_token", "ref-1"},
                                   {"access_token_ttl", 111},
                                   {"refresh_token_ttl", 222}}
                                  .dump()}}}}}});
  // The wait is only an upper bound, since storing the tokens ends the process with 0 before the
  // script runs out.
  const KvProcess::RunResult result = run({"--lang", "en"}, "window wait 60\n");
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exitCode, 0) << result.output;

  const auto pages = requestsTo("GET", "/imaging/PROD/api/v1/oauth2/auth?");
  ASSERT_EQ(pages.size(), 1u);
  const auto items = parseQsl(pages[0].path.substr(pages[0].path.find('?') + 1));
  EXPECT_EQ(names(items),
            (Texts{"lang", "country", "redirect_url", "device_id", "device_name", "device_type", "app_type"}));
  // Fatal, unlike the comparison of names above, because the lines below index the list.
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items[0].second, "en");
  EXPECT_EQ(items[1].second, "US");  // the C locale has no country
  EXPECT_EQ(items[2].second, loginProcess());
  // 36 is the length of a UUID in text, 32 digits and 4 hyphens; the next check demands that its
  // letters are upper-case.
  EXPECT_EQ(items[3].second.size(), 36u);
  EXPECT_TRUE(std::none_of(items[3].second.begin(), items[3].second.end(), ::islower));
  EXPECT_EQ(items[4].second, kvtest::lines(kvtest::runProgram({"hostname"}).out).at(0));
  EXPECT_EQ(items[5].second, "pc");
  EXPECT_EQ(items[6].second, "vopplugin");

  const auto exchanges = requestsTo("POST", "/imaging/PROD/api/v1/oauth2/token");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(json::parse(exchanges[0].body), (json{{"auth_code", "AC-1"}, {"app_type", "vopplugin"}}));
  EXPECT_EQ(exchanges[0].header("Content-Type"), "application/json");
  const std::string agent = exchanges[0].header("user_agent").value_or("");
  EXPECT_EQ(agent.rfind(std::string("VopExternalTool/") + VOP_PROJECT_VERSION + " (macOS ", 0), 0u) << agent;
  // The default flow stores the two lifetimes as served, 111 and 222. The regional flow stores
  // computed expiry times in the same two lines.
  EXPECT_EQ(decipheredTokens(), "acc-1\nref-1\n111\n222");
  EXPECT_EQ(countRecords("alert show"), 0);
}

// A token set that may not be written (a folder at "inf.txt", a "for.txt" the user made
// read-only): the sign-in ends with 255, the stored set stays in force as it was, and the day's
// log names the file.
TEST_F(SigninFlow, ATokenSetThatMayNotBeWrittenEndsWith255AndKeepsTheStoredSet) {
  // An access token alone is enough for tokensFetched to go on to the store, which is the step
  // under test.
  server.script(
      {{"routes",
        {{"GET /imaging/PROD/api/v1/oauth2/auth",
          {{"status", 302}, {"headers", {{"Location", loginProcess() + "?auth_code=AC-9"}}}}},
         {"GET /imaging/PROD/external/login_process.html", {{"status", 200}, {"body", "<html></html>"}}},
         {"POST /imaging/PROD/api/v1/oauth2/token", {{"status", 200}, {"body", R"({"access_token":"a"})"}}}}}});
  // The cases run in order in the same token folder, so the second has to undo what the first
  // left. The folder put at inf.txt is given content, so it is not merely an empty folder that a
  // plain remove could clear.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"inf.txt", [&] { fs::create_directories(tokenFolder / "inf.txt" / "in-the-way"); }},
      {"for.txt",
       [&] {
         // The first case's folder must go first, or this setTokens call would meet the same
         // obstacle as the program did.
         fs::remove_all(tokenFolder / "inf.txt");
         ASSERT_TRUE(signin::setTokens({{"access_token", "kept"}}));
         fs::permissions(tokenFolder / "for.txt", fs::perms(0444));
       }},
  };
  for (const auto& [name, prepare] : cases) {
    SCOPED_TRACE(name);
    // The exchange is counted per case, so requests of the previous round must not remain.
    server.clearRequests();
    prepare();
    const std::string before = decipheredTokens();
    const std::string iv = kvtest::readFile(tokenFolder / "for.txt");
    const KvProcess::RunResult result = run({"--lang", "en"}, "window wait 60\n");
    // The program ends with -1, and an exit status keeps only the low eight bits: 255.
    EXPECT_EQ(result.exitCode, 255) << result.output;
    // Shows that the exchange itself took place, so the failure lies in the writing and not
    // earlier in the flow.
    EXPECT_EQ(requestsTo("POST", "/imaging/PROD/api/v1/oauth2/token").size(), 1u);
    EXPECT_EQ(decipheredTokens(), before);
    EXPECT_EQ(kvtest::readFile(tokenFolder / "for.txt"), iv);
    EXPECT_FALSE(fs::exists(tokenFolder / ".tokens-current"));
    // The expected text is built from the case's name, which is also the file that blocks the
    // write.
    const std::string refused = (tokenFolder / name).string() + " may not be replaced (0x8004E01B)";
    EXPECT_NE(dayLog().find("token store not written: " + refused), std::string::npos) << dayLog();
  }
  // The refused write must not have loosened the mode that the user set either.
  EXPECT_EQ(fs::status(tokenFolder / "for.txt").permissions(), fs::perms(0444));
}

struct FailureCase {
  const char* name;
  // Keys are a method and a path, such as "GET /imaging/PROD/api/v1/oauth2/auth"; values describe
  // the server's answer.
  json routes;
  const char* printed;  // a line of standard output, or empty
  bool exchange;        // a token request was made
};

// The parameter is only an index. The table lives inside the test because its redirects need
// loginProcess(), whose port is known only once the fixture has started its server.
class SigninDefaultFailures : public SigninFlow, public ::testing::WithParamInterface<int> {};

TEST_P(SigninDefaultFailures, ThePageStaysAndStoredTokensAreKept) {
  const std::string auth = "GET /imaging/PROD/api/v1/oauth2/auth",
                    page = "GET /imaging/PROD/external/login_process.html",
                    token = "POST /imaging/PROD/api/v1/oauth2/token";
  const json toPage = {{"status", 302}, {"headers", {{"Location", loginProcess() + "?auth_code=AC-2"}}}};
  const json ok = {{"status", 200}, {"body", "<html></html>"}};
  // The first five cases get as far as the token request and fail on its answer. The last three
  // never send it: one address carries an error code, and in the other two neither pattern of
  // pageOutcome matches, because of five digits or an auth_code in second place.
  const FailureCase cases[] = {
      {"401",
       {{auth, toPage}, {page, ok}, {token, {{"status", 401}, {"body", "{}"}}}},
       "Error: fetch tokens failed",
       true},
      {"500 (mended: a completion)",
       {{auth, toPage}, {page, ok}, {token, {{"status", 500}, {"body", "{}"}}}},
       "Error: fetch tokens failed",
       true},
      {"array",
       {{auth, toPage}, {page, ok}, {token, {{"status", 200}, {"body", "[1]"}}}},
       "Error: fetch tokens failed",
       true},
      {"html", {{auth, toPage}, {page, ok}, {token, {{"status", 200}, {"body", "<html>"}}}}, "Parse json failed", true},
      {"empty access token",
       {{auth, toPage}, {page, ok}, {token, {{"status", 200}, {"body", R"({"access_token":""})"}}}},
       "Error: fetch tokens failed",
       true},
      {"page error code",
       {{auth, {{"status", 302}, {"headers", {{"Location", loginProcess() + "?code=100101"}}}}}, {page, ok}},
       "Error, T-ELKOとの通信時ネットワークラー",
       false},
      {"error code with five digits",
       {{auth, {{"status", 302}, {"headers", {{"Location", loginProcess() + "?code=10010"}}}}}, {page, ok}},
       "",
       false},
      {"auth_code as second item",
       {{auth, {{"status", 302}, {"headers", {{"Location", loginProcess() + "?lang=en&auth_code=X"}}}}}, {page, ok}},
       "",
       false},
  };
  const FailureCase& c = cases[GetParam()];
  // An older set is stored first, so that both a lost and an overwritten set would show in the
  // comparison at the end.
  ASSERT_TRUE(signin::setTokens({{"access_token", "old"}, {"refresh_token", "old-r"}}));
  const std::string before = decipheredTokens();
  server.script({{"routes", c.routes}});
  // None of these failures ends the process. The script's wait runs out, the window closes, and
  // viewDidDisappear ends the program with 0, which is why a failed sign-in is expected to report
  // success here.
  const KvProcess::RunResult result = run({"--lang", "en"}, "window wait 8\n");
  EXPECT_EQ(result.exitCode, 0) << c.name;  // the window closed
  // An empty text means that no particular output is demanded. The added line break ties the match
  // to the end of a line.
  if (*c.printed) {
    EXPECT_NE(result.output.find(std::string(c.printed) + "\n"), std::string::npos) << c.name << result.output;
  }
  EXPECT_EQ(requestsTo("POST", "/imaging/PROD/api/v1/oauth2/token").size(), c.exchange ? 1u : 0u) << c.name;
  EXPECT_EQ(decipheredTokens(), before) << c.name;
  EXPECT_EQ(countRecords("alert show"), 0) << c.name;
}

// Yields 0 to 7, one index for each row of the table in the test; a new row needs a larger upper
// bound.
INSTANTIATE_TEST_SUITE_P(Cases, SigninDefaultFailures, ::testing::Range(0, 8));

TEST_F(SigninFlow, AMaintenanceAnswerShowsOneAlert) {
  server.script({{"routes", {{"GET /imaging/PROD/api/v1/oauth2/auth", {{"status", 503}, {"body", "down"}}}}}});
  const KvProcess::RunResult result = run({"--lang", "fr"}, "window wait 3\n");
  EXPECT_EQ(result.exitCode, 0);
  const Texts all = records();
  std::vector<std::string> alerts;
  std::copy_if(all.begin(), all.end(), std::back_inserter(alerts),
               [](const std::string& r) { return r.rfind("alert show", 0) == 0; });
  // Comparing the whole list proves both the French text and that there is just one alert. The
  // refused response also produces a load failure, recorded below as "web fail 102", and
  // alreadyPoppedAlert keeps that one silent.
  EXPECT_EQ(alerts, (Texts{"alert show |Le service est en maintenance. Réessayez plus tard.|OK"}));
  EXPECT_NE(std::find(all.begin(), all.end(), "web fail 102 " + imaging() + "/api/v1/oauth2/auth"), all.end());
}

TEST_F(SigninFlow, AnAuthCodeOnAnotherHostIsIgnored) {
  // Both servers run on this machine and differ by port, so this test also depends on the origin
  // comparison including the port.
  vopservicetest::LocalHttpsServer other(madeFolder(scratch.path() / "other"));
  // Both servers' certificates are trusted.
  const fs::path both = scratch.path() / "both.pem";
  // Without the second certificate the foreign page would fail to load, and the test would pass
  // without ever reaching the origin check.
  std::ofstream(both) << kvtest::readFile(server.caFile()) << kvtest::readFile(other.caFile());
  kvtest::ScopedEnv ca("VOP_TEST_CA_FILE", both.string());
  const std::string foreign = other.base() + "/imaging/PROD/external/login_process.html?auth_code=STOLEN";
  server.script(
      {{"routes",
        {{"GET /imaging/PROD/api/v1/oauth2/auth", {{"status", 302}, {"headers", {{"Location", foreign}}}}}}}});
  other.script({{"default", {{"status", 200}, {"body", "<html></html>"}}}});
  const KvProcess::RunResult result = run({"--lang", "en"}, "window wait 8\n");
  EXPECT_EQ(result.exitCode, 0);
  // The one request proves that the page carrying the code was really fetched, so the missing
  // exchange is due to the check on its address.
  EXPECT_EQ(other.requests().size(), 1u);
  EXPECT_TRUE(requestsTo("POST", "/imaging/PROD/api/v1/oauth2/token").empty());
  EXPECT_FALSE(fs::exists(tokenFolder / "inf.txt"));
}

TEST_F(SigninFlow, LoadFailuresShowTheirAlerts) {
  // A refused connection (-1004): the communication alert; a certificate nobody trusts: the general one.
  const std::pair<std::string, std::string> cases[] = {
      {"https://127.0.0.1:" + std::to_string(vopservicetest::refusedPort()), "Could not communicate with the server."},
      {"https://localhost:" + std::to_string(server.port()),
       "An error occurred."},  // the name is not in the certificate
  };
  for (const auto& [base, alert] : cases) {
    // Redirects only the imaging service's base for this round, to an address where the load
    // cannot succeed.
    vopservicetest::ServiceSettingsScope moved(server, scratch.path() / "moved.json",
                                               {{"imaging_web_service", {{"PROD", base + "/imaging/PROD"}}}});
    // Opening with trunc empties the record, so the counts below belong to this case alone.
    std::ofstream(record, std::ios::trunc);
    const KvProcess::RunResult result = run({"--lang", "en"}, "window wait 8\n");
    EXPECT_EQ(result.exitCode, 0) << base;
    // The first count checks the text, the second that no other alert accompanied it.
    EXPECT_EQ(countRecords("alert show |" + alert), 1) << base;
    EXPECT_EQ(countRecords("alert show"), 1) << base;
  }
}

TEST_F(SigninFlow, ANewWindowLinkGoesToTheBrowserOnlyForWebAddresses) {
  // One answer for every path, as this test needs only some page in the window.
  server.script({{"default", {{"status", 200}, {"body", "<html></html>"}}}});
  const KvProcess::RunResult result =
      run({"--lang", "en"}, "window wait 4\nweb open https://example.invalid/help\nweb open file:///etc/passwd\n");
  EXPECT_EQ(result.exitCode, 0);
  // The UI record shows what was handed to the browser. The file address stops at the scheme test
  // in decidePolicyForNavigationAction.
  EXPECT_EQ(countRecords("workspace open https://example.invalid/help"), 1);
  EXPECT_EQ(countRecords("workspace open file"), 0);
  EXPECT_EQ(countRecords("web load"), 1);  // the page stays
}

// ---- the regional flow ----

TEST_F(SigninFlow, RegionalFlowExchangesTheCodeWithItsVerifier) {
  // The lifetimes are in seconds and have other names than in the default flow. The extra member
  // must be ignored: the stored set is later required to have exactly four lines.
  const json tokens = {{"access_token", "cn-acc"},
                       {"refresh_token", "cn-ref"},
                       {"expires_in", 3600},
                       {"refresh_token_expires_in", 7200},
                       {"other", 1}};
  // The redirect has to return the state that the program sent, so the server fills in
  // {query:state} from the request. A fixed value would be refused, as the "forged" case below
  // shows.
  server.script({{"routes",
                  {{"GET /user/authorize",
                    {{"status", 302}, {"headers", {{"Location", loginProcess() + "?code=RC-1&state={query:state}"}}}}},
                   {"POST /regional/token", {{"pkce", true}, {"status", 200}, {"body", tokens.dump()}}},
                   {"GET /imaging/PROD/external/login_process.html", {{"status", 200}, {"body", "<html></html>"}}}}}});
  // The times on either side of the run bound the moment of the token request, for the check of
  // the expiry times at the end.
  const auto before = std::chrono::system_clock::now();
  const KvProcess::RunResult result = run({"--cn", "--lang", "en", "--ver", "1.0"}, "window wait 60\n");
  const auto after = std::chrono::system_clock::now();
  EXPECT_EQ(result.exitCode, 0) << result.output << kvtest::readFile(scratch.path() / "server" / "server.log");

  const auto authorize = requestsTo("GET", "/user/authorize?");
  ASSERT_EQ(authorize.size(), 1u);
  const auto query = parseQsl(authorize[0].path.substr(authorize[0].path.find('?') + 1));
  EXPECT_EQ(names(query), (Texts{"client_id", "redirect_uri", "scope", "state", "code_challenge",
                                 "code_challenge_method", "response_type"}));
  ASSERT_EQ(query.size(), 7u);
  EXPECT_EQ(query[0].second, "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  EXPECT_EQ(query[1].second, loginProcess());
  EXPECT_EQ(query[2].second, "email profile");
  EXPECT_EQ(query[3].second.size(), 16u);
  // A SHA-256 digest has 32 bytes, which is 43 characters in base64url without padding: 256 bits
  // at 6 per character, rounded up.
  EXPECT_EQ(query[4].second.size(), 43u);
  EXPECT_EQ(query[5].second, "S256");

  const auto exchange = requestsTo("POST", "/regional/token");
  ASSERT_EQ(exchange.size(), 1u);
  const auto form = parseQsl(exchange[0].body);
  EXPECT_EQ(names(form), (Texts{"client_id", "redirect_uri", "code_verifier", "grant_type", "code"}));
  EXPECT_EQ(form.at(4).second, "RC-1");
  // PKCE allows a verifier of 43 to 128 characters, so the length is checked as a range and not as
  // one value.
  EXPECT_GE(form.at(2).second.size(), 43u);
  EXPECT_LE(form.at(2).second.size(), 128u);
  EXPECT_EQ(exchange[0].header("Content-Type"), "application/x-www-form-urlencoded");

  // The expiry times: lifetime × 1000 + T, T the request's second in milliseconds.
  const Texts lines = kvtest::lines(decipheredTokens());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "cn-acc");
  EXPECT_EQ(lines[1], "cn-ref");
  const long long access = std::stoll(lines[2]), refresh = std::stoll(lines[3]);
  // Recovers T from the access token's expiry by taking off its lifetime, 3600 s or 3600000 ms.
  // The refresh token's expiry must then lie exactly 7200000 ms after the same T.
  const long long t = access - 3600 * 1000;
  EXPECT_EQ(t % 1000, 0);
  EXPECT_EQ(refresh - t, 7200 * 1000);
  const auto ms = [](auto point) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(point.time_since_epoch()).count();
  };
  // T is cut to a whole second, so it may lie up to 999 ms before the start of the run: a run
  // begun at 5.700 s may give T = 5000 ms. The margin of 1000 allows for that.
  EXPECT_GE(t, ms(before) - 1000);
  EXPECT_LE(t, ms(after));
}

TEST_F(SigninFlow, RegionalFailuresEndWith255AndKeepTheStoredSet) {
  // Two cases fail before the exchange, one for a state that is not the program's own and one for
  // a code without a value. The other four fail on the token answer: its status, its shape, its
  // syntax or its lack of an access token.
  const std::pair<const char*, json> cases[] = {
      {"500",
       {{"GET /user/authorize",
         {{"status", 302}, {"headers", {{"Location", loginProcess() + "?code=C&state={query:state}"}}}}},
        {"POST /regional/token", {{"status", 500}, {"body", "{}"}}}}},
      {"state of another sign-in",
       {{"GET /user/authorize",
         {{"status", 302}, {"headers", {{"Location", loginProcess() + "?code=C&state=forged"}}}}},
        {"POST /regional/token", {{"status", 200}, {"body", R"({"access_token":"x"})"}}}}},
      {"no code",
       {{"GET /user/authorize",
         {{"status", 302}, {"headers", {{"Location", loginProcess() + "?code&state={query:state}"}}}}}}},
      {"lifetime as text, no access token",
       {{"GET /user/authorize",
         {{"status", 302}, {"headers", {{"Location", loginProcess() + "?code=C&state={query:state}"}}}}},
        {"POST /regional/token", {{"status", 200}, {"body", R"({"expires_in":"10"})"}}}}},
      {"array",
       {{"GET /user/authorize",
         {{"status", 302}, {"headers", {{"Location", loginProcess() + "?code=C&state={query:state}"}}}}},
        {"POST /regional/token", {{"status", 200}, {"body", "[]"}}}}},
      {"invalid JSON",
       {{"GET /user/authorize",
         {{"status", 302}, {"headers", {{"Location", loginProcess() + "?code=C&state={query:state}"}}}}},
        {"POST /regional/token", {{"status", 200}, {"body", "{\"access_token\":"}}}}},
  };
  ASSERT_TRUE(signin::setTokens({{"access_token", "kept"}}));
  const std::string before = decipheredTokens();
  for (const auto& [name, routes] : cases) {
    server.clearRequests();
    server.script({{"routes", routes}});
    const KvProcess::RunResult result = run({"--cn"}, "window wait 30\n");
    // Unlike the default flow, a regional failure ends the process itself with -1, seen here as
    // 255, instead of leaving the page open until the script's wait is over.
    EXPECT_EQ(result.exitCode, 255) << name << result.output;
    EXPECT_EQ(decipheredTokens(), before) << name;
    // Picks the cases by name, so renaming one in the table means changing it here as well.
    const bool sent = std::string(name) != "state of another sign-in" && std::string(name) != "no code";
    EXPECT_EQ(requestsTo("POST", "/regional/token").size(), sent ? 1u : 0u) << name;
  }
}

// ---- sign-out ----

TEST_F(SigninFlow, SignOutRevokesTheTokenAndRemovesFilesAndCookies) {
  // The slash and plus sign are deliberate: the Authorization header checked below must carry the
  // token unescaped.
  ASSERT_TRUE(signin::setTokens({{"access_token", "tok/1+x"}, {"refresh_token", "r"}}));
  const fs::path cookies = scratch.path() / "home" / "Library" / "Cookies" / "Cookies.txt";
  fs::create_directories(cookies.parent_path());
  // In this tab-separated format a line starting with "#HttpOnly_" is a cookie, not a comment. One
  // cookie of each kind is written, and both values must be gone afterwards.
  std::ofstream(cookies) << "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tTRUE\t0\tsession\tabc\n"
                            "#HttpOnly_127.0.0.1\tFALSE\t/\tTRUE\t0\tsecret\tdef\n";
  server.script({{"routes", {{"DELETE /imaging/PROD/api/v1/oauth2/token", {{"status", 200}, {"body", "{}"}}}}}});
  // The UI script is empty, because a sign-out finishes without an answer from the user.
  const KvProcess::RunResult result = run({"--signout"}, "");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  const auto revocations = requestsTo("DELETE", "/imaging/PROD/api/v1/oauth2/token");
  ASSERT_EQ(revocations.size(), 1u);
  const std::string port = std::to_string(server.port());
  // In the redirect address the slashes are escaped as %2F while the colons stay as they are. The
  // comparison covers the full path, so a change in the escaping shows here.
  EXPECT_EQ(revocations[0].path, "/imaging/PROD/api/v1/oauth2/token?redirect_url=https:%2F%2F127.0.0.1:" + port +
                                     "%2Fimaging%2FPROD%2Fexternal%2Flogin_process.html");
  EXPECT_EQ(revocations[0].header("Authorization"), "Bearer tok/1+x");
  EXPECT_NE(result.output.find("logout done {}\n"), std::string::npos) << result.output;
  for (const char* name : {"rs.txt", "for.txt", "inf.txt"}) EXPECT_FALSE(fs::exists(tokenFolder / name)) << name;
  EXPECT_EQ(kvtest::readFile(cookies).find("abc"), std::string::npos);
  EXPECT_EQ(kvtest::readFile(cookies).find("def"), std::string::npos);
  EXPECT_EQ(countRecords("alert show"), 0);
}

// A cookie file the user made read-only is neither replaced by the cookies an answer sets nor
// emptied by the sign-out, and keeps its mode; the sign-out still ends as usual.
TEST_F(SigninFlow, AReadOnlyCookieFileIsLeftAsItIs) {
  ASSERT_TRUE(signin::setTokens({{"access_token", "tok"}, {"refresh_token", "r"}}));
  const fs::path cookies = scratch.path() / "home" / "Library" / "Cookies" / "Cookies.txt";
  fs::create_directories(cookies.parent_path());
  const std::string kept = "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tTRUE\t0\tsession\tabc\n";
  std::ofstream(cookies) << kept;
  fs::permissions(cookies, fs::perms(0444));
  // The answer sets a cookie so that the program has a reason to write the file, besides the
  // sign-out's wish to empty it.
  server.script({{"routes",
                  {{"DELETE /imaging/PROD/api/v1/oauth2/token",
                    {{"status", 200}, {"body", "{}"}, {"headers", {{"Set-Cookie", "fresh=1; Path=/; Secure"}}}}}}}});
  const KvProcess::RunResult result = run({"--signout"}, "");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(requestsTo("DELETE", "/imaging/PROD/api/v1/oauth2/token").size(), 1u);
  EXPECT_EQ(kvtest::readFile(cookies), kept);
  EXPECT_EQ(fs::status(cookies).permissions(), fs::perms(0444));
}

// A token file the user made read-only is not removed by the sign-out; the other two are, so the
// set no longer reads, and the day's log names the one left.
TEST_F(SigninFlow, SignOutLeavesATokenFileTheUserMadeReadOnly) {
  ASSERT_TRUE(signin::setTokens({{"access_token", "tok"}}));
  // The raw bytes are kept for comparison because decipheredTokens() returns nothing once rs.txt
  // and for.txt are gone.
  const std::string cipher = kvtest::readFile(tokenFolder / "inf.txt");
  fs::permissions(tokenFolder / "inf.txt", fs::perms(0444));
  server.script({{"routes", {{"DELETE /imaging/PROD/api/v1/oauth2/token", {{"status", 200}, {"body", "{}"}}}}}});
  const KvProcess::RunResult result = run({"--signout"}, "");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(kvtest::readFile(tokenFolder / "inf.txt"), cipher);
  EXPECT_EQ(fs::status(tokenFolder / "inf.txt").permissions(), fs::perms(0444));
  EXPECT_FALSE(fs::exists(tokenFolder / "rs.txt"));
  EXPECT_FALSE(fs::exists(tokenFolder / "for.txt"));
  EXPECT_NE(dayLog().find((tokenFolder / "inf.txt").string() + " may not be removed (0x8004E01B)"), std::string::npos)
      << dayLog();
}

TEST_F(SigninFlow, SignOutWithoutNetworkShowsTheAlertAndKeepsTheFiles) {
  ASSERT_TRUE(signin::setTokens({{"access_token", "tok"}}));
  const std::string before = decipheredTokens();
  for (const char* mode : {"offline", "no-monitor"}) {
    // Replaces the fixture's "online" for one round. In "offline" the network counts as
    // unreachable; in "no-monitor" the means of asking is missing. Both must end alike.
    kvtest::ScopedEnv hook("VOP_TEST_NETWORK", std::string(mode));
    std::ofstream(record, std::ios::trunc);
    const KvProcess::RunResult result = run({"--signout", "--lang", "de"}, "");
    EXPECT_EQ(result.exitCode, 255) << mode;
    EXPECT_EQ(countRecords("alert show |Das Netzwerk ist nicht verfügbar."), 1) << mode;
    EXPECT_EQ(decipheredTokens(), before) << mode;
    // Compares two truth values: the message has to appear in the "no-monitor" round and has to be
    // absent in the "offline" one.
    EXPECT_EQ(result.output.find("[Error] Reachability init failed, when logout clicked") != std::string::npos,
              std::string(mode) == "no-monitor");
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SigninFlow, SignOutWithAnEmptyAccessTokenShowsTheCommunicationAlertAndGoesOn) {
  // The store accepts a set with an empty access token, so the refusal comes from the sign-out. It
  // sends no request, yet removes the files and ends with 0.
  ASSERT_TRUE(signin::setTokens({{"access_token", ""}, {"refresh_token", "r"}}));
  const KvProcess::RunResult result = run({"--signout"}, "");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.output.find("***into logout***\naccess token is invalid\nError, logout failed\n"), std::string::npos)
      << result.output;
  EXPECT_EQ(countRecords("alert show |Could not communicate with the server."), 1);
  EXPECT_FALSE(fs::exists(tokenFolder / "inf.txt"));
  EXPECT_TRUE(server.requests().empty());
  // A second sign-out finds no files: no request, status 0.
  EXPECT_EQ(run({"--signout"}, "").exitCode, 0);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SigninFlow, SignOutWithAFifoForATokenFileEndsAtOnceAndLeavesIt) {
  // A FIFO with no writer under a token file's name: read as no file at once (a read that waited
  // would hold the program until the bound ends it), no request; sign-out then removes the names.
  for (const char* name : {"rs.txt", "for.txt"}) {
    // Each round stores a fresh set, since the sign-out of the previous round removes token files.
    ASSERT_TRUE(signin::setTokens({{"access_token", "tok"}}));
    fs::remove(tokenFolder / name);
    ASSERT_EQ(::mkfifo((tokenFolder / name).c_str(), 0600), 0);
    const KvProcess::RunResult result = run({"--signout"}, "");
    EXPECT_EQ(result.exitCode, 0) << name << result.output;
    EXPECT_NE(result.output.find("No file"), std::string::npos) << result.output;
    // Removing a name that is already gone is no error, so the next round starts clean whichever
    // way the sign-out left the FIFO.
    fs::remove(tokenFolder / name);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SigninFlow, SignOutWaitsForALateRevocationAnswer) {
  ASSERT_TRUE(signin::setTokens({{"access_token", "tok"}}));
  // The answer is both late and a refusal. Its three output lines, checked as one piece, can
  // appear only if the program stayed until the answer came, and the 401 does not change the exit
  // status of 0.
  server.script(
      {{"routes", {{"DELETE /imaging/PROD/api/v1/oauth2/token", {{"status", 401}, {"delay", 2}, {"body", ""}}}}}});
  const KvProcess::RunResult result = run({"--signout"}, "");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.output.find("Error: badHTTPRequest400Range\nGOT 401 when logout\nlogout done {}\n"),
            std::string::npos)
      << result.output;
}

// ---- the main window ----

TEST_F(SigninFlow, TheMainWindowIsCentredAndCounted) {
  server.script({{"default", {{"status", 200}, {"body", "<html></html>"}}}});
  // Both origins fit a window of 720 by 500: (1920 - 720) / 2 = 600 and (1080 - 500) / 2 = 290.
  // With no screen given, the result is the fallback 152 and 134.
  const std::pair<std::optional<std::string>, std::string> screens[] = {{std::string("1920x1080"), "600 290"},
                                                                        {std::nullopt, "152 134"}};
  for (const auto& [screen, origin] : screens) {
    kvtest::ScopedEnv variable("VOP_UI_SCREEN", screen);
    // Emptied for each round, so that exactly one origin and one notification are expected every
    // time.
    std::ofstream(record, std::ios::trunc);
    EXPECT_EQ(run({}, "window close\n").exitCode, 0);
    EXPECT_EQ(countRecords("window MainWindowController origin " + origin), 1) << origin;
    EXPECT_EQ(countRecords("notification WindowDidShow"), 1);
  }
  const fs::path defaults = scratch.path() / "home" / "Library" / "Preferences" / "com.arvo.VopExternalTool.plist";
  const kvtest::RunResult read = kvtest::runProgram(
      {VOP_PYTHON3, "-c",
       "import plistlib, sys; d = plistlib.load(open(sys.argv[1], 'rb')); "
       "print(d['LoggingKey_Window_Open'], type(d['LoggingKey_Window_Open']).__name__, len(d['DefaultsKey_deviceId']))",
       defaults.string()});
  // The counter is 2 because the two rounds above each opened the window once and the defaults
  // persist between runs. It must be stored as an integer, beside a device id of 36 characters.
  EXPECT_EQ(read.out, "2 int 36\n");
}

}  // namespace
