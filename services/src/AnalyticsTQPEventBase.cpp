#include "zenoth/module/AnalyticsTQPEventBase.h"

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

}  // namespace

AnalyticsTQPEventBase::AnalyticsTQPEventBase() : m_record(std::make_unique<nlohmann::json>()) {}

AnalyticsTQPEventBase::AnalyticsTQPEventBase(bool needsConsent, bool anonymous) : AnalyticsTQPEventBase() {
  setFlags(needsConsent, anonymous);
  setMandatoryData(anonymous);
}

AnalyticsTQPEventBase::~AnalyticsTQPEventBase() = default;

void AnalyticsTQPEventBase::setMandatoryData(bool anonymous) {
  TQPEventInfoGenerator& info = TQPEventInfoGenerator::getInstance();
  nlohmann::json& r = *m_record;
  r["logVersion"] = "1.5";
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
  r["languageCode"] = "eng";
  r["networkType"] = "Unknown";
  r["uidType"] = "Anonymous";
  r["hardType"] = "PC";
  r["software"] = "Vireon Omnel Plugin";
  r["softwareVersion"] = convToString(kAnalyticsSoftwareVersion);
  r["serviceId"] = "Vireon";
  r["applicationId"] = kAnalyticsApplicationId;
  r["versionOfService"] = "3.00";
  nlohmann::json service = nlohmann::json::object();
  service["deviceUuid"] = anonymous ? std::string(kAnonymousDeviceUuid) : info.getCryptUuid();
  service["deviceUuidCommon"] = commonDeviceUuid(PropertyProvider2::systemId());
  service["profileUserId"] = ServiceHandler::getInstance().getUserId();
  service["isDev"] = false;
  std::string hostVersion;
  info.getHostVersion(hostVersion);
  service["hostVersion"] = hostVersion;
  std::string gpu;
  TQPEventInfoGenerator::getGpuInterface(gpu);
  service["GpuInterface"] = gpu;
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

std::string AnalyticsTQPEventBase::toJson() const { return m_record->dump(); }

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
