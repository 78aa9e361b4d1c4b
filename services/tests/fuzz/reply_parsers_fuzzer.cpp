// libFuzzer targets over the parsers of the online services' outside input: a reply, the settings,
// the masking of logged bodies, the click counter. This file is compiled once; each fuzz target
// (services_<parser>_fuzzer, services/CMakeLists.txt) takes one of the entry functions below as its
// LLVMFuzzerTestOneInput. Replies of the wrong shape raise ReplyError or the JSON library's
// exception; anything else is a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "zenoth/module/ReplyParsers.h"
#include "zenoth/module/ServiceLog.h"
#include "zenoth/module/ServiceSettings.h"

using namespace zenoth::module;

namespace {

// Runs parse over the input as text; the expected refusals are no fault.
template <typename Parse>
int fuzzText(const std::uint8_t* data, std::size_t size, Parse parse) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  try {
    parse(body);
  } catch (const ReplyError&) {
  } catch (const nlohmann::json::exception&) {}
  return 0;
}

}  // namespace

extern "C" int vop_fuzz_version_reply(const std::uint8_t* data, std::size_t size) {
  return fuzzText(data, size, [](const std::string& body) {
    VersionFields fields;
    parseVersionReply(body, fields);
  });
}

extern "C" int vop_fuzz_news_reply(const std::uint8_t* data, std::size_t size) {
  return fuzzText(data, size, [](const std::string& body) {
    NotificationData news;
    parseNotificationReply(body, news);
  });
}

extern "C" int vop_fuzz_token_reply(const std::uint8_t* data, std::size_t size) {
  return fuzzText(data, size, [](const std::string& body) {
    TokenSet tokens;
    parseTokenReply(body, tokens);
  });
}

extern "C" int vop_fuzz_user_info_reply(const std::uint8_t* data, std::size_t size) {
  return fuzzText(data, size, [](const std::string& body) {
    std::string email, userId;
    parseUserInfoReply(body, email, userId);
  });
}

extern "C" int vop_fuzz_regional_token_reply(const std::uint8_t* data, std::size_t size) {
  return fuzzText(data, size, [](const std::string& body) {
    TokenSet tokens{"a", "r", 1, 2};
    applyRegionalTokenReply(body, 1700000000, tokens);
  });
}

extern "C" int vop_fuzz_regional_account_reply(const std::uint8_t* data, std::size_t size) {
  return fuzzText(data, size, [](const std::string& body) {
    RegionalAccount account;
    parseRegionalAccountReply(body, account);
  });
}

extern "C" int vop_fuzz_service_settings(const std::uint8_t* data, std::size_t size) {
  return fuzzText(data, size, [](const std::string& body) {
    ServiceSettings settings = buildServiceSettings();
    applyServiceSettingsText(body, settings);
  });
}

extern "C" int vop_fuzz_click_count(const std::uint8_t* data, std::size_t size) {
  return fuzzText(data, size, [](const std::string& body) {
    // A count read back is the text the notifier writes for it.
    std::int64_t count = -1;
    if (parseClickCount(body, count)) {
      std::string text = body;
      if (!text.empty() && text.back() == '\n') text.pop_back();
      if (count < 0 || std::to_string(count) != text) __builtin_trap();
    } else if (count != -1) {
      __builtin_trap();
    }
  });
}

extern "C" int vop_fuzz_log_mask(const std::uint8_t* data, std::size_t size) {
  return fuzzText(data, size, [](const std::string& body) {
    const std::string masked = maskTokens(body);
    if (masked.size() > body.size() * 4 + 64) __builtin_trap();
  });
}
