// libFuzzer target over one reply parser of the online services, chosen when built
// (VOP_FUZZ_<PARSER>, services/CMakeLists.txt). Replies of the wrong shape raise ReplyError or the
// JSON library's exception; anything else is a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "zenoth/module/ReplyParsers.h"
#include "zenoth/module/ServiceLog.h"
#include "zenoth/module/ServiceSettings.h"

using namespace zenoth::module;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  try {
#if defined(VOP_FUZZ_VERSION_REPLY)
    VersionFields fields;
    parseVersionReply(body, fields);
#elif defined(VOP_FUZZ_NEWS_REPLY)
    NotificationData news;
    parseNotificationReply(body, news);
#elif defined(VOP_FUZZ_TOKEN_REPLY)
    TokenSet tokens;
    parseTokenReply(body, tokens);
#elif defined(VOP_FUZZ_USER_INFO_REPLY)
    std::string email, userId;
    parseUserInfoReply(body, email, userId);
#elif defined(VOP_FUZZ_REGIONAL_TOKEN_REPLY)
    TokenSet tokens{"a", "r", 1, 2};
    applyRegionalTokenReply(body, 1700000000, tokens);
#elif defined(VOP_FUZZ_REGIONAL_ACCOUNT_REPLY)
    RegionalAccount account;
    parseRegionalAccountReply(body, account);
#elif defined(VOP_FUZZ_SERVICE_SETTINGS)
    ServiceSettings settings = buildServiceSettings();
    applyServiceSettingsText(body, settings);
#elif defined(VOP_FUZZ_LOG_MASK)
    const std::string masked = maskTokens(body);
    if (masked.size() > body.size() * 4 + 64) __builtin_trap();
#else
#error "no parser chosen"
#endif
  } catch (const ReplyError&) {
  } catch (const nlohmann::json::exception&) {}
  return 0;
}
