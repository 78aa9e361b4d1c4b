#include "zenoth/module/AnalyticsTQPEventBase.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "kv/KvGuid.h"
#include "kv/KvGuidGen.h"
#include "zenoth/module/Codepage.h"
#include "zenoth/module/ServiceHandler.h"
#include "zenoth/module/TQPEventInfoGenerator.h"

namespace zenoth::module {

namespace {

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
  if (!made || lastId != systemId) {
    const GUID zero{};
    lastUuid = std::string(KvGuidToStringA(arvo::guid::createNameBasedGUID(zero, _KvString<char>(systemId))));
    lastId = systemId;
    made = true;
  }
  return lastUuid;
}

// The common keys whose values cannot change while the process runs: the fixed texts, the
// processors, memory and machine, and the operating system.
const nlohmann::json& constantCommonKeys() {
  static const nlohmann::json keys = [] {
    nlohmann::json r = nlohmann::json::object();
    r["logVersion"] = "1.5";
    r["languageCode"] = "eng";
    r["networkType"] = "Unknown";
    r["uidType"] = "Anonymous";
    r["hardType"] = "PC";
    r["software"] = "Vireon Omnel Plugin";
    r["serviceId"] = "Vireon";
    r["applicationId"] = kAnalyticsApplicationId;
    r["versionOfService"] = "3.00";
    nlohmann::json service = nlohmann::json::object();
    service["isDev"] = false;
    std::uint64_t processors = 0, memory = 0;
    std::string machine;
    TQPEventInfoGenerator::GetCpuRAMInfo(processors, memory, machine);
    service["CpuNumber"] = processors;
    service["RAM"] = memory;
    service["CpuArchitecture"] = machine;
    r["serviceInfo"] = std::move(service);
    std::string osName, osVersion;
    TQPEventInfoGenerator::getOsInfo(osName, osVersion);
    r["os"] = osName;
    r["osVersion"] = osVersion;
    return r;
  }();
  return keys;
}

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

// The compact text of a JSON value, byte for byte as nlohmann-json's dump() writes it: keys in the
// object's order, texts of printable ASCII without quote or backslash copied as they are, integers
// in decimal. Every other text (escapes, UTF-8 checks) and every floating-point number is written
// by the library itself.
class CompactWriter {
 public:
  CompactWriter() : m_text(1024, '\0') {}
  std::string take() {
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
      case nlohmann::json::value_t::boolean: value.get<bool>() ? put("true", 4) : put("false", 5); return;
      case nlohmann::json::value_t::null: put("null", 4); return;
      case nlohmann::json::value_t::number_integer: integer(value.get<std::int64_t>()); return;
      case nlohmann::json::value_t::number_unsigned: integer(value.get<std::uint64_t>()); return;
      case nlohmann::json::value_t::number_float: {
        // The library's own shortest form, as its dump() writes a finite number; else null.
        const double number = value.get<double>();
        if (!std::isfinite(number)) {
          put("null", 4);
          return;
        }
        char digits[64];
        const char* end = nlohmann::detail::to_chars(digits, digits + sizeof digits, number);
        put(digits, static_cast<std::size_t>(end - digits));
        return;
      }
      default: {  // binary, discarded
        const std::string text = value.dump();
        put(text.data(), text.size());
        return;
      }
    }
  }

 private:
  static constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  // The high bit of each byte of word below 0x20 or above 0x7F, a quote or a backslash (and maybe
  // of bytes after such a byte).
  static std::uint64_t specialBytes(std::uint64_t word) {
    const std::uint64_t quote = word ^ (kOnes * '"'), backslash = word ^ (kOnes * '\\');
    return (word | ((word - kOnes * 0x20) & ~word) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) &
           kHighs;
  }
  // No byte below 0x20 or above 0x7F, no quote and no backslash; eight bytes a step.
  static bool isPlain(const std::string& text) {
    const char* bytes = text.data();
    const std::size_t size = text.size();
    std::uint64_t special = 0;
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes + at, 8);
      special |= specialBytes(word);
    }
    if (at < size) {
      // The last bytes, padded with plain ones.
      std::uint64_t word = kOnes * 'a';
      std::memcpy(&word, bytes + at, size - at);
      special |= specialBytes(word);
    }
    return special == 0;
  }
  void text(const std::string& text) {
    if (!isPlain(text)) {
      const std::string escaped = nlohmann::json(text).dump();
      put(escaped.data(), escaped.size());
      return;
    }
    char* out = room(text.size() + 2);
    out[0] = '"';
    std::memcpy(out + 1, text.data(), text.size());
    out[text.size() + 1] = '"';
  }
  template <typename Integer>
  void integer(Integer number) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    put(digits, static_cast<std::size_t>(end - digits));
  }
  void put(char c) { *room(1) = c; }
  void put(const char* bytes, std::size_t count) { std::memcpy(room(count), bytes, count); }
  // Space for count more bytes, counted as written.
  char* room(std::size_t count) {
    if (m_size + count > m_text.size()) grow(count);
    char* at = m_text.data() + m_size;
    m_size += count;
    return at;
  }
  void grow(std::size_t count) { m_text.resize(std::max(m_text.size() * 2, m_size + count)); }

  std::string m_text;
  std::size_t m_size = 0;
};

}  // namespace

std::string compactJson(const nlohmann::json& value) {
  CompactWriter writer;
  writer.value(value);
  return writer.take();
}

AnalyticsTQPEventBase::AnalyticsTQPEventBase() : m_record(std::make_unique<nlohmann::json>()) {}

AnalyticsTQPEventBase::AnalyticsTQPEventBase(bool needsConsent, bool anonymous) : AnalyticsTQPEventBase() {
  setFlags(needsConsent, anonymous);
  setMandatoryData(anonymous);
}

AnalyticsTQPEventBase::~AnalyticsTQPEventBase() = default;

void AnalyticsTQPEventBase::setMandatoryData(bool anonymous) {
  TQPEventInfoGenerator& info = TQPEventInfoGenerator::getInstance();
  nlohmann::json& r = *m_record;
  // The keys that stay the same for the life of the process come as one piece; the others are
  // asked for each record.
  if (r.is_null())
    r = constantCommonKeys();
  else
    r.update(constantCommonKeys());
  r["logId"] = TQPEventInfoGenerator::generateId();
  r["timeZone"] = TQPEventInfoGenerator::getTimeZone();
  r["timeStamp"] = TQPEventInfoGenerator::generateCurrentUtcTimeInMilliSec();
  const std::string country = TQPEventInfoGenerator::getTwoLetterCountryCode();
  if (!country.empty()) {
    r["locationType"] = "Country";
    r["location"] = country;
  } else {
    r["locationType"] = "Unknown";
  }
  r["softwareVersion"] = convToString(kAnalyticsSoftwareVersion);
  nlohmann::json& service = r["serviceInfo"];
  service["deviceUuid"] = anonymous ? std::string(kAnonymousDeviceUuid) : info.getCryptUuid();
  service["deviceUuidCommon"] = commonDeviceUuid(PropertyProvider2::systemId());
  service["profileUserId"] = ServiceHandler::getInstance().getUserId();
  std::string hostVersion;
  info.getHostVersion(hostVersion);
  service["hostVersion"] = std::move(hostVersion);
  std::string gpu;
  TQPEventInfoGenerator::getGpuInterface(gpu);
  service["GpuInterface"] = std::move(gpu);
}

void AnalyticsTQPEventBase::createAction(ActionTypeId id) {
  nlohmann::json& r = *m_record;
  const auto value = static_cast<std::int64_t>(id);
  r["actionTypeId"] = value;
  const std::string name = actionTypeName(value);
  if (!name.empty()) r["actionTypeName"] = name;
  r["action"] = nlohmann::json::object();
}

nlohmann::json& AnalyticsTQPEventBase::action() { return (*m_record)["action"]; }

void AnalyticsTQPEventBase::addStringToAction(const std::string& key, const std::string& value) {
  action()[key] = escapeString(value);
}
void AnalyticsTQPEventBase::addIntToAction(const std::string& key, int value) {
  action()[key] = static_cast<std::int64_t>(value);
}
void AnalyticsTQPEventBase::addLongToAction(const std::string& key, long value) {
  action()[key] = static_cast<std::int64_t>(value);
}
void AnalyticsTQPEventBase::addBoolToAction(const std::string& key, bool value) { action()[key] = value; }
void AnalyticsTQPEventBase::addFloatToAction(const std::string& key, float value) {
  action()[key] = static_cast<double>(value);
}
void AnalyticsTQPEventBase::addString(const std::string& key, const std::string& value) {
  (*m_record)[key] = escapeString(value);
}

void AnalyticsTQPEventBase::updatePremiereVersion(int major, int minor, int patch) {
  nlohmann::json& service = (*m_record)["serviceInfo"];
  service["Premiere.Version.Major"] = static_cast<std::int64_t>(major);
  service["Premiere.Version.Minor"] = static_cast<std::int64_t>(minor);
  service["Premiere.Version.Patch"] = static_cast<std::int64_t>(patch);
}

void AnalyticsTQPEventBase::setPremiereVersion(int major, int minor, int patch) {
  TQPEventInfoGenerator::getInstance().setHostVersion(major, minor, patch);
  updatePremiereVersion(major, minor, patch);
}

std::string AnalyticsTQPEventBase::toJson() const { return compactJson(*m_record); }

std::string AnalyticsTQPEventBase::toFormJson() const {
  const nlohmann::json copy = *m_record;
  return copy.dump();
}

std::string AnalyticsTQPEventBase::escapeString(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ' ')
      out.push_back(c);
  }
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

bool AnalyticsTQPEventBase::hasStringData(const nlohmann::json& record, const std::string& objectKey,
                                          const std::string& key) {
  const nlohmann::json* value = member(record, key, objectKey);
  return value != nullptr && value->is_string();
}

bool AnalyticsTQPEventBase::hasNumberData(const nlohmann::json& record, const std::string& key) {
  const nlohmann::json* value = member(record, key);
  return value != nullptr && value->is_number();
}

bool AnalyticsTQPEventBase::hasBoolData(const nlohmann::json& record, const std::string& key) {
  const nlohmann::json* value = member(record, key);
  return value != nullptr && value->is_boolean();
}

}  // namespace zenoth::module
