/*
 * Turns the text of the test variable into a TestSettings value. The text is cut at commas, each
 * item at its first equals sign, and the value goes to a number or step-list parser. These helpers
 * write their result only on success, so a bad item leaves the settings as they were and is
 * reported on standard error while reading goes on.
 */
#include "TestSettings.h"

#include "Limits.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace velm_engine {
namespace {

// The position of a name is its bit number, so the order must be that of Step. The assertion below
// catches a differing count but not a swapped pair.
constexpr std::string_view kStepNames[] = {"create",   "version",   "isSupported",    "parse",    "getValid",
                                           "analyze",  "calculate", "recommendation", "setParam", "initializeDevice",
                                           "getFrame", "save",      "load",           "getData",  "cancel"};
static_assert(std::size(kStepNames) == static_cast<std::size_t>(Step::Count));

// The length is passed along because a string_view need not end in a zero byte.
void warn(std::string_view item) {
  std::fprintf(stderr, "%s: ignoring \"%.*s\"\n", kTestSettingsVariable, static_cast<int>(item.size()), item.data());
}

// The whole text must be digits: an empty text, "+5", "12x" and a number too large for 32 bits all
// fail.
bool parseUnsigned(std::string_view text, std::uint32_t max, std::uint32_t& out) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) {
    return false;
  }
  out = value;
  return true;
}

// Adds to the mask, and only when every name is known: "analyze:calculate" sets bits 5 and 6
// (0x60), "analyze:foo" sets nothing. An empty list succeeds without adding a bit.
bool parseSteps(std::string_view list, std::uint32_t& mask) {
  std::uint32_t result = 0;
  while (!list.empty()) {
    auto colon = list.find(':');
    std::string_view name = list.substr(0, colon);
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    bool known = false;
    for (std::size_t i = 0; i < std::size(kStepNames); ++i) {
      if (kStepNames[i] == name) {
        result |= 1u << i;
        known = true;
      }
    }
    if (!known) {
      return false;
    }
  }
  mask |= result;
  return true;
}

}  // namespace

// Repeated fail items add up; for the other items with a value the last valid one wins.
TestSettings parseTestSettings(std::string_view text) {
  TestSettings settings;
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (item.empty()) {
      continue;
    }
    auto eq = item.find('=');
    std::string_view key = item.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    bool ok = false;
    std::uint32_t number = 0;
    if (key == "fail" && eq != std::string_view::npos) {
      ok = parseSteps(value, settings.failing);
    } else if (key == "fail-at") {
      ok = parseUnsigned(value, 100, number);
      if (ok) settings.failAtPercent = static_cast<float>(number);
    } else if (key == "slow") {
      auto at = value.find('@');
      // Stays 0 without an @ part, which slowFor takes as every task. "40@parse" gives 40 ms and
      // mask 8.
      std::uint32_t steps = 0;
      ok = parseUnsigned(value.substr(0, at), kMaxSlowMilliseconds, number) &&
           (at == std::string_view::npos || parseSteps(value.substr(at + 1), steps));
      if (ok) {
        settings.slowMilliseconds = number;
        settings.slowSteps = steps;
      }
    } else if (key == "steps") {
      // 0 is refused because progressSteps uses it for reporting per frame.
      ok = parseUnsigned(value, 1000, number) && number > 0;
      if (ok) settings.progressSteps = number;
    } else if (key == "version" && eq != std::string_view::npos) {
      ok = value.size() <= kMaxVersionTextBytes;
      if (ok) {
        // A separate flag, since an empty version text is a valid override.
        settings.hasVersion = true;
        settings.version.assign(value);
      }
    } else if (key == "host-frames" && eq == std::string_view::npos) {
      ok = true;
      settings.hostFrames = true;
    }
    if (!ok) {
      warn(item);
    }
  }
  return settings;
}

TestSettings testSettingsFromEnvironment() {
  // getenv answers null for an unset variable, which must not reach the string_view. The version
  // is copied into the settings, so they do not point into the environment.
  const char* text = std::getenv(kTestSettingsVariable);
  return text ? parseTestSettings(text) : TestSettings();
}

}  // namespace velm_engine
