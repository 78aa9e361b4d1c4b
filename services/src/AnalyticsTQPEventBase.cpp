/*
 * Builds one analytics event and turns it into JSON, either as compact text or as a JSON tree. An
 * event keeps its key and value bytes in one growing buffer, with sorted lists of offsets for the
 * top level, "serviceInfo" and "action"; values that stay the same for the whole process live once
 * in a shared table and are merged in only on output. The mandatory data comes first, then
 * createAction, then the add methods, because the first two steps clear nested members set before
 * them. toJson and record walk the same merge, so both give the same keys in the same order. The
 * static has... methods work the other way and test records that are already JSON trees.
 */
#include "zenoth/module/AnalyticsTQPEventBase.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "kv/KvGuid.h"
#include "kv/KvGuidGen.h"
#include "zenoth/core/HostLanguage.h"
#include "zenoth/module/Codepage.h"
#include "zenoth/module/ServiceHandler.h"
#include "zenoth/module/TQPEventInfoGenerator.h"

namespace zenoth::module {

namespace {

// createAction takes the "actionTypeName" of an event from here and actionTypeName looks it up by
// number. An id without a row still works, but its event gets no name and the lookup returns an
// empty text.
const std::map<std::int64_t, std::string>& actionTypeTable() {
  static const std::map<std::int64_t, std::string> table = {
      {43, "Launch"},
      {1011, "Terminate"},
      {1024, "Exception"},
      {37005, "hevc_usage"},
      {37100, "ActivePremiere"},
      {37101, "ActivePremiereAgreed"},
      {37102, "SetUpClInfo"},
      {37103, "SetUpCpuInfo"},
      {37104, "SetUpGlInfo"},
      {37105, "OpenDirectory"},
      {37106, "OpenContent"},
      {37107, "RunRendering"},
      {37108, "AdjustClip"},
      {37109, "AdjustColor"},
      {37110, "Link"},
      {37111, "ViewScreen"},
      {37112, "CurrentSetting"},
      {37113, "ChangeSetting"},
      {37114, "CatchRenderResult"},
      {37116, "AdjustClipAnalysis"},
  };
  return table;
}

// The name-based GUID of the system identifier, made again only when the identifier changed.
std::string commonDeviceUuid(const std::string& systemId) {
  static std::mutex mutex;
  static bool made = false;
  static std::string lastId, lastUuid;
  std::lock_guard<std::mutex> lock(mutex);
  // The flag is needed beside the comparison: lastId starts empty, so an empty identifier on the
  // first call would otherwise match it and return a GUID that was never made.
  if (!made || lastId != systemId) {
    const GUID zero{};
    lastUuid = std::string(KvGuidToStringA(arvo::guid::createNameBasedGUID(zero, _KvString<char>(systemId))));
    lastId = systemId;
    made = true;
  }
  return lastUuid;
}

// Returns a pointer into record, so it holds only while the record lives unchanged. Null covers
// three cases alike: the record is no object, the key is missing, or its value is no object.
// Callers therefore need no checks of their own before find(), which avoids the exceptions of the
// library's typed access.
const nlohmann::json* actionOf(const nlohmann::json& record, const std::string& objectKey = "action") {
  if (!record.is_object()) return nullptr;
  const auto found = record.find(objectKey);
  if (found == record.end() || !found->is_object()) return nullptr;
  return &*found;
}

const nlohmann::json* member(const nlohmann::json& record, const std::string& key,
                             const std::string& objectKey = "action") {
  const nlohmann::json* object = actionOf(record, objectKey);
  if (object == nullptr) return nullptr;
  const auto found = object->find(key);
  return found == object->end() ? nullptr : &*found;
}

constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;

// The high bit of each byte of word below 0x20 or above 0x7F, a quote or a backslash (and maybe
// of bytes after such a byte).
std::uint64_t specialBytes(std::uint64_t word) {
  // The XOR turns each byte equal to the wanted character into zero, and subtracting one from a
  // zero byte sets its high bit. The "& ~" parts drop bytes whose high bit was set already; those
  // are caught by the bare word term. A borrow can mark only bytes after a true hit, so a result
  // of zero is exact, and that is the one thing isPlain asks.
  const std::uint64_t quote = word ^ (kOnes * '"'), backslash = word ^ (kOnes * '\\');
  return (word | ((word - kOnes * 0x20) & ~word) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) &
         kHighs;
}

// No byte below 0x20 or above 0x7F, no quote and no backslash: the text is written as it is,
// between quotes. Eight bytes a step.
bool isPlain(std::string_view text) {
  const char* bytes = text.data();
  const std::size_t size = text.size();
  std::uint64_t special = 0;
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    std::uint64_t word;
    // The copy reads eight bytes from any address without an alignment requirement; a cast pointer
    // would not be allowed to do that.
    std::memcpy(&word, bytes + at, 8);
    special |= specialBytes(word);
  }
  // For 11 bytes the loop handles 8 and this step lays the last 3 over a word of 'a', so nothing
  // past the end of the text is read. An empty text skips both steps and counts as plain.
  if (at < size) {
    // The last bytes, padded with plain ones.
    std::uint64_t word = kOnes * 'a';
    std::memcpy(&word, bytes + at, size - at);
    special |= specialBytes(word);
  }
  return special == 0;
}

// A double as nlohmann-json's dump() writes it: the library's own shortest form when finite, else
// null.
std::string_view floatText(double number, char (&digits)[64]) {
  // JSON has no infinity or NaN. The returned view points either to this literal or into the
  // caller's digits, so the caller must keep that array until the text is copied.
  if (!std::isfinite(number)) return "null";
  const char* end = nlohmann::detail::to_chars(digits, digits + sizeof digits, number);
  return {digits, static_cast<std::size_t>(end - digits)};
}

// The compact text of a JSON value, byte for byte as nlohmann-json's dump() writes it: keys in the
// object's order, texts of printable ASCII without quote or backslash copied as they are, integers
// in decimal. Every other text (escapes, UTF-8 checks) and every floating-point number is written
// by the library itself.
class CompactWriter {
 public:
  // m_text is kept at its full capacity and m_size counts the bytes really written, so most writes
  // are a plain copy into space that is already there.
  explicit CompactWriter(std::size_t capacity = 1024) : m_text(capacity, '\0') {}
  std::string take() {
    // Cuts off the unused tail before handing the text over. m_size is not reset, so take() must
    // be the last call on a writer.
    m_text.resize(m_size);
    return std::move(m_text);
  }
  void value(const nlohmann::json& value) {
    switch (value.type()) {
      case nlohmann::json::value_t::object: {
        put('{');
        bool first = true;
        for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
          if (!first) put(',');
          first = false;
          text(key);
          put(':');
          this->value(member);
        }
        put('}');
        return;
      }
      case nlohmann::json::value_t::array: {
        put('[');
        bool first = true;
        for (const nlohmann::json& element : value.get_ref<const nlohmann::json::array_t&>()) {
          if (!first) put(',');
          first = false;
          this->value(element);
        }
        put(']');
        return;
      }
      case nlohmann::json::value_t::string: text(value.get_ref<const std::string&>()); return;
      case nlohmann::json::value_t::boolean: put(value.get<bool>() ? "true" : "false"); return;
      case nlohmann::json::value_t::null: put("null"); return;
      case nlohmann::json::value_t::number_integer: integer(value.get<std::int64_t>()); return;
      case nlohmann::json::value_t::number_unsigned: integer(value.get<std::uint64_t>()); return;
      case nlohmann::json::value_t::number_float: {
        // The library's own shortest form, as its dump() writes a finite number; else null.
        char digits[64];
        put(floatText(value.get<double>(), digits));
        return;
      }
      default: {  // binary, discarded
        const std::string text = value.dump();
        put(text);
        return;
      }
    }
  }

  // A text between quotes; with escapes (and the UTF-8 check) by the library unless plain.
  void quoted(std::string_view text, bool plain) {
    if (!plain) {
      // The library's dump() throws for a text that is not valid UTF-8, and that exception passes
      // through to the caller of toJson or compactJson.
      const std::string escaped = nlohmann::json(std::string(text)).dump();
      put(escaped);
      return;
    }
    // Asks once for the text and both quotes, so "ab" takes 4 bytes. The pointer is good only
    // until the next room() call, which may move the buffer.
    char* out = room(text.size() + 2);
    out[0] = '"';
    std::memcpy(out + 1, text.data(), text.size());
    out[text.size() + 1] = '"';
  }
  void put(char c) { *room(1) = c; }
  void put(std::string_view bytes) { std::memcpy(room(bytes.size()), bytes.data(), bytes.size()); }

 private:
  void text(const std::string& text) { quoted(text, isPlain(text)); }
  template <typename Integer>
  void integer(Integer number) {
    // 24 characters are enough: the longest 64-bit values, signed or unsigned, take 20.
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  // Space for count more bytes, counted as written.
  char* room(std::size_t count) {
    if (m_size + count > m_text.size()) grow(count);
    char* at = m_text.data() + m_size;
    m_size += count;
    return at;
  }
  // Doubling keeps the number of moves small for long texts; the second value covers a single
  // piece larger than the doubled buffer, and also a buffer of size zero.
  void grow(std::size_t count) { m_text.resize(std::max(m_text.size() * 2, m_size + count)); }

  std::string m_text;
  std::size_t m_size = 0;
};

using eventtext::Kind;
using eventtext::Member;

// The view points into bytes and is invalid after the next append to it. Members store offsets
// instead of pointers for that reason: they stay right when the buffer moves.
std::string_view keyOf(const std::string& bytes, const Member& member) {
  return {bytes.data() + member.keyAt, member.keyLength};
}
std::string_view valueOf(const std::string& bytes, const Member& member) {
  return {bytes.data() + member.valueAt, member.valueLength};
}

// The first member whose key is not below key: keys in ascending byte order, as
// std::map<std::string, ...> orders them.
template <typename List>
auto lowerBound(const std::string& bytes, List& list, std::string_view key) {
  // Upper-case letters sort before lower-case ones, so "RAM" comes before "isDev". The binary
  // search is right only while every insertion goes through setMember, which keeps this order.
  return std::lower_bound(list.begin(), list.end(), key,
                          [&](const Member& member, std::string_view k) { return keyOf(bytes, member) < k; });
}

template <typename List>
auto findKey(const std::string& bytes, List& list, std::string_view key) {
  const auto at = lowerBound(bytes, list, key);
  return at != list.end() && keyOf(bytes, *at) == key ? at : list.end();
}

bool hasKey(const std::string& bytes, const std::vector<Member>& list, std::string_view key) {
  return findKey(bytes, list, key) != list.end();
}

// Sets key of a sorted list to value: a new value of a key replaces its old one.
void setMember(std::string& bytes, std::vector<Member>& list, std::string_view key, Kind kind, std::string_view value) {
  // key and value must not be views into bytes, since the appends below may move the buffer under
  // them.
  const auto at = lowerBound(bytes, list, key);
  if (at != list.end() && keyOf(bytes, *at) == key) {
    // The new value goes to the end of the buffer and the offsets are turned to it. The old
    // value's bytes stay behind unused, so setting a key again and again makes the buffer grow,
    // but the output holds only the last value.
    at->valueAt = bytes.size();
    at->valueLength = value.size();
    at->kind = kind;
    bytes.append(value);
    return;
  }
  // The offsets must be taken before the appends. With 10 bytes in the buffer, "os" with value
  // "mac" gives key offset 10, length 2, and value offset 12, length 3. Whether the key is plain
  // is worked out once here, so toJson need not scan it again.
  const Member member{bytes.size(), key.size(), bytes.size() + key.size(), value.size(), kind, isPlain(key)};
  bytes.append(key);
  bytes.append(value);
  list.insert(at, member);
}

void setTextMember(std::string& bytes, std::vector<Member>& list, std::string_view key, std::string_view text) {
  setMember(bytes, list, key, isPlain(text) ? Kind::PlainText : Kind::Text, text);
}

template <typename Integer>
void setIntegerMember(std::string& bytes, std::vector<Member>& list, std::string_view key, Integer value) {
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  // The digits read the same for both kinds; the kind decides which number type record() puts into
  // the tree.
  setMember(bytes, list, key, std::is_signed_v<Integer> ? Kind::Integer : Kind::Unsigned,
            std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// The common keys whose values cannot change while the process runs: the fixed texts, the
// processors, memory and machine, and the operating system. Shared by every event.
struct FixedKeys {
  std::string bytes;
  std::vector<Member> top, service;
};

const FixedKeys& fixedKeys() {
  // Runs once, on the first event that needs it; the language makes other threads wait until the
  // table is complete. After that it is only read, so no lock is needed.
  static const FixedKeys keys = [] {
    FixedKeys k;
    const auto text = [&k](std::string_view key, std::string_view value) { setTextMember(k.bytes, k.top, key, value); };
    text("logVersion", "1.5");
    text("languageCode", "eng");
    text("networkType", "Unknown");
    text("uidType", "Anonymous");
    text("hardType", "PC");
    text("software", "Vireon Omnel Plugin");
    text("serviceId", "Vireon");
    text("applicationId", kAnalyticsApplicationId);
    text("versionOfService", "3.00");
    std::string osName, osVersion;
    TQPEventInfoGenerator::getOsInfo(osName, osVersion);
    text("os", osName);
    text("osVersion", osVersion);
    // The entry carries no value of its own: Kind::Object tells the writers to take the members
    // from the separate service list.
    setMember(k.bytes, k.top, "serviceInfo", Kind::Object, {});
    setMember(k.bytes, k.service, "isDev", Kind::Boolean, "false");
    std::uint64_t processors = 0, memory = 0;
    std::string machine;
    TQPEventInfoGenerator::GetCpuRAMInfo(processors, memory, machine);
    setIntegerMember(k.bytes, k.service, "CpuNumber", processors);
    setIntegerMember(k.bytes, k.service, "RAM", memory);
    setTextMember(k.bytes, k.service, "CpuArchitecture", machine);
    return k;
  }();
  return keys;
}

// The software version in the host's code page, converted again only when the host's language
// changed.
std::string softwareVersionText() {
  static std::mutex mutex;
  static bool made = false;
  static std::string language, text;
  const std::string current = zenoth::core::get_premiere_language();
  std::lock_guard<std::mutex> lock(mutex);
  if (!made || language != current) {
    text = AnalyticsTQPEventBase::convToString(kAnalyticsSoftwareVersion);
    language = current;
    made = true;
  }
  return text;
}

// Visits the members of an object in ascending byte order of keys: the fixed members (when there
// are any) merged with the event's own, an own member replacing a fixed one of the same key.
template <typename Visit>
void forEachMember(const std::string* fixedBytes, const std::vector<Member>* fixed, const std::string& ownBytes,
                   const std::vector<Member>& own, Visit&& visit) {
  // Both lists must be sorted and free of duplicates. Fixed keys a, c and own keys b, c are
  // visited as a (fixed), b (own), c (own). Without a fixed list the count is 0 and neither fixed
  // pointer is touched.
  const std::size_t fixedCount = fixed != nullptr ? fixed->size() : 0;
  std::size_t i = 0, j = 0;
  while (i < fixedCount || j < own.size()) {
    if (j == own.size()) {
      visit(*fixedBytes, (*fixed)[i++]);
      continue;
    }
    if (i < fixedCount) {
      const int order = keyOf(*fixedBytes, (*fixed)[i]).compare(keyOf(ownBytes, own[j]));
      if (order < 0) {
        visit(*fixedBytes, (*fixed)[i++]);
        continue;
      }
      // Equal keys: the fixed member is stepped over and the own one is visited below, so the key
      // appears once in the output.
      if (order == 0) ++i;
    }
    visit(ownBytes, own[j++]);
  }
}

// The value of a member that is not an object.
void putValue(CompactWriter& out, const std::string& bytes, const Member& member) {
  const std::string_view value = valueOf(bytes, member);
  switch (member.kind) {
    case Kind::PlainText: out.quoted(value, true); return;
    case Kind::Text: out.quoted(value, false); return;
    // Numbers, booleans and floats were stored as finished JSON text, so they are copied without
    // quotes.
    default: out.put(value); return;
  }
}

nlohmann::json treeValue(const std::string& bytes, const Member& member) {
  const std::string_view value = valueOf(bytes, member);
  switch (member.kind) {
    case Kind::Integer: {
      std::int64_t number = 0;
      std::from_chars(value.data(), value.data() + value.size(), number);
      return number;
    }
    case Kind::Unsigned: {
      std::uint64_t number = 0;
      std::from_chars(value.data(), value.data() + value.size(), number);
      return number;
    }
    // floatText stores "null" for a number that is not finite, which becomes a JSON null here,
    // matching what toJson writes.
    case Kind::Float: return value == "null" ? nlohmann::json() : nlohmann::json::parse(value);
    case Kind::Boolean: return value == "true";
    default: return std::string(value);
  }
}

// Throws what the JSON library throws for operator[] with a key on a text.
[[noreturn]] void throwKeyOnText(std::string_view key) {
  nlohmann::json text(nlohmann::json::value_t::string);
  // This access throws the library's type error for a key on a string value. The throw after it is
  // there so that no path returns from a [[noreturn]] function.
  text[std::string(key)];
  throw std::logic_error("unreachable");
}

}  // namespace

std::string compactJson(const nlohmann::json& value) {
  CompactWriter writer;
  writer.value(value);
  return writer.take();
}

AnalyticsTQPEventBase::AnalyticsTQPEventBase() {
  // First sizes only; the buffer and lists grow when needed. For "serviceInfo" 8 is an exact fit:
  // five members from setMandatoryData and three from updatePremiereVersion.
  m_bytes.reserve(512);
  m_top.reserve(12);
  m_service.reserve(8);
  m_action.reserve(8);
}

AnalyticsTQPEventBase::AnalyticsTQPEventBase(bool needsConsent, bool anonymous) : AnalyticsTQPEventBase() {
  setFlags(needsConsent, anonymous);
  setMandatoryData(anonymous);
}

AnalyticsTQPEventBase::~AnalyticsTQPEventBase() = default;

void AnalyticsTQPEventBase::setText(std::vector<Member>& list, std::string_view key, std::string_view text) {
  setTextMember(m_bytes, list, key, text);
}

void AnalyticsTQPEventBase::setInteger(std::vector<Member>& list, std::string_view key, std::int64_t value) {
  setIntegerMember(m_bytes, list, key, value);
}

void AnalyticsTQPEventBase::setTopText(std::string_view key, std::string_view text) {
  // A text in place of a nested object: its members are gone.
  if (key == "action") m_action.clear();
  // The own text member then also wins over the fixed "serviceInfo" in the merge, so the fixed
  // service members are left out of the output as well.
  if (key == "serviceInfo") m_service.clear();
  setText(m_top, key, text);
}

// Returns the list to add nested members to and creates the object when it is missing. When the
// key holds a text, it throws as the JSON library would, naming memberKey. The add methods call it
// before they store anything of their own, so a throw leaves the event unchanged.
std::vector<Member>& AnalyticsTQPEventBase::nestedMembers(std::string_view key, std::vector<Member>& members,
                                                          std::string_view memberKey) {
  const auto at = findKey(m_bytes, m_top, key);
  if (at != m_top.end()) {
    if (at->kind != Kind::Object) throwKeyOnText(memberKey);
    return members;
  }
  // The fixed keys hold "serviceInfo"; "action" and a "serviceInfo" without them are made here.
  if (!(m_hasFixedKeys && key == "serviceInfo")) {
    setMember(m_bytes, m_top, key, Kind::Object, {});
    members.clear();
  }
  return members;
}

void AnalyticsTQPEventBase::setMandatoryData(bool anonymous) {
  TQPEventInfoGenerator& info = TQPEventInfoGenerator::getInstance();
  // An own member beats a fixed one on output, so own members with a fixed key have to be erased
  // for the fixed value to show. A text stored under "serviceInfo" goes the same way.
  const FixedKeys& fixed = fixedKeys();
  // The fixed keys replace earlier values of theirs, "serviceInfo" as a whole.
  if (!m_top.empty())
    m_top.erase(
        std::remove_if(m_top.begin(), m_top.end(),
                       [&](const Member& member) { return hasKey(fixed.bytes, fixed.top, keyOf(m_bytes, member)); }),
        m_top.end());
  // Service members set earlier, such as the host version numbers of updatePremiereVersion, are
  // lost here and have to be set after this call. The action is left alone.
  m_service.clear();
  m_hasFixedKeys = true;
  setText(m_top, "logId", TQPEventInfoGenerator::generateId());
  setText(m_top, "timeZone", TQPEventInfoGenerator::getTimeZone());
  setInteger(m_top, "timeStamp", TQPEventInfoGenerator::generateCurrentUtcTimeInMilliSec());
  const std::string country = TQPEventInfoGenerator::getTwoLetterCountryCode();
  if (!country.empty()) {
    setText(m_top, "locationType", "Country");
    setText(m_top, "location", country);
  } else {
    setText(m_top, "locationType", "Unknown");
  }
  setText(m_top, "softwareVersion", softwareVersionText());
  // An anonymous event carries the constant text in "deviceUuid" in place of the generator's
  // value.
  setText(m_service, "deviceUuid", anonymous ? std::string_view(kAnonymousDeviceUuid) : info.getCryptUuid());
  setText(m_service, "deviceUuidCommon", commonDeviceUuid(PropertyProvider2::systemId()));
  setText(m_service, "profileUserId", ServiceHandler::getInstance().getUserId());
  std::string hostVersion, gpu;
  info.getHostValues(hostVersion, gpu);
  setText(m_service, "hostVersion", hostVersion);
  setText(m_service, "GpuInterface", gpu);
}

void AnalyticsTQPEventBase::createAction(ActionTypeId id) {
  const auto value = static_cast<std::int64_t>(id);
  setInteger(m_top, "actionTypeId", value);
  const auto& table = actionTypeTable();
  const auto name = table.find(value);
  // Id 43 gives the name "Launch"; an id outside the table sets only the number.
  if (name != table.end() && !name->second.empty()) setText(m_top, "actionTypeName", name->second);
  // Starts an empty action even when one exists or a text stood in its place. Members added to the
  // action before this call are dropped.
  setMember(m_bytes, m_top, "action", Kind::Object, {});
  m_action.clear();
}

void AnalyticsTQPEventBase::addStringToAction(const std::string& key, const std::string& value) {
  std::vector<Member>& action = nestedMembers("action", m_action, key);
  // Only letters, digits, ".", "-" and " " are left: a plain text.
  setMember(m_bytes, action, key, Kind::PlainText, escapeString(value));
}
void AnalyticsTQPEventBase::addIntToAction(const std::string& key, int value) {
  std::vector<Member>& action = nestedMembers("action", m_action, key);
  setInteger(action, key, value);
}
void AnalyticsTQPEventBase::addLongToAction(const std::string& key, long value) {
  std::vector<Member>& action = nestedMembers("action", m_action, key);
  setInteger(action, key, value);
}
void AnalyticsTQPEventBase::addBoolToAction(const std::string& key, bool value) {
  std::vector<Member>& action = nestedMembers("action", m_action, key);
  setMember(m_bytes, action, key, Kind::Boolean, value ? "true" : "false");
}
void AnalyticsTQPEventBase::addFloatToAction(const std::string& key, float value) {
  std::vector<Member>& action = nestedMembers("action", m_action, key);
  char digits[64];
  // The float is widened first, so the text shows the digits of the double: 0.1f is written as
  // 0.10000000149011612.
  setMember(m_bytes, action, key, Kind::Float, floatText(static_cast<double>(value), digits));
}
void AnalyticsTQPEventBase::addString(const std::string& key, const std::string& value) {
  // The value is filtered, not escaped: "file_1.mov" is stored as "file1.mov". The key is taken as
  // it is.
  setTopText(key, escapeString(value));
}

void AnalyticsTQPEventBase::updatePremiereVersion(int major, int minor, int patch) {
  // The dots are part of the key names; the three values lie side by side in "serviceInfo" and
  // form no deeper object.
  std::vector<Member>& service = nestedMembers("serviceInfo", m_service, "Premiere.Version.Major");
  setInteger(service, "Premiere.Version.Major", major);
  setInteger(service, "Premiere.Version.Minor", minor);
  setInteger(service, "Premiere.Version.Patch", patch);
}

void AnalyticsTQPEventBase::setPremiereVersion(int major, int minor, int patch) {
  // Hands the version to the shared generator as well as to this event; updatePremiereVersion
  // alone changes only this event.
  TQPEventInfoGenerator::getInstance().setHostVersion(major, minor, patch);
  updatePremiereVersion(major, minor, patch);
}

std::string AnalyticsTQPEventBase::toJson() const {
  // The same text a default-made JSON value dumps, in step with record(), which returns a null
  // tree for an event without members.
  if (m_top.empty()) return "null";
  const FixedKeys* fixed = m_hasFixedKeys ? &fixedKeys() : nullptr;
  const std::string* fixedBytes = fixed != nullptr ? &fixed->bytes : nullptr;
  // Used to size the buffer: each member needs up to 6 bytes beyond its key and value, namely two
  // quotes, a colon and a comma around the key and two quotes around the value. Texts with escapes
  // can need more, and the writer then grows.
  const std::size_t members = m_top.size() + m_service.size() + m_action.size() +
                              (fixed != nullptr ? fixed->top.size() + fixed->service.size() : 0);
  // Room for the line's end the queue adds.
  CompactWriter out(m_bytes.size() + (fixed != nullptr ? fixed->bytes.size() : 0) + 6 * members + 8);
  // Writes one object from a fixed and an own list. For a member of Kind::Object it writes the key
  // and leaves the value to nested, which has to write a complete value.
  const auto object = [&](const std::string* fixedBytes, const std::vector<Member>* fixedMembers,
                          const std::vector<Member>& own, auto&& nested) {
    out.put('{');
    bool first = true;
    forEachMember(fixedBytes, fixedMembers, m_bytes, own, [&](const std::string& bytes, const Member& member) {
      if (!first) out.put(',');
      first = false;
      out.quoted(keyOf(bytes, member), member.plainKey);
      out.put(':');
      if (member.kind == Kind::Object)
        nested(keyOf(bytes, member));
      else
        putValue(out, bytes, member);
    });
    out.put('}');
  };
  // Writes nothing, which is right only because Kind::Object is stored in the top lists alone. An
  // object inside "action" or "serviceInfo" would come out as a key without a value.
  const auto flat = [](std::string_view) {};
  object(fixedBytes, fixed != nullptr ? &fixed->top : nullptr, m_top, [&](std::string_view key) {
    // Only "action" and "serviceInfo" are stored as objects, so every other key that arrives here
    // means the service list. The action has no fixed members.
    if (key == "action")
      object(nullptr, nullptr, m_action, flat);
    else
      object(fixedBytes, fixed != nullptr ? &fixed->service : nullptr, m_service, flat);
  });
  return out.take();
}

// Builds a new tree on each call from the same merge as toJson. Changes to the returned tree do
// not reach the event.
nlohmann::json AnalyticsTQPEventBase::record() const {
  nlohmann::json tree;
  if (!m_top.empty()) {
    const FixedKeys* fixed = m_hasFixedKeys ? &fixedKeys() : nullptr;
    const std::string* fixedBytes = fixed != nullptr ? &fixed->bytes : nullptr;
    const auto object = [&](const std::string* fixedBytes, const std::vector<Member>* fixedMembers,
                            const std::vector<Member>& own, auto&& nested) {
      nlohmann::json result = nlohmann::json::object();
      forEachMember(fixedBytes, fixedMembers, m_bytes, own, [&](const std::string& bytes, const Member& member) {
        const std::string key(keyOf(bytes, member));
        result[key] = member.kind == Kind::Object ? nested(key) : treeValue(bytes, member);
      });
      return result;
    };
    const auto flat = [](const std::string&) { return nlohmann::json::object(); };
    tree = object(fixedBytes, fixed != nullptr ? &fixed->top : nullptr, m_top, [&](const std::string& key) {
      if (key == "action") return object(nullptr, nullptr, m_action, flat);
      return object(fixedBytes, fixed != nullptr ? &fixed->service : nullptr, m_service, flat);
    });
  }
  return tree;
}

std::string AnalyticsTQPEventBase::toFormJson() const { return record().dump(); }

std::string AnalyticsTQPEventBase::escapeString(const std::string& text) {
  // Sized for the case that every character is kept, then cut to the kept count. Bytes of
  // non-ASCII characters match no range and are dropped, so a text made up only of those becomes
  // empty.
  std::string out(text.size(), '\0');
  std::size_t kept = 0;
  for (const char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ' ')
      out[kept++] = c;
  }
  out.resize(kept);
  return out;
}

std::string AnalyticsTQPEventBase::convToString(const std::wstring& text) { return utf8_to_system_codepage(text); }

std::string AnalyticsTQPEventBase::actionTypeName(std::int64_t id) {
  const auto& table = actionTypeTable();
  const auto found = table.find(id);
  return found == table.end() ? std::string() : found->second;
}

bool AnalyticsTQPEventBase::hasStringData(const nlohmann::json& record, const std::string& key) {
  const nlohmann::json* value = member(record, key);
  return value != nullptr && value->is_string();
}

// Looks in the object named objectKey instead of "action", for example "serviceInfo". The lookup
// goes one level deep.
bool AnalyticsTQPEventBase::hasStringData(const nlohmann::json& record, const std::string& objectKey,
                                          const std::string& key) {
  const nlohmann::json* value = member(record, key, objectKey);
  return value != nullptr && value->is_string();
}

bool AnalyticsTQPEventBase::hasNumberData(const nlohmann::json& record, const std::string& key) {
  const nlohmann::json* value = member(record, key);
  // True for integers and floating-point numbers alike, so a caller that needs a whole number must
  // check the type further.
  return value != nullptr && value->is_number();
}

bool AnalyticsTQPEventBase::hasBoolData(const nlohmann::json& record, const std::string& key) {
  const nlohmann::json* value = member(record, key);
  return value != nullptr && value->is_boolean();
}

}  // namespace zenoth::module
