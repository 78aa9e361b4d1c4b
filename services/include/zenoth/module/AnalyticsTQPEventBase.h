// One usage event: a JSON record with the common keys of every event (device, software, time,
// place), the action header ("actionTypeId", "actionTypeName") and the event's own keys in the
// "action" object. Its text (toJson) is one line of the analytics queue file and one element of
// the batches the sender posts: compact, keys of every object in ascending byte order.
//
// An event keeps its members as sorted lists of keys and already written values; the common keys
// that cannot change while the process runs are shared by all events and merged in when the text
// is written. A later value of a key replaces the earlier one, as in a JSON object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zenoth::module {

enum class ActionTypeId : std::int32_t {
  Launch = 43,
  Terminate = 1011,
  Exception = 1024,
  HEVCUsage = 37005,
  ActivePremiere = 37100,
  ActivePremiereAgreed = 37101,
  SetUpClInfo = 37102,
  SetUpCpuInfo = 37103,
  SetUpGlInfo = 37104,
  OpenDirectory = 37105,
  OpenContent = 37106,
  RunRendering = 37107,
  AdjustClip = 37108,
  AdjustColor = 37109,
  Link = 37110,
  ViewScreen = 37111,
  CurrentSetting = 37112,
  ChangeSetting = 37113,
  CatchRenderResult = 37114,
  AdjustClipAnalysis = 37116,
};

// The fixed texts of every record.
inline constexpr const char* kAnalyticsApplicationId = "02117656962969D3";
inline constexpr const wchar_t* kAnalyticsSoftwareVersion = L"3.0.2.697";
inline constexpr const char* kAnonymousDeviceUuid = "FFFFFFFF-FFFF-4FFF-FFFF-FFFFFFFFFFFF";

// The compact text of a JSON value, identical to nlohmann::json::dump() (and throwing its
// type_error for a text that is not UTF-8), written faster for the records' usual contents.
std::string compactJson(const nlohmann::json& value);

namespace eventtext {
// How a member's value is kept: written JSON (a number or a boolean), a text that needs no
// escapes, a text written by the JSON library (escapes, UTF-8 check), or the nested object
// ("action", "serviceInfo") whose members are kept in their own list.
enum class Kind : std::uint8_t { Integer, Unsigned, Float, Boolean, PlainText, Text, Object };
// One member of an object: its key and value as bytes of a buffer.
struct Member {
  std::size_t keyAt, keyLength, valueAt, valueLength;
  Kind kind;
  bool plainKey;
};
}  // namespace eventtext

class AnalyticsTQPEventBase {
 public:
  // Stores both flags and writes the common keys.
  AnalyticsTQPEventBase(bool needsConsent, bool anonymous);
  virtual ~AnalyticsTQPEventBase();
  AnalyticsTQPEventBase(const AnalyticsTQPEventBase&) = delete;
  AnalyticsTQPEventBase& operator=(const AnalyticsTQPEventBase&) = delete;

  // The common keys (machine values from TQPEventInfoGenerator, the signed-in user's id).
  void setMandatoryData(bool anonymous);
  // "actionTypeId", "actionTypeName" (only for an identifier of the table) and an empty "action".
  void createAction(ActionTypeId id);

  // One key of "action" each; a string value is stored as escapeString makes it.
  void addStringToAction(const std::string& key, const std::string& value);
  void addIntToAction(const std::string& key, int value);
  void addLongToAction(const std::string& key, long value);
  void addBoolToAction(const std::string& key, bool value);
  void addFloatToAction(const std::string& key, float value);
  // An escaped value at the top level of the record.
  void addString(const std::string& key, const std::string& value);
  // "serviceInfo" keys "Premiere.Version.Major", ".Minor", ".Patch".
  void updatePremiereVersion(int major, int minor, int patch);
  // Stores the host version in the generator, then updatePremiereVersion.
  void setPremiereVersion(int major, int minor, int patch);

  // The record's text; a string that is not UTF-8 makes it throw nlohmann::json::type_error.
  std::string toJson() const;
  // The same text, written by the JSON library from the record's tree.
  std::string toFormJson() const;

  bool needsConsent() const { return m_needsConsent; }
  bool isAnonymous() const { return m_anonymous; }
  // The record as a JSON tree (numbers that are not finite come back as null).
  nlohmann::json record() const;

  // Keeps only ASCII letters, digits, ".", "-" and " ", in order.
  static std::string escapeString(const std::string& text);
  static std::string convToString(const std::wstring& text);
  // The name in the action-type table; empty outside it.
  static std::string actionTypeName(std::int64_t id);

  // Readers of a parsed record's "action" object (false without one).
  static bool hasStringData(const nlohmann::json& record, const std::string& key);
  static bool hasStringData(const nlohmann::json& record, const std::string& objectKey, const std::string& key);
  static bool hasNumberData(const nlohmann::json& record, const std::string& key);
  static bool hasBoolData(const nlohmann::json& record, const std::string& key);

 protected:
  // For derived classes, which set the flags, then call setMandatoryData and createAction.
  AnalyticsTQPEventBase();
  void setFlags(bool needsConsent, bool anonymous) {
    m_needsConsent = needsConsent;
    m_anonymous = anonymous;
  }

 private:
  using Member = eventtext::Member;
  // Sets key of list (top, "serviceInfo" or "action") to value, written as kind.
  void set(std::vector<Member>& list, std::string_view key, eventtext::Kind kind, std::string_view value);
  void setText(std::vector<Member>& list, std::string_view key, std::string_view text);
  void setInteger(std::vector<Member>& list, std::string_view key, std::int64_t value);
  void setTopText(std::string_view key, std::string_view text);
  // The members of the nested object key ("action" or "serviceInfo"), made an object when
  // missing; throws the JSON library's type_error for memberKey when key holds a text.
  std::vector<Member>& nestedMembers(std::string_view key, std::vector<Member>& members, std::string_view memberKey);

  // Keys and written values of all members.
  std::string m_bytes;
  std::vector<Member> m_top, m_service, m_action;
  // The record holds the process's fixed common keys. A record without members is null.
  bool m_hasFixedKeys = false;
  bool m_needsConsent = false;
  bool m_anonymous = false;
};

}  // namespace zenoth::module
