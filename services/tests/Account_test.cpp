// The account side of the service object against the local HTTPS server: which requests an
// account check makes for each state of the token store, what it records, and sign-out.
#include "ServicesTestSupport.h"
#include "zenoth/module/ServiceHandler.h"
#include "zenoth/module/TokenFiles.h"

namespace {

using namespace zenoth::module;
using nlohmann::json;
using Words = std::vector<std::string>;

// The fixed present that the handler's clock returns. The token store counts in milliseconds, so
// expiries are written as kNowMs plus a distance and do not depend on when the test runs.
constexpr std::int64_t kNow = 1800000000;  // seconds
constexpr std::uint64_t kNowMs = static_cast<std::uint64_t>(kNow) * 1000;
// kDay is the distance of a token with time left. kThirtySeconds is close enough to count as
// running out, though the moment has not passed yet: an access token is then refreshed, and a
// refresh token is no longer used.
constexpr std::uint64_t kDay = 86400000, kThirtySeconds = 30000;

// A string body is sent as it is, any other value as its JSON text. So answer(200, "{}") sends two
// bytes and not a quoted string, and answer(404, "") sends an empty body.
json answer(int status, const json& body) {
  return {{"status", status}, {"body", body.is_string() ? body.get<std::string>() : body.dump()}};
}

struct Stored {
  std::string access, refresh;
  std::uint64_t accessExpiry = 0, refreshExpiry = 0;
};

Stored readStore() {
  Stored s;
  getRegistryParam(s.access, s.accessExpiry, s.refresh, s.refreshExpiry);
  return s;
}

// Shared ground of the account tests: a handler with a fixed clock, helpers for the token store,
// and a search of the log. A test usually starts the server, scripts its routes, fills the store
// and only then runs the check, because the check reads the store and sends its requests at once.
class AccountTest : public vopservicetest::ServicesTest {
 public:
  void SetUp() override {
    ServicesTest::SetUp();
    // The handler is constructed with the fixture, before SetUp runs, so the clock is replaced
    // here, ahead of the first check.
    handler_.setClock([] { return kNow; });
  }
  void store(const std::string& access, std::uint64_t accessExpiry, const std::string& refresh,
             std::uint64_t refreshExpiry) {
    setRegistryParam(access, accessExpiry, refresh, refreshExpiry);
  }
  // No log line holds a token of the store or of a reply.
  void expectNoTokenInLog(const std::vector<std::string>& tokens) {
    // The log is taken at the moment of the call, so this belongs after the last step that could
    // write a line.
    const std::string log = vopservicetest::allLog();
    for (const std::string& token : tokens) EXPECT_EQ(log.find(token), std::string::npos) << token << "\n" << log;
  }
  ServiceHandler handler_;
};

// With a day left on the access token the check skips the refresh: the one request is the GET that
// carries the stored token.
TEST_F(AccountTest, ValidTokensGiveOneUserInformationRequest) {
  auto& server = startServer();
  server.script(
      {{"routes",
        {{"GET /imaging/PROD/api/v1/user/me", answer(200, {{"email", "user@example.com"}, {"user_id", "u-1"}})}}}});
  store("acc-1.a", kNowMs + kDay, "ref-1.r", kNowMs + 2 * kDay);
  handler_.CheckServiceInfo();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer acc-1.a");
  EXPECT_EQ(handler_.getEmail(), "user@example.com");
  EXPECT_EQ(handler_.getUserId(), "u-1");
  EXPECT_EQ(handler_.getUserInfoStatus(), "200");
  EXPECT_EQ(handler_.getMemEnvInfo(), "PROD");
  // The value follows the status of the last user information reply: false here after a 200, true
  // after the 401 in a test further down.
  EXPECT_FALSE(handler_.isNetworkEnabled());
  EXPECT_FALSE(stubRan());
  expectNoTokenInLog({"acc-1.a", "ref-1.r"});
}

// The access token has 30 seconds left and the refresh token a day, so the check first posts the
// refresh token, stores the reply, and then asks for the user information with the new access
// token.
TEST_F(AccountTest, ExpiringAccessTokenIsRefreshedStoredAndUsed) {
  auto& server = startServer();
  server.script(
      {{"routes",
        {{"POST /imaging/PROD/api/v1/oauth2/token", answer(200, {{"access_token", "new-acc.9"},
                                                                 {"access_token_ttl", kNowMs + kDay},
                                                                 {"refresh_token", "new-ref.9"},
                                                                 {"refresh_token_ttl", kNowMs + 9 * kDay + 0.75}})},
         {"GET /imaging/PROD/api/v1/user/me", answer(200, {{"email", "a@b.c"}, {"user_id", "u-2"}})}}}});
  store("old-acc", kNowMs + kThirtySeconds, "old-ref", kNowMs + kDay);
  handler_.CheckServiceInfo();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // The body is compared as exact text, including the blanks after colons and commas. The expiry
  // sent is the one stored with the old refresh token, written as a bare integer.
  EXPECT_EQ(requests[0].body, "{\"refresh_token\": \"old-ref\", \"app_type\": \"vopplugin\", \"refresh_token_ttl\": " +
                                  std::to_string(kNowMs + kDay) + "}");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer new-acc.9");
  const Stored s = readStore();
  EXPECT_EQ(s.access, "new-acc.9");
  EXPECT_EQ(s.refresh, "new-ref.9");
  EXPECT_EQ(s.accessExpiry, kNowMs + kDay);
  // The reply gave this expiry with a fraction of 0.75 ms; the store holds whole milliseconds, and
  // the fraction is dropped, not rounded up.
  EXPECT_EQ(s.refreshExpiry, kNowMs + 9 * kDay);
  EXPECT_EQ(handler_.getEmail(), "a@b.c");
  EXPECT_EQ(handler_.getUserTokenStatus(), "200");
  expectNoTokenInLog({"old-acc", "old-ref", "new-acc.9", "new-ref.9"});
}

// Each row spoils one thing about the stored tokens. The check must then stop before any request,
// leave the e-mail empty and not start the sign-out program.
TEST_F(AccountTest, UnusableTokensMakeNoRequest) {
  auto& server = startServer();
  struct Case {
    const char* what;
    std::string access, refresh;
    std::uint64_t accessExpiry, refreshExpiry;
  };
  // The first row has a good access token, yet a refresh token near its end is enough to stop the
  // check. In the last row the access token is running out, so the refresh token with the slash
  // would have to be sent.
  const Case cases[] = {
      {"refresh expiring in 30 s", "a", "r", kNowMs + kDay, kNowMs + kThirtySeconds},
      {"access expiry 0", "a", "r", 0, kNowMs + kDay},
      {"refresh expiry 0", "a", "r", kNowMs + kDay, 0},
      {"no access token", "", "r", kNowMs + kDay, kNowMs + kDay},
      {"token outside the pattern", "a b", "r", kNowMs + kDay, kNowMs + kDay},
      {"refresh outside the pattern", "a", "r/x", kNowMs + kThirtySeconds, kNowMs + kDay},
  };
  for (const Case& c : cases) {
    store(c.access, c.accessExpiry, c.refresh, c.refreshExpiry);
    handler_.CheckServiceInfo();
    EXPECT_TRUE(server.requests().empty()) << c.what;
    EXPECT_EQ(handler_.getEmail(), "") << c.what;
    EXPECT_FALSE(stubRan()) << c.what;
  }
}

// Separates replies that end the session from those that do not. A body with content that is no
// JSON, or lacks a user_id or a textual e-mail, signs out; an empty object, an empty 404, a closed
// connection or an oversized body leaves the tokens in place.
TEST_F(AccountTest, UserInformationRepliesAndTheirOutcomes) {
  auto& server = startServer();
  struct Case {
    const char* what;
    json reply;
    std::string email;
    bool signsOut;
  };
  // 28 letters and the 12 characters of "@example.com" make 40. The shown form keeps the first 29,
  // which end in "@", and adds "..".
  const std::string forty = std::string(28, 'e') + "@example.com";
  // 27 ASCII bytes, then two-byte characters: the cut at 29 bytes would split one.
  const std::string accented = std::string(27, 'x') + "\xc3\xa9\xc3\xa9\xc3\xa9@example.com";
  const Case cases[] = {
      {"40-character e-mail", answer(200, {{"email", forty}, {"user_id", "u"}}), forty.substr(0, 29) + "..", false},
      {"cut inside UTF-8", answer(200, {{"email", accented}, {"user_id", "u"}}), accented.substr(0, 29) + "..", false},
      {"empty object", answer(200, "{}"), "", false},
      {"404 without body", answer(404, ""), "", false},
      {"no user_id", answer(200, {{"email", "private@y.z"}, {"id", "private-id"}, {"access_token", "leaked-1"}}), "",
       true},
      {"e-mail no string", answer(200, {{"email", 5}, {"user_id", "u"}}), "", true},
      {"no JSON", answer(200, "<html>gateway</html>"), "", true},
      {"closed connection", {{"close", true}}, "", false},
      {"300 MB reply", {{"status", 200}, {"body_bytes", 300 * 1024 * 1024}}, "", false},
  };
  for (const Case& c : cases) {
    server.script({{"routes", {{"GET /imaging/PROD/api/v1/user/me", c.reply}}}});
    // Filled again for each row, because a row that signs out empties the store.
    store("acc", kNowMs + kDay, "ref", kNowMs + kDay);
    // Drops the e-mail of the row before; otherwise a row that expects an empty one could meet the
    // old value.
    handler_.clearServiceInfo();
    handler_.CheckServiceInfo();
    EXPECT_EQ(handler_.getEmail(), c.email) << c.what;
    EXPECT_EQ(stubRan(), c.signsOut) << c.what;
    const Stored s = readStore();
    if (c.signsOut) {
      EXPECT_EQ(stubArguments(), Words{"--signout"}) << c.what;
      EXPECT_EQ(s.access, "") << c.what;
      EXPECT_EQ(s.refreshExpiry, 0u) << c.what;
    } else {
      EXPECT_EQ(s.access, "acc") << c.what;
    }
  }
  // The 40-character case ends in "..": 31 characters.
  EXPECT_EQ((forty.substr(0, 29) + "..").size(), 31u);
  // A failed reply is logged by its status and size only: nothing of the user's reaches the log.
  const std::string sentBody =
      answer(200, {{"email", "private@y.z"}, {"id", "private-id"}, {"access_token", "leaked-1"}})
          .at("body")
          .get<std::string>();
  // The expected count comes from the same answer() call that built the reply, so it follows any
  // change to that text.
  EXPECT_NE(vopservicetest::allLog().find("WARN ACCOUNT get user info failed. status: 200, response: " +
                                          std::to_string(sentBody.size()) + " bytes"),
            std::string::npos)
      << vopservicetest::allLog();
  expectNoTokenInLog({"leaked-1", "private@y.z", "private-id"});
}

// A 401 is recorded as the status and turns isNetworkEnabled on; clearing the service information
// turns it off again without another request.
TEST_F(AccountTest, StatusesDecideIsNetworkEnabled) {
  auto& server = startServer();
  server.script({{"routes", {{"GET /imaging/PROD/api/v1/user/me", answer(401, "")}}}});
  store("acc", kNowMs + kDay, "ref", kNowMs + kDay);
  handler_.CheckServiceInfo();
  EXPECT_EQ(handler_.getUserInfoStatus(), "401");
  EXPECT_TRUE(handler_.isNetworkEnabled());
  handler_.clearServiceInfo();
  EXPECT_FALSE(handler_.isNetworkEnabled());
}

// The reply lacks refresh_token_ttl, so none of it may be stored. The old tokens go as well, and
// the sign-out program is started.
TEST_F(AccountTest, RefreshWithoutExpiryInTheReplySignsOutAndKeepsTheStoreEmpty) {
  auto& server = startServer();
  server.script({{"routes",
                  {{"POST /imaging/PROD/api/v1/oauth2/token",
                    answer(200, {{"access_token", "n-a"}, {"access_token_ttl", 5}, {"refresh_token", "n-r"}})}}}});
  store("old-acc", kNowMs + kThirtySeconds, "old-ref", kNowMs + kDay);
  handler_.CheckServiceInfo();
  // No user information request follows with the expired access token.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(stubArguments(), Words{"--signout"});
  // Reading the arguments above used up the recorded run, so a true value here would mean that the
  // program was started a second time.
  EXPECT_FALSE(stubRan());
  const Stored s = readStore();
  EXPECT_EQ(s.access, "");
  EXPECT_EQ(s.refresh, "");
  EXPECT_NE(vopservicetest::allLog().find("WARN ACCOUNT refresh token failed. response: "), std::string::npos);
  expectNoTokenInLog({"n-a", "n-r", "old-acc", "old-ref"});
}

// A refresh that gets no answer (the connection closed) leaves the store as it is, and the user
// information is still asked with the access token held.
TEST_F(AccountTest, RefreshWithoutAnswerIsFollowedByUserInformation) {
  auto& server = startServer();
  server.script({{"routes",
                  {{"POST /imaging/PROD/api/v1/oauth2/token", {{"close", true}}},
                   {"GET /imaging/PROD/api/v1/user/me", answer(200, {{"email", "x@y.z"}, {"user_id", "u-1"}})}}}});
  store("old-acc", kNowMs + kThirtySeconds, "old-ref", kNowMs + kDay);
  handler_.CheckServiceInfo();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[1].path, "/imaging/PROD/api/v1/user/me");
  // The old token still has 30 seconds left, so it can be used although its refresh failed.
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer old-acc");
  EXPECT_EQ(handler_.getEmail(), "x@y.z");
  EXPECT_EQ(readStore().access, "old-acc");
  EXPECT_FALSE(stubRan());
}

TEST_F(AccountTest, UnreachableServiceKeepsTheTokens) {
  // The port refuses connections, so neither a refresh nor a user information request gets an
  // answer. A failure of the network must not cost the user the session: tokens stay and nothing
  // is signed out.
  const int port = vopservicetest::refusedPort();
  // The settings given here replace the PROD imaging host, which is the host the other tests reach
  // on the local server.
  startServer({{"imaging_web_service", {{"PROD", "https://127.0.0.1:" + std::to_string(port) + "/imaging/PROD"}}}});
  store("acc", kNowMs + kThirtySeconds, "ref", kNowMs + kDay);
  handler_.CheckServiceInfo();
  EXPECT_FALSE(stubRan());
  EXPECT_EQ(readStore().access, "acc");
  EXPECT_FALSE(handler_.isNetworkEnabled());
}

TEST_F(AccountTest, AccountPageAndSignOut) {
  startServer();
  EXPECT_EQ(handler_.getAccountPageUrl(), server_->base() + "/account/app/account?cid=test-campaign");
  handler_.ClearStatus();
  EXPECT_EQ(stubArguments(), Words{"--signout"});
}

// Runs the account checks with a Chinese locale, which selects the regional client. The handler
// already exists when the variables change, so these tests rely on the region being looked at
// after its construction.
class RegionalAccountTest : public AccountTest {
 public:
  void SetUp() override {
    AccountTest::SetUp();
    lang_ = std::make_unique<kvtest::ScopedEnv>("LANG", "zh_CN.UTF-8");
    // LC_ALL takes precedence over LANG, and LANGUAGE can override it for messages, so both are
    // removed; a value from the developer's shell could otherwise decide the region.
    all_ = std::make_unique<kvtest::ScopedEnv>("LC_ALL", std::nullopt);
    languages_ = std::make_unique<kvtest::ScopedEnv>("LANGUAGE", std::nullopt);
  }
  static constexpr const char* kClient = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
  std::unique_ptr<kvtest::ScopedEnv> lang_, all_, languages_;
};

// The regional path has the same order, refresh and then account information, but sends a form
// body. The blank, slash and plus in the refresh token show that the body is encoded as Python's
// urlencode does it.
TEST_F(RegionalAccountTest, RefreshThenAccountInformationWithFormBodies) {
  auto& server = startServer();
  server.script({{"routes",
                  {{"POST /regional/token", answer(200, {{"token_type", "Bearer"},
                                                         {"access_token", "ra2"},
                                                         {"expires_in", 3600},
                                                         {"refresh_token", "rr2"},
                                                         {"refresh_token_expires_in", 86400}})},
                   {"GET /regional/account_info", answer(200, {{"signinid", "13812345678"}, {"sub", "s"}})}}}});
  store("ra1", kNowMs + kThirtySeconds, "rr 1/+", kNowMs + kDay);
  handler_.CheckServiceInfo();
  ASSERT_TRUE(handler_.hasRegionalClient());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/regional/token");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(requests[0].header("Authorization"));
  EXPECT_EQ(requests[0].body,
            vopservicetest::pythonUrlencode(
                {{"client_id", kClient}, {"grant_type", "refresh_token"}, {"refresh_token", "rr 1/+"}}));
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer ra2");
  // The e-mail slot takes the masked sign-in id: of 11 characters the first three and the last
  // four stay, with four asterisks between. getUserId keeps the id whole and does not use "sub".
  EXPECT_EQ(handler_.getEmail(), "138****5678");
  EXPECT_EQ(handler_.getUserId(), "13812345678");
  // The moment the client took as now is unknown to the test, so only the distance between the two
  // expiries is checked: 82800 seconds, or 82800000 ms.
  const Stored s = readStore();
  EXPECT_EQ(s.access, "ra2");
  EXPECT_EQ(s.refresh, "rr2");
  // The client's own clock: the expiries are whole seconds from now, in milliseconds.
  EXPECT_EQ(s.refreshExpiry - s.accessExpiry, (86400u - 3600u) * 1000u);
  EXPECT_FALSE(stubRan());
  expectNoTokenInLog({"ra1", "ra2", "rr2"});
}

// The token type must be spelled "Bearer". After a refusal the client revokes the old pair, not
// the one from the reply, and empties the store without starting the sign-out program.
TEST_F(RegionalAccountTest, LowerCaseBearerIsRefusedAndTheTokensAreRevoked) {
  auto& server = startServer();
  server.script({{"routes",
                  {{"POST /regional/token",
                    answer(200, {{"token_type", "bearer"}, {"access_token", "x-a"}, {"refresh_token", "x-r"}})},
                   {"POST /regional/revoke", answer(200, "{}")}}}});
  store("ra1", kNowMs + kThirtySeconds, "rr1", kNowMs + kDay);
  handler_.CheckServiceInfo();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/regional/revoke");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer ra1");
  EXPECT_EQ(requests[1].body, vopservicetest::pythonUrlencode(
                                  {{"client_id", kClient}, {"token", "rr1"}, {"token_type_hint", "refresh_token"}}));
  EXPECT_EQ(readStore().access, "");
  EXPECT_FALSE(stubRan());
  EXPECT_NE(vopservicetest::allLog().find("WARN ACCOUNT unable to update token: "), std::string::npos);
  EXPECT_NE(vopservicetest::allLog().find("WARN ACCOUNT refresh token failed."), std::string::npos);
  expectNoTokenInLog({"x-a", "x-r", "ra1", "rr1"});
}

TEST_F(RegionalAccountTest, MaskedIdKeepsUtf8WholeAndTheAccountPageEncodesIt) {
  auto& server = startServer();
  const std::string id = "\xe5\xbc\xa0\xe4\xb8\x89\xe6\x9d\x8e\xe5\x9b\x9b&x=\xe4\xba\x94";  // 张三李四&x=五
  server.script({{"routes",
                  {{"GET /regional/account_info", answer(200, {{"signinid", id}})},
                   {"POST /regional/revoke", answer(400, "{\"error\":\"invalid\"}")}}}});
  store("ra1", kNowMs + kDay, "rr1", kNowMs + kDay);
  handler_.CheckServiceInfo();
  // Masking counts characters, not bytes. The id has eight: the first and the last two stay, and
  // the five between them become four asterisks.
  EXPECT_EQ(handler_.getEmail(), "\xe5\xbc\xa0****=\xe4\xba\x94");
  // The "&" and "=" inside the id are sent as %26 and %3D; left bare, they would add a parameter
  // of their own to the address.
  EXPECT_EQ(handler_.getAccountPageUrl(), server.base() + "/regional/account_settings?client_id=" + kClient +
                                              "&login_hint=%E5%BC%A0%E4%B8%89%E6%9D%8E%E5%9B%9B%26x%3D%E4%BA%94");
  // A refused revoke keeps the tokens.
  handler_.ClearStatus();
  EXPECT_EQ(readStore().access, "ra1");
  // The e-mail held in memory is cleared even though the refused revoke left the tokens stored.
  EXPECT_EQ(handler_.getEmail(), "");
}

}  // namespace
