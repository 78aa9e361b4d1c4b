// The request helpers against the local HTTPS server: statuses, time-outs, refused connections,
// the reply limit, request addresses and form bodies, certificate checks, and hosts under ".invalid"
// that fail before any lookup.
#include <curl/curl.h>

#include <chrono>
#include <vector>

#include "RecordingProxy.h"
#include "ServicesTestSupport.h"
#include "zenoth/module/AuthCorvelUtil.h"
#include "zenoth/module/HttpRequest.h"
#include "zenoth/module/ServiceLimits.h"

namespace {

using namespace zenoth::module;
using nlohmann::json;
using vopservicetest::ServicesTest;

// Takes over the handle and frees it together with the text, so the caller must not use it
// afterwards. If libcurl gives no text the pointer stays null, and the result is an empty string.
std::string urlText(CURLU* url) {
  char* text = nullptr;
  curl_url_get(url, CURLUPART_URL, &text, 0);
  std::string out = text != nullptr ? text : "";
  curl_free(text);
  curl_url_cleanup(url);
  return out;
}

TEST_F(ServicesTest, StatusesRepliesAndHeaders) {
  auto& server = startServer();
  server.script(
      {{"routes",
        {{"/missing", {{"status", 404}, {"body", "not here"}}}, {"/ok", {{"status", 200}, {"body", "{\"a\":1}"}}}}}});
  std::string reply;
  bool timedOut = false;
  // True means that the transfer completed, whatever the HTTP status: a 404 with its body still
  // counts. Callers that need the status use the forms that take a status string.
  EXPECT_TRUE(execute_curl(server.base() + "/missing", reply, timedOut));
  EXPECT_EQ(reply, "not here");
  EXPECT_FALSE(timedOut);

  std::string status;
  reply.clear();
  EXPECT_TRUE(execute_curl(std::string("tok-1.2"), server.base() + "/missing", reply, status));
  EXPECT_EQ(status, "404");
  EXPECT_EQ(reply, "not here");
  EXPECT_TRUE(execute_post_curl("{\"x\": 1}", server.base() + "/ok", reply, status));
  EXPECT_EQ(status, "200");
  EXPECT_EQ(reply, "{\"a\":1}");
  // This probe sends HEAD, so it asks for no body; it is the fourth request checked below.
  EXPECT_TRUE(isConnectionVersionServer(server.base() + "/ok"));

  const auto requests = server.requests();
  // The requests are indexed in the order of the calls above, so a wrong count has to stop the
  // test before the indexing.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("User-Agent"), "curl/8.10.1");
  EXPECT_FALSE(requests[0].header("Authorization"));
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-1.2");
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_EQ(requests[2].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[2].body, "{\"x\": 1}");
  EXPECT_EQ(requests[3].method, "HEAD");
}

TEST_F(ServicesTest, TimeOutSetsTheFlagAndRefusedConnectionLeavesIt) {
  auto& server = startServer();
  // The reply comes after 4 seconds, and the call must return before 3.9, so it is the helper's
  // own time limit that ends the wait.
  server.script({{"default", {{"status", 200}, {"body", "late"}, {"delay", 4}}}});
  std::string reply;
  bool timedOut = false;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(execute_curl(server.base() + "/slow", reply, timedOut));
  EXPECT_TRUE(timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3900));
  EXPECT_FALSE(isConnectionVersionServer(server.base() + "/slow"));

  const std::string refused = "https://127.0.0.1:" + std::to_string(vopservicetest::refusedPort()) + "/x";
  // The flag is still true from the slow request. Without this reset the next check could not show
  // that a refused connection leaves it alone.
  timedOut = false;
  EXPECT_FALSE(execute_curl(refused, reply, timedOut));
  EXPECT_FALSE(timedOut);
  // Marker values show that a failed transfer writes to neither the status nor the reply.
  std::string status = "untouched";
  reply = "untouched";
  EXPECT_FALSE(execute_curl(std::string("tok"), refused, reply, status));
  EXPECT_EQ(status, "untouched");
  EXPECT_EQ(reply, "untouched");
  EXPECT_FALSE(isConnectionVersionServer(refused));
}

TEST_F(ServicesTest, ClosedConnectionAndOversizedReplyFailTheTransfer) {
  auto& server = startServer();
  // 300 * 1024 * 1024 is 314572800 bytes, which still fits a 32-bit int and is meant to exceed
  // kMaxReplyBytes.
  server.script(
      {{"routes", {{"/closed", {{"close", true}}}, {"/huge", {{"status", 200}, {"body_bytes", 300 * 1024 * 1024}}}}}});
  std::string reply;
  bool timedOut = false;
  EXPECT_FALSE(execute_curl(server.base() + "/closed", reply, timedOut));
  reply.clear();
  EXPECT_FALSE(execute_curl(server.base() + "/huge", reply, timedOut));
  // This form may leave the part received before the transfer was stopped, but never more than the
  // limit. The form with a token, checked below, keeps the caller's old reply instead.
  EXPECT_LE(reply.size(), kMaxReplyBytes);
  std::string status;
  std::string kept = "old";
  EXPECT_FALSE(execute_curl(std::string("tok"), server.base() + "/huge", kept, status));
  EXPECT_EQ(kept, "old");
}

TEST_F(ServicesTest, CertificatesAreCheckedWithoutTheTestCa) {
  auto& server = startServer();
  server.script({{"default", {{"status", 200}, {"body", "ok"}}}});
  // Without this variable the test server's certificate has no known issuer. The handshake fails
  // before any HTTP is sent, which is why the server has recorded no request.
  kvtest::ScopedEnv noCa("VOP_TEST_CA_FILE", std::nullopt);
  std::string reply;
  bool timedOut = false;
  EXPECT_FALSE(execute_curl(server.base() + "/x", reply, timedOut));
  EXPECT_TRUE(server.requests().empty());
}

// Every helper refuses a host under ".invalid" before libcurl resolves it or connects anywhere:
// through a proxy (which would take the name without a lookup of ours) nothing reaches the proxy,
// while any other name does.
TEST_F(ServicesTest, HostsUnderInvalidFailBeforeAnyLookupOrConnection) {
  kvtest::RecordingProxy proxy;
  // libcurl accepts this variable in lower and upper case, so both are set, and a proxy configured
  // on the machine cannot take the place of the recording one.
  kvtest::ScopedEnv https("https_proxy", proxy.address());
  kvtest::ScopedEnv httpsUpper("HTTPS_PROXY", proxy.address());
  // An inherited exception list could let a host bypass the proxy, and the count of recorded lines
  // would then prove nothing.
  kvtest::ScopedEnv noProxy("no_proxy", std::nullopt);
  kvtest::ScopedEnv noProxyUpper("NO_PROXY", std::nullopt);
  struct Case {
    const char* url;
    bool reachesProxy;
  };
  // Only the last label of the host decides, in any case and with or without a trailing dot; user,
  // password and port do not hide it. "invalid.example.test" has the label in front and
  // "example.notinvalid" merely ends in the same letters, so both go on to the proxy.
  const Case cases[] = {
      {"https://version.example.invalid/check", false},
      {"https://VERSION.Example.INVALID./check", false},
      {"https://invalid/check", false},
      {"https://user:pw@news.invalid:8443/a?b=c", false},
      {"https://invalid.example.test/check", true},
      {"https://example.notinvalid/check", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // The proxy's lines add up over the rows, so each row is judged by how many it adds.
    const std::size_t before = proxy.lines().size();
    std::string reply, status;
    bool timedOut = false;
    // Every call fails in every row, even for hosts that reach the proxy, so the return value
    // cannot tell the two kinds apart. The count can: four helpers make four lines, or none when
    // the host is refused first.
    EXPECT_FALSE(execute_curl(c.url, reply, timedOut));
    EXPECT_FALSE(execute_curl(std::string("tok"), c.url, reply, status));
    EXPECT_FALSE(execute_post_curl("{}", c.url, reply, status));
    EXPECT_FALSE(isConnectionVersionServer(c.url));
    EXPECT_EQ(proxy.lines().size() - before, c.reachesProxy ? 4u : 0u);
  }
  // An https address goes through a proxy as a CONNECT tunnel, so no other request line may appear
  // there.
  for (const std::string& line : proxy.lines()) EXPECT_EQ(line.rfind("CONNECT ", 0), 0u) << line;
}

TEST_F(ServicesTest, RequestAddressesJoinBaseAndPath) {
  struct Case {
    std::string base, path;
    std::map<std::string, std::string> query;
    std::string url;
  };
  // A slash is added only when the base lacks one, and a path already in the base is kept. Query
  // values are escaped and follow the map's key order, so "a" precedes "b" although it is listed
  // second: "1&2=3" becomes "1%262%3d3" and the space in "x y" becomes "+".
  const Case cases[] = {
      {"https://auth.example.invalid/", "token", {}, "https://auth.example.invalid/token"},
      {"https://auth.example.invalid", "token", {}, "https://auth.example.invalid/token"},
      {"https://auth.example.invalid/v1/", "token", {}, "https://auth.example.invalid/v1/token"},
      {"https://h.invalid/",
       "account_info",
       {{"b", "x y"}, {"a", "1&2=3"}},
       "https://h.invalid/account_info?a=1%262%3d3&b=x+y"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(urlText(AuthCorvelUtil::makeRequestUrl(c.base, c.path, c.query)), c.url) << c.base;
}

TEST_F(ServicesTest, FormBodiesMatchPythonUrlencodeInKeyOrder) {
  // The values cover the characters where encoders differ: space, plus, reserved signs, UTF-8
  // bytes and marks such as "~" and "*". Python turns "a b+c/d=e&f" into "a+b%2Bc%2Fd%3De%26f",
  // with upper-case hex digits, unlike the lower-case "%3d" in the request address above.
  const std::map<std::string, std::string> form{{"refresh_token", "a b+c/d=e&f"},
                                                {"grant_type", "refresh_token"},
                                                {"client_id", "11111111-2222-4333-8444-555555555555"},
                                                {"note", "caf\xc3\xa9 ~._-*'()!"}};
  // An array of pairs keeps the key order of the map, and sending it through standard input avoids
  // quoting the values on a command line.
  json items = json::array();
  for (const auto& [key, value] : form) items.push_back({key, value});
  const kvtest::RunResult python = kvtest::runProgram(
      {VOP_PYTHON3, "-c",
       "import json,sys,urllib.parse;print(urllib.parse.urlencode([tuple(i) for i in json.load(sys.stdin)]),end='')"},
      items.dump());
  ASSERT_EQ(python.exitCode, 0);
  EXPECT_EQ(AuthCorvelUtil::formText(form), python.out);
}

TEST_F(ServicesTest, SendRequestReportsStatusBodyAndJson) {
  auto& server = startServer();
  server.script({{"routes",
                  {{"/plain", {{"status", 200}, {"body", "no json access_token=s3cret"}}},
                   {"/json", {{"status", 401}, {"body", "{\"error\":\"denied\"}"}}}}}});
  // A body that is not JSON does not fail the request: status and body are kept and json stays
  // null.
  auto response = AuthCorvelUtil::getRequest(server.base() + "/", "plain", "tok", {});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "no json access_token=s3cret");
  EXPECT_EQ(response.json, nullptr);
  // Masking applies to the log line only; the caller still gets the token in the body, as checked
  // above.
  EXPECT_NE(vopservicetest::allLog().find("WARN ACCOUNT unable to parse json: no json access_token=***"),
            std::string::npos)
      << vopservicetest::allLog();
  EXPECT_EQ(vopservicetest::allLog().find("s3cret"), std::string::npos);

  response = AuthCorvelUtil::getRequest(server.base() + "/", "json", "", {});
  // An error status does not stop the body from being parsed, so callers can read the server's
  // error from json.
  EXPECT_EQ(response.status, 401);
  // The next line dereferences the pointer, so a null has to end the test here.
  ASSERT_NE(response.json, nullptr);
  EXPECT_EQ(response.json->at("error"), "denied");

  // A GET carries no body, even when one is given.
  CURLU* url = AuthCorvelUtil::makeRequestUrl(server.base() + "/", "json", {});
  response = AuthCorvelUtil::sendRequest(url, "GET", "", "ignored=1", "text/plain");
  // sendRequest leaves the handle with its caller, who has to release it after the call.
  curl_url_cleanup(url);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].body, "");
  // The content type is sent even though the body is dropped.
  EXPECT_EQ(requests[2].header("Content-Type"), "text/plain");

  const std::string refused = "https://127.0.0.1:" + std::to_string(vopservicetest::refusedPort()) + "/";
  response = AuthCorvelUtil::getRequest(refused, "x", "", {});
  // Status 0 means that no HTTP reply came at all; the reason goes to the log as a warning.
  EXPECT_EQ(response.status, 0);
  EXPECT_NE(vopservicetest::allLog().find("WARN ACCOUNT request failed: "), std::string::npos);
}

}  // namespace

namespace {

TEST(ServiceLog, LoggedBodiesHaveTokenValuesMasked) {
  using zenoth::module::maskTokens;
  // Valid JSON comes back with its keys sorted, which is why "email" moves between the two tokens.
  // Other text keeps its order, and a quoted value that is cut off is masked to the end and given
  // a closing quote. Token names are found whatever their case or separators, and also in a query
  // string inside a JSON value: "code=c1" becomes "code=***" while "state=s" stays.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"access_token":"a1","refresh_token":"r1","email":"e"})",
       R"({"access_token":"***","email":"e","refresh_token":"***"})"},
      {R"({"data":[{"id_token":"i1"}],"token_type":"Bearer"})",
       R"({"data":[{"id_token":"***"}],"token_type":"Bearer"})"},
      {R"({"accessToken":"a1","RefreshToken":"r1","ID_TOKEN":"i1","expires_in":5})",
       R"({"ID_TOKEN":"***","RefreshToken":"***","accessToken":"***","expires_in":5})"},
      {R"({"next":"https://h/p?code=c1&state=s","Password":"p1","client_secret":"s1"})",
       R"({"Password":"***","client_secret":"***","next":"https://h/p?code=***&state=s"})"},
      {R"(oops "access_token" : "s\"3" and "refresh_token":"cut)",
       R"(oops "access_token" : "***" and "refresh_token":"***")"},
      {"client_id=c&refresh_token=r1&token=t1 x", "client_id=c&refresh_token=***&token=*** x"},
      {"plain text", "plain text"},
      // Any value under a token name: a number, an array, an object; true, false and null carry
      // no secret and stay.
      {R"({"id_token":["i1","i2"],"refresh_token":{"value":"r1","kind":["x"]},"token":12345,"code":-7.5e3})",
       R"({"code":"***","id_token":"***","refresh_token":"***","token":"***"})"},
      {R"({"access_token":[],"idToken":{},"password":true,"client_secret":null})",
       R"({"access_token":"***","client_secret":null,"idToken":"***","password":true})"},
      // The same in text that is not JSON (cut short, or quoted inside a text): brackets inside
      // quoted texts do not end the value.
      {R"(failed: "id_token":["i]1", {"x":"}"}], "n":1, "token": 42, "code":[[1],["c1")",
       R"(failed: "id_token":"***", "n":1, "token": "***", "code":"***")"},
      {R"({"body":"{\"access_token\":[\"a]1\"],\"code\":{\"v\":\"c1\"}}"})",
       R"({"body":"{\"access_token\":\"***\",\"code\":\"***\"}"})"},
  };
  for (const auto& [body, masked] : cases) EXPECT_EQ(maskTokens(body), masked) << body;
}

// Every log line goes out masked: each token name, in each way of writing it, in JSON, form and
// query text and in JSON quoted inside a text.
TEST(ServiceLog, EveryTokenNameIsMaskedInEveryKindOfLine) {
  // The captured lines outlive a single test, and this one uses no fixture, so it clears them and
  // installs the capturing sink itself. The former sink is put back at the end.
  vopservicetest::g_logLines.clear();
  const auto previous = zenoth::module::setServiceLogSink(&vopservicetest::captureLog);
  const char* names[] = {"access_token",  "accessToken",  "AccessToken",   "ACCESS_TOKEN", "access-token",
                         "refresh_token", "refreshToken", "REFRESH_TOKEN", "id_token",     "idToken",
                         "IdToken",       "token",        "Token",         "TOKEN",        "code",
                         "Code",          "auth_code",    "authCode",      "password",     "PASSWORD",
                         "client_secret", "clientSecret", "code_verifier", "codeVerifier"};
  const std::string secret = "S3cr.et-v4lue";
  for (const char* name : names) {
    const std::string n = name;
    // One line for each way a value can be written: plain and spaced JSON, form text, a query
    // value at the end and before a space, arrays, objects, and JSON escaped inside another text.
    // The "reply: " and "wrapped: " prefixes keep the whole line from being valid JSON, so masking
    // has to work on the text itself.
    const std::string lines[] = {
        "reply: {\"" + n + "\":\"" + secret + "\",\"x\":1}",
        "reply: {\"" + n + "\" : \"" + secret + "\"}",
        "form: a=1&" + n + "=" + secret + "&b=2",
        "url: https://h.example/p?" + n + "=" + secret,
        "url: https://h.example/p?a=1&" + n + "=" + secret + " next",
        "wrapped: {\"body\":\"{\\\"" + n + "\\\":\\\"" + secret + "\\\"}\"}",
        "reply: {\"" + n + "\":[\"" + secret + "\"],\"x\":1}",
        "reply: {\"" + n + "\": {\"value\":\"" + secret + "\"}}",
        "wrapped: {\"body\":\"{\\\"" + n + "\\\":[\\\"" + secret + "\\\"]}\"}",
    };
    for (const std::string& line : lines) {
      // The line is passed as an argument to "%s" and not as the format, so its content is never
      // read as format directives.
      zenoth::module::serviceLog(zenoth::module::kServiceLogWarn, zenoth::module::kAccountLogCategory, "%s",
                                 line.c_str());
      // The copy is taken right after the call, so it belongs to the line just logged.
      const std::string logged = vopservicetest::logLines().back();
      EXPECT_EQ(logged.find(secret), std::string::npos) << logged;
      // The secret being absent would also hold for a line that lost its content; the mask shows
      // that the value was replaced.
      EXPECT_NE(logged.find("***"), std::string::npos) << logged;
    }
  }
  // Names that only resemble token names keep their values.
  zenoth::module::serviceLog(zenoth::module::kServiceLogInfo, zenoth::module::kAccountLogCategory,
                             "{\"token_type\":\"Bearer\",\"access_token_ttl\":5} country_code=JP");
  // Equality over the whole line also shows that the text is not reordered: "token_type" stays
  // ahead of "access_token_ttl", though sorted keys would swap them.
  EXPECT_EQ(vopservicetest::logLines().back(),
            "INFO ACCOUNT {\"token_type\":\"Bearer\",\"access_token_ttl\":5} country_code=JP");
  zenoth::module::setServiceLogSink(previous);
}

}  // namespace
