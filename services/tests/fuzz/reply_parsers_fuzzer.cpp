// libFuzzer target over one parser of the online services' outside input, chosen when built
// (VOP_FUZZ_<PARSER>, services/CMakeLists.txt): a reply, the settings, the masking of logged
// bodies, the click counter. Replies of the wrong shape raise ReplyError or the JSON library's
// exception; anything else is a fault.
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
#elif defined(VOP_FUZZ_CLICK_COUNT)
    // A count read back is the text the notifier writes for it.
    std::int64_t count = -1;
    if (parseClickCount(body, count)) {
      std::string text = body;
      if (!text.empty() && text.back() == '\n') text.pop_back();
      if (count < 0 || std::to_string(count) != text) __builtin_trap();
    } else if (count != -1) {
      __builtin_trap();
    }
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
