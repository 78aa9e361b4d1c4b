// The sign-in application's parts in-process: the HTTP client's error kinds against a local
// server, the regional PKCE values, the address helpers, the page's patterns, the answer rules
// and the user defaults.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "LocalHttpsServer.h"
#include "RecordingProxy.h"
#include "TestSupport.h"
#include "signin/AppDelegate.h"
#include "signin/AuthCorvelUtil.h"
#include "signin/Defaults.h"
#include "signin/Fetcher.h"
#include "signin/TELKOApi.h"
#include "signin/Url.h"
#include "signin/ViewController.h"
#include "vop/platform/Application.h"
#include "vop/platform/HttpFetch.h"
#include "vop/platform/Notifications.h"
#include "vop/platform/SystemServices.h"
#include "vop/platform/UserDefaults.h"

namespace {

namespace fs = std::filesystem;
using signin::Fetcher;
using Kind = std::optional<Fetcher::FetcherError>;
using nlohmann::json;

fs::path madeFolder(const fs::path& path) {
  fs::create_directories(path);
  return path;
}

// openssl s_server with a certificate of its own (trusted by nobody), on a free port.
class UntrustedServer {
 public:
  explicit UntrustedServer(const fs::path& folder) {
    const auto cert = folder / "untrusted.pem", key = folder / "untrusted-key.pem";
    kvtest::runProgram({VOP_OPENSSL_TOOL, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", key.string(), "-out", cert.string(), "-days", "2", "-subj",
                        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    port_ = vopservicetest::refusedPort();
    std::vector<std::string> argv{
        VOP_OPENSSL_TOOL, "s_server",    "-quiet", "-www",      "-accept", "127.0.0.1:" + std::to_string(port_),
        "-cert",          cert.string(), "-key",   key.string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 400 && !listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ~UntrustedServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  int port() const { return port_; }

 private:
  bool listening() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }
  pid_t pid_ = -1;
  int port_ = 0;
};

struct Outcome {
  Kind kind;
  std::optional<std::string> body;
  long status = 0;
  bool onMainThread = false;
};

// Runs the requests on an application's main queue and collects each completion.
std::map<std::string, Outcome> fetchAll(const std::map<std::string, std::string>& addresses) {
  struct Delegate : vop::platform::IApplicationDelegate {
    std::map<std::string, std::string> addresses;
    std::map<std::string, Outcome> outcomes;
    void applicationDidFinishLaunching() override {
      for (const auto& [name, address] : addresses) {
        Fetcher::shared().request(
            address, "GET", std::nullopt, {},
            [this, name = name](const auto& data, const auto& response, const auto& error) {
              auto* app = vop::platform::Application::shared();
              outcomes[name] = {error, data, response ? response->status : 0, app && app->isMainThread()};
              if (outcomes.size() == this->addresses.size() && app) app->terminate();
            });
      }
    }
  };
  auto delegate = std::make_shared<Delegate>();
  delegate->addresses = addresses;
  vop::platform::Application app({"signin_tests"});
  app.setDelegate(delegate);
  app.run();
  return delegate->outcomes;
}

TEST(SigninFetcher, TheErrorKindsOfAnswersAndTransportFailures) {
  kvtest::ScratchFolder scratch;
  vopservicetest::LocalHttpsServer server(madeFolder(scratch.path() / "server"));
  UntrustedServer untrusted(scratch.path());
  vop::platform::http::setExtraCaFile(server.caFile().string());
  kvtest::ScopedEnv timeout("VOP_TEST_FETCH_TIMEOUT_MS", std::string("1500"));
  server.script({{"routes",
                  {{"/ok", {{"status", 200}, {"body", "{\"a\":1}"}}},
                   {"/none", {{"status", 204}}},
                   {"/401", {{"status", 401}, {"body", "no"}}},
                   {"/404", {{"status", 404}, {"body", "missing"}}},
                   {"/503", {{"status", 503}, {"body", "later"}}},
                   {"/silent", {{"status", 200}, {"delay", 6}, {"body", "late"}}}}}});
  const std::string base = server.base();
  const auto outcomes = fetchAll({{"200", base + "/ok"},
                                  {"204", base + "/none"},
                                  {"401", base + "/401"},
                                  {"404", base + "/404"},
                                  {"503", base + "/503"},
                                  {"silent", base + "/silent"},
                                  {"invalid host", "https://nowhere.invalid/"},
                                  {"closed port", "https://127.0.0.1:" + std::to_string(vopservicetest::refusedPort())},
                                  {"untrusted", "https://127.0.0.1:" + std::to_string(untrusted.port()) + "/"},
                                  {"plain http", "http://127.0.0.1:" + std::to_string(server.port()) + "/ok"}});
  using E = Fetcher::FetcherError;
  const std::map<std::string, Kind> expected = {{"200", std::nullopt},
                                                {"204", std::nullopt},
                                                {"401", E::badHTTPRequest400Range},
                                                {"404", E::badHTTPRequest400Range},
                                                {"503", E::serverError500Range},
                                                {"silent", E::serverUnreachable},
                                                {"invalid host", E::serverUnreachable},
                                                {"closed port", E::serverUnreachable},
                                                {"untrusted", E::securityIssue},
                                                {"plain http", E::securityIssue}};
  ASSERT_EQ(outcomes.size(), expected.size());
  for (const auto& [name, kind] : expected) {
    const Outcome& outcome = outcomes.at(name);
    EXPECT_EQ(outcome.kind, kind) << name << " " << (outcome.kind ? Fetcher::name(*outcome.kind) : "none");
    EXPECT_TRUE(outcome.onMainThread) << name;
  }
  EXPECT_EQ(outcomes.at("200").body, "{\"a\":1}");
  EXPECT_EQ(outcomes.at("204").body, "");  // an empty body is still a body
  EXPECT_EQ(outcomes.at("404").body, "missing");
  EXPECT_EQ(outcomes.at("404").status, 404);
  vop::platform::http::setExtraCaFile({});

  // An address that is no address: at once, on the calling thread.
  bool called = false;
  Fetcher::shared().request("https://exa mple.com/", "GET", std::nullopt, {},
                            [&](const auto& data, const auto& response, const auto& error) {
                              called = true;
                              EXPECT_FALSE(data);
                              EXPECT_FALSE(response);
                              EXPECT_EQ(error, E::invalidURL);
                            });
  EXPECT_TRUE(called);
}

// Every transfer of the application refuses a host under ".invalid" before any name lookup, also
// when a redirect leads there: through a proxy (which would take the name without a lookup of
// ours) nothing reaches the proxy, while any other name does.
TEST(SigninFetcher, HostsUnderInvalidFailBeforeAnyLookupOrConnection) {
  kvtest::ScratchFolder scratch;
  vopservicetest::LocalHttpsServer server(madeFolder(scratch.path() / "server"));
  vop::platform::http::setExtraCaFile(server.caFile().string());
  server.script(
      {{"routes", {{"/hop", {{"status", 302}, {"headers", {{"Location", "https://sign.example.invalid/x"}}}}}}}});
  kvtest::RecordingProxy proxy;
  kvtest::ScopedEnv https("https_proxy", proxy.address());
  kvtest::ScopedEnv httpsUpper("HTTPS_PROXY", proxy.address());
  kvtest::ScopedEnv noProxy("no_proxy", std::string("127.0.0.1"));
  kvtest::ScopedEnv noProxyUpper("NO_PROXY", std::string("127.0.0.1"));
  using vop::platform::http::TransportError;
  struct Case {
    std::string url;
    std::string method;
    bool reachesProxy;
  };
  const Case cases[] = {
      {"https://imaging.example.invalid/api/v1/oauth2/auth?lang=en", "GET", false},
      {"https://imaging.example.invalid/api/v1/oauth2/token", "POST", false},
      {"https://AUTH.Example.INVALID./revoke", "POST", false},
      {"https://invalid/", "GET", false},
      {"https://user:pw@news.invalid:8443/a?b=c", "GET", false},
      {server.base() + "/hop", "GET", false},
      {"https://invalid.example.test/", "GET", true},
      {"https://example.notinvalid/", "GET", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::size_t before = proxy.lines().size();
    vop::platform::http::Request request;
    request.url = c.url;
    request.method = c.method;
    if (c.method == "POST") request.body = "{}";
    request.timeout = std::chrono::milliseconds(5000);
    const vop::platform::http::Result result = vop::platform::http::perform(request);
    EXPECT_NE(result.error, TransportError::None);
    if (!c.reachesProxy) {
      EXPECT_EQ(result.error, TransportError::CannotFindHost) << result.errorText;
    }
    EXPECT_EQ(proxy.lines().size() - before, c.reachesProxy ? 1u : 0u);
  }
  for (const std::string& line : proxy.lines()) EXPECT_EQ(line.rfind("CONNECT ", 0), 0u) << line;
  // The redirect was answered by the server before its target was refused.
  EXPECT_EQ(server.requests().size(), 1u);
  vop::platform::http::setExtraCaFile({});
}

TEST(SigninTELKOApi, AnswerRules) {
  using E = signin::TELKOApiError;
  using F = Fetcher::FetcherError;
  const auto response = [](long status) { return vop::platform::http::Response{status, {}, "", std::nullopt}; };
  struct Case {
    std::optional<std::string> data;
    std::optional<vop::platform::http::Response> response;
    Kind kind;
    bool revocation;
    json dictionary;
    E error;
  };
  const Case cases[] = {
      {R"({"a":1})", response(200), std::nullopt, false, {{"a", 1}}, E::noError},
      {"[1,2]", response(200), std::nullopt, false, json::object(), E::noError},
      {"<html>", response(200), std::nullopt, false, json::object(), E::jsonParse},
      {"", response(401), F::badHTTPRequest400Range, false, json::object(), E::http401},
      {"", response(401), F::badHTTPRequest400Range, true, json::object(), E::noError},
      {"", response(503), F::serverError500Range, true, json::object(), E::http503},
      {"", response(400), F::badHTTPRequest400Range, false, json::object(), E::http},  // mended: a completion
      {std::nullopt, std::nullopt, F::noIternet, true, json::object(), E::http},
  };
  for (const Case& c : cases) {
    int calls = 0;
    signin::TELKOApi::handleAnswer(c.data, c.response, c.kind, c.revocation, [&](const json& dictionary, E error) {
      ++calls;
      EXPECT_EQ(dictionary, c.dictionary);
      EXPECT_EQ(error, c.error) << signin::errorName(error);
    });
    EXPECT_EQ(calls, 1);
  }
  EXPECT_EQ(signin::TELKOApi::getErrMsg(100101), "T-ELKOとの通信時ネットワークラー");
  EXPECT_FALSE(signin::TELKOApi::getErrMsg(100005));
  EXPECT_FALSE(signin::TELKOApi::getErrMsg(0));
}

TEST(SigninTELKOApi, TheSignInAddressCarriesItsItemsInOrder) {
  const auto url =
      signin::TELKOApi::loginUrl("https://svc.test", "https://svc.test", "zh-Hans", "JP", "my mac&co", "DEV-ID");
  EXPECT_EQ(url,
            "https://svc.test/api/v1/oauth2/auth?lang=zh-hans&country=JP&redirect_url=https://svc.test/external/"
            "login_process.html&device_id=DEV-ID&device_name=my%20mac%26co&device_type=pc&app_type=vopplugin");
  const auto fallback = signin::TELKOApi::loginUrl("https://svc.test", "https://b.test", "zh-Hant", "", "", "D");
  EXPECT_EQ(fallback,
            "https://svc.test/api/v1/oauth2/auth?lang=zh-Hant&country=US&redirect_url=https://b.test/"
            "external/login_process.html&device_id=D&device_name=unknown&device_type=pc&app_type=vopplugin");
  EXPECT_FALSE(signin::TELKOApi::loginUrl("not an address", "https://b.test", "en", "US", "n", "D"));
  int calls = 0;
  signin::TELKOApi::shared().fetchTokens("", [&](const json&, signin::TELKOApiError error) {
    ++calls;
    EXPECT_EQ(error, signin::TELKOApiError::authCode);
  });
  EXPECT_EQ(calls, 1);
}

TEST(SigninUrl, QueryItemsAndEncodings) {
  EXPECT_EQ(signin::queryItemsAdded("https://h.test/p", {{"a", std::string("1")}, {"b", std::nullopt}}),
            "https://h.test/p?a=1&b");
  EXPECT_EQ(signin::queryItemsAdded("https://h.test/p?a=0", {{"a", std::string("x y+z&=")}}),
            "https://h.test/p?a=0&a=x%20y%2Bz%26%3D");
  EXPECT_FALSE(signin::queryItemsAdded("::not", {{"a", std::string("1")}}));
  EXPECT_EQ(signin::hostCharactersEncoded("https://h.test:8443/a b/é"), "https:%2F%2Fh.test:8443%2Fa%20b%2F%C3%A9");
  // Form values: ordinary values as they are, '&', '=', '+' and blanks escaped.
  EXPECT_EQ(signin::formBody({{"code", "a&b=c+d e"}, {"redirect_uri", "https://h.test/x.html"}, {"v", "aZ0-._~"}}),
            "code=a%26b%3Dc%2Bd%20e&redirect_uri=https://h.test/x.html&v=aZ0-._~");
  const auto items = signin::queryItems("https://h/x?code=1&code=2&code&state=s%20t");
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 4u);
  EXPECT_EQ((*items)[1].value, "2");
  EXPECT_FALSE((*items)[2].value);
  EXPECT_EQ((*items)[3].value, "s t");
}

TEST(SigninPage, ThePatternsOfAFinishedPage) {
  struct Case {
    const char* url;
    bool matched;
    const char* code;
    long error;
  };
  const Case cases[] = {
      {"https://h/external/login_process.html?auth_code=ABC&lang=en", true, "ABC", -1},
      {"https://h/external/login_process.html?lang=en&auth_code=ABC", false, "", -1},
      {"https://h/x?code=100101", true, "", 100101},
      {"https://h/x?code=10010", false, "", -1},
      {"https://h/x?code=1001011", false, "", -1},
      {"https://h/x?code=100101&x=1", false, "", -1},
      {"https://h/x?auth_code=A?auth_code=B", true, "AB", -1},  // every "?auth_code=" removed
  };
  for (const Case& c : cases) {
    const signin::PageOutcome outcome = signin::pageOutcome(c.url);
    EXPECT_EQ(outcome.matched, c.matched) << c.url;
    EXPECT_EQ(outcome.authCode, c.code) << c.url;
    EXPECT_EQ(outcome.errorCode, c.error) << c.url;
  }
  EXPECT_TRUE(signin::getMatches("abc", "(").empty());
  EXPECT_EQ(signin::getMatches("a1b22", "([a-z])([0-9]+)"),
            (std::vector<std::string>{"a1", "a", "1", "b22", "b", "22"}));
  EXPECT_TRUE(signin::isOnHostOf("https://H.test:443/x?auth_code=1", {"https://other.test", "https://h.test"}));
  EXPECT_FALSE(signin::isOnHostOf("https://h.test:8443/x", {"https://h.test"}));
  EXPECT_FALSE(signin::isOnHostOf("http://h.test/x", {"https://h.test"}));
}

TEST(SigninRegional, PkceValues) {
  // RFC 7636, appendix B.
  EXPECT_EQ(signin::AuthCorvelUtil::codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.~";
  signin::AuthCorvelUtil util(std::string("QA_AUTH"));
  std::set<std::string> challenges;
  std::optional<std::string> state;
  for (int i = 0; i < 50; ++i) {
    const std::string url = util.generateSignInUrl();
    ASSERT_FALSE(url.empty());
    const std::string& verifier = util.codeVerifier();
    EXPECT_GE(verifier.size(), 43u);
    EXPECT_LE(verifier.size(), 128u);
    EXPECT_EQ(verifier.find_first_not_of(alphabet), std::string::npos);
    challenges.insert(signin::AuthCorvelUtil::codeChallenge(verifier));
    if (state) {
      EXPECT_EQ(util.state(), state);
    }
    state = util.state();
    EXPECT_EQ(state->size(), 16u);
  }
  EXPECT_EQ(challenges.size(), 50u);
  for (const std::string& challenge : challenges) {
    EXPECT_EQ(challenge.size(), 43u);
    EXPECT_EQ(challenge.find_first_of("+/="), std::string::npos);
  }
  // Every character of the alphabet turns up, none more than chance allows (66 × 3000 draws).
  const std::string many = signin::AuthCorvelUtil::generateRandomString(66 * 3000);
  std::map<char, int> counts;
  for (char c : many) ++counts[c];
  EXPECT_EQ(counts.size(), 66u);
  for (const auto& [c, count] : counts) {
    EXPECT_GT(count, 2600) << c;
    EXPECT_LT(count, 3400) << c;
  }
  // The environment: "QA_AUTH" exactly.
  for (const std::optional<std::string>& host :
       {std::optional<std::string>("qa_auth"), std::optional<std::string>("QA_AUTH\n"), std::optional<std::string>(""),
        std::optional<std::string>()}) {
    EXPECT_NE(signin::AuthCorvelUtil(host).authBaseUri(), util.authBaseUri());
  }
}

TEST(SigninRegional, TokenRepliesAndExpiryTimes) {
  using E = signin::TELKOApiError;
  const std::int64_t t = 1700000000000;
  struct Case {
    std::optional<std::string> data;
    Kind kind;
    std::optional<json> tokens;
    E error;
  };
  const Case cases[] = {
      {R"({"access_token":"a","refresh_token":"r","expires_in":10,"refresh_token_expires_in":20,"x":1})", std::nullopt,
       json{{"access_token", "a"},
            {"refresh_token", "r"},
            {"access_token_ttl", t + 10000},
            {"refresh_token_ttl", t + 20000}},
       E::noError},
      {R"({"access_token":"a","expires_in":"10"})", std::nullopt,
       json{{"access_token", "a"}, {"refresh_token", ""}, {"access_token_ttl", t}, {"refresh_token_ttl", t}},
       E::noError},
      {R"({"access_token":"a","expires_in":9223372036854775807,"refresh_token_expires_in":1.5})", std::nullopt,
       json{{"access_token", "a"}, {"refresh_token", ""}, {"access_token_ttl", INT64_MAX}, {"refresh_token_ttl", t}},
       E::noError},
      {R"({"refresh_token":"r"})", std::nullopt, std::nullopt, E::jsonParse},  // mended: no access token
      {"[]", std::nullopt, std::nullopt, E::jsonParse},
      {"\"text\"", std::nullopt, std::nullopt, E::jsonParse},
      {"<html>", std::nullopt, std::nullopt, E::jsonParse},
      {"{}", Fetcher::FetcherError::serverError500Range, std::nullopt, E::http},
  };
  for (const Case& c : cases) {
    int calls = 0;
    signin::AuthCorvelUtil::handleTokenReply(c.data, c.kind, t, [&](const std::optional<json>& tokens, E error) {
      ++calls;
      EXPECT_EQ(tokens, c.tokens) << c.data.value_or("");
      EXPECT_EQ(error, c.error) << c.data.value_or("");
    });
    EXPECT_EQ(calls, 1);
  }
  EXPECT_EQ(signin::AuthCorvelUtil::expiryTime(-9223372036854775807LL, t), INT64_MIN);
  EXPECT_EQ(signin::AuthCorvelUtil::expiryTime(9223372036854775, 0), 9223372036854775000);
  EXPECT_EQ(signin::AuthCorvelUtil::expiryTime(9223372036854775, 808), INT64_MAX);
}

// ---- user defaults ----

class SigninDefaults : public ::testing::Test {
 protected:
  kvtest::ScratchFolder scratch;
  const fs::path file = scratch.path() / "home" / "Library" / "Preferences" / "test.plist";
};

TEST_F(SigninDefaults, FreshValuesTypesAndTwoRuns) {
  {
    vop::platform::UserDefaults store(file.string());
    signin::Defaults defaults(store);
    EXPECT_TRUE(defaults.settingsResident());
    EXPECT_TRUE(defaults.isInitLogin());
    EXPECT_FALSE(defaults.huxHasUpdating());
    EXPECT_FALSE(defaults.appHasUpdating());
    EXPECT_EQ(defaults.userId(), "");
    EXPECT_EQ(defaults.mainWindowOpen(), 0);
    const std::string id = defaults.getDeviceID();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF-"), std::string::npos);
    EXPECT_EQ(defaults.getDeviceID(), id);
    defaults.setUserId("u-1");
    defaults.setIsInitLogin(false);
    defaults.setMainWindowOpen(3);
    store.setString("DefaultsKey_settings_resident", "yes");  // another type: the default applies
    EXPECT_TRUE(defaults.settingsResident());
    store.synchronize();
  }
  vop::platform::UserDefaults again(file.string());
  signin::Defaults defaults(again);
  EXPECT_EQ(defaults.userId(), "u-1");
  EXPECT_FALSE(defaults.isInitLogin());
  EXPECT_EQ(defaults.mainWindowOpen(), 3);
  const kvtest::RunResult read =
      kvtest::runProgram({VOP_PYTHON3, "-c",
                          "import plistlib, sys; d = plistlib.load(open(sys.argv[1], 'rb')); "
                          "print(sorted((k, type(v).__name__) for k, v in d.items()))",
                          file.string()});
  EXPECT_EQ(
      read.out,
      "[('DefaultsKey_deviceId', 'str'), ('DefaultsKey_is_init_login', 'bool'), ('DefaultsKey_settings_resident', "
      "'str'), ('DefaultsKey_userId', 'str'), ('LoggingKey_Window_Open', 'int')]\n");
}

TEST_F(SigninDefaults, ACorruptFileReadsAsEmptyAndIsKeptAside) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "<plist><dict><key>broken";
  vop::platform::UserDefaults store(file.string());
  EXPECT_FALSE(store.contains("broken"));
  store.setBool("b", true);
  ASSERT_TRUE(store.synchronize());
  EXPECT_EQ(kvtest::readFile(file.string() + ".corrupt"), "<plist><dict><key>broken");
  EXPECT_EQ(vop::platform::UserDefaults(file.string()).boolean("b"), true);
  // A binary list written by Python reads.
  kvtest::runProgram({VOP_PYTHON3, "-c",
                      "import plistlib, sys; plistlib.dump({'n': 5, 's': 'x', 't': True}, open(sys.argv[1], 'wb'), "
                      "fmt=plistlib.FMT_BINARY)",
                      file.string()});
  vop::platform::UserDefaults binary(file.string());
  EXPECT_EQ(binary.integer("n"), 5);
  EXPECT_EQ(binary.string("s"), "x");
  EXPECT_EQ(binary.boolean("t"), true);
  EXPECT_FALSE(binary.string("n"));
}

TEST_F(SigninDefaults, OptinAndVersionComparisons) {
  vop::platform::UserDefaults store(file.string());
  signin::Defaults defaults(store);
  const json allFalse = {{"optin_service_improvement_develop", false},
                         {"optin_service_improvement_customize", false},
                         {"optin_notification_delivery", false}};
  EXPECT_EQ(signin::Defaults::optinFrom(""), allFalse);
  EXPECT_EQ(signin::Defaults::optinFrom("[]"), allFalse);
  EXPECT_EQ(signin::Defaults::optinFrom("not json"), allFalse);
  EXPECT_EQ(signin::Defaults::optinFrom(R"({"optin_notification_delivery":true})"),
            (json{{"optin_notification_delivery", true}}));
  EXPECT_FALSE(defaults.gdprLastOptinHasTrue());
  EXPECT_TRUE(defaults.compareOptin(json::object()));
  defaults.setGdprLastOptin(R"({"optin_notification_delivery":true})");
  EXPECT_TRUE(defaults.gdprLastOptinHasTrue());
  EXPECT_TRUE(defaults.gdprLastOptinNotificationDelivery());
  EXPECT_FALSE(defaults.gdprLastOptinServiceImprovementDevelop());
  defaults.setGdprLastOptin(R"({"optin_service_improvement_develop":true})");
  EXPECT_FALSE(defaults.compareOptin(json::object()));
  EXPECT_TRUE(defaults.compareOptin({{"optin_service_improvement_develop", true}}));

  EXPECT_FALSE(defaults.isSameShortVerAppString("2.1"));  // nothing stored
  defaults.setLastPpAgreedAppVer("2.1");
  EXPECT_TRUE(defaults.isSameShortVerAppString("2.1"));
  defaults.setLastPpAgreedAppVer("2.10");
  EXPECT_FALSE(defaults.isSameShortVerAppString("2.1"));
  EXPECT_FALSE(defaults.isHuxNeedUpdateLocal());  // not installed, nothing recorded

  // An installed desktop application with our version key.
  const fs::path entries = scratch.path() / "home" / ".local" / "share" / "applications";
  fs::create_directories(entries);
  std::ofstream(entries / (signin::desktopSuiteBundleIdentifier() + ".desktop"))
      << "[Desktop Entry]\nType=Application\nName=Suite\nExec=suite\nX-Vop-Version=3.2\n";
  kvtest::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(signin::AppOpener::shortVersionString(signin::desktopSuiteBundleIdentifier()), "3.2");
  EXPECT_EQ(signin::AppOpener::shortVersionString("com.nobody.None"), "Unknown");
  defaults.setHuxLastVer("3.2");
  defaults.setHuxHasUpdating(true);
  EXPECT_TRUE(defaults.isHuxNeedUpdateLocal());
  defaults.setHuxLastVer("3.1");
  EXPECT_FALSE(defaults.isHuxNeedUpdateLocal());
}

// The program of an entry's Exec key as a desktop session reads it: the value's escapes first,
// then the first argument's quoting, then "%%" as a percent sign.
std::string execProgram(const std::string& entry) {
  const std::size_t at = entry.find("\nExec=");
  if (at == std::string::npos) return "(no Exec)";
  const std::string raw = entry.substr(at + 6, entry.find('\n', at + 6) - at - 6);
  std::string value;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      const char next = raw[++i];
      value += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    } else {
      value += raw[i];
    }
  }
  if (value.empty() || value[0] != '"') return "(not quoted)";
  std::string program;
  std::size_t i = 1;
  for (; i < value.size() && value[i] != '"'; ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      program += value[++i];
    } else if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%') {
      program += value[++i];
    } else {
      program += value[i];
    }
  }
  return i < value.size() ? program : "(unclosed quote)";
}

TEST_F(SigninDefaults, TheLoginItemEntryIsAValidDesktopEntryForAnyPath) {
  kvtest::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  const fs::path entry = scratch.path() / "home" / ".config" / "autostart" / "com.arvo.VopExternalTool.desktop";
  const struct {
    std::string folder;
    bool named;  // a desktop entry can name the path
  } rows[] = {
      {"My \"Apps\" $x", true},
      {"100% sure", true},
      {R"(back\slash)", true},
      {R"(a\\b\"c)", true},
      {"`tick` 'single'", true},
      {"%f %U %%", true},
      {"semi;colon & pipe|<>~*?#()", true},
      {"Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAC", true},  // UTF-8 beyond ASCII
      {"tab\there", false},
      {"Latin-1 caf\xE9", false},         // not UTF-8
      {"lone \x80 continuation", false},  // not UTF-8
      {"overlong \xC0\xAF", false},       // not UTF-8
      {"surrogate \xED\xA0\x80", false},  // not UTF-8
      {"cut short \xE2\x82", false},      // not UTF-8
  };
  for (const auto& row : rows) {
    const std::string& folder = row.folder;
    SCOPED_TRACE(folder);
    const fs::path bundle = scratch.path() / folder / "VopExternalTool.app";
    ASSERT_EQ(vop::platform::addLoginItem(bundle.string(), "com.arvo.VopExternalTool", "VopExternalTool"), row.named);
    if (!row.named) {
      EXPECT_FALSE(fs::exists(entry));  // nothing written
      continue;
    }
    ASSERT_TRUE(fs::exists(entry));
    const kvtest::RunResult valid = kvtest::runProgram({"desktop-file-validate", entry.string()});
    EXPECT_EQ(valid.exitCode, 0) << valid.out;
    EXPECT_EQ(valid.out, "");
    const std::string text = kvtest::readFile(entry);
    EXPECT_EQ(execProgram(text), (bundle / "Contents" / "MacOS" / "VopExternalTool").string()) << text;
    EXPECT_NE(text.find(vop::platform::kLoginItemFlag), std::string::npos);
    EXPECT_TRUE(vop::platform::removeLoginItem("com.arvo.VopExternalTool"));
    EXPECT_FALSE(fs::exists(entry));
  }
  // The resident setting posts its notification.
  vop::platform::UserDefaults store(file.string());
  signin::Defaults defaults(store);
  std::vector<std::optional<bool>> posted;
  const auto token = vop::platform::NotificationCenter::defaultCenter().addObserver(
      signin::kResidentChanged,
      [&](const std::string&, const vop::platform::NotificationObject& object) { posted.push_back(object); });
  defaults.setSettingsResident(false);
  defaults.setSettingsResident(true);
  vop::platform::NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_EQ(posted, (std::vector<std::optional<bool>>{false, true}));
  EXPECT_TRUE(defaults.settingsResident());
}

}  // namespace

namespace {

TEST(SigninAgreement, AcceptanceStoresTheCountryAndTheAgreementVersion) {
  kvtest::ScratchFolder scratch;
  kvtest::ScopedEnv lcAll("LC_ALL", std::nullopt), lang("LANG", std::string("C"));
  vop::platform::UserDefaults::resetStandard();
  signin::AppDelegate().onAcceptClicked();
  signin::Defaults defaults;
  EXPECT_EQ(defaults.lastEulaCountry(), "US");  // the C locale has no country
  EXPECT_EQ(defaults.eulaVersion(), "1");
  EXPECT_TRUE(fs::exists(defaults.store().path()));
  vop::platform::UserDefaults::resetStandard();
}

}  // namespace
