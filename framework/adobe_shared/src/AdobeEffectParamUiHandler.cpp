/*
 * Declares the effect's parameters to the host: groups, buttons, check boxes, pop-ups, sliders,
 * custom text rows and hidden rows that carry stored values. The add methods fill a zeroed
 * FxParamDef, give it a name through setName where it has one, and hand it to add(), which calls
 * the host's add_param. declareCommonRows uses them to lay out the configuration, account and help
 * groups in a fixed order. The handler holds the parameter utilities suite from construction to
 * destruction.
 */
#include "framework/adobe/AdobeEffectParamUiHandler.h"

#include <cfloat>
#include <cstring>

#include "kv/KvCommon.h"
#include "SuiteScoper.h"
#include "framework/adobe/AdobeArbitrary.h"
#include "framework/adobe/PluginInfo.h"
#include "zenoth/core/EffectParamUiLabelCommon.h"
#include "zenoth/core/HostLanguage.h"
#include "zenoth/core/ServiceHandleManager.h"
#include "zenoth/module/Language.h"

namespace zenoth::framework::adobe {

namespace {

constexpr std::uint32_t kTimeInvariantSupervised = FX_PARAM_FLAG_CANNOT_TIME_VARY | FX_PARAM_FLAG_SUPERVISE;
constexpr std::uint32_t kTextRowFlags = FX_PARAM_FLAG_CANNOT_TIME_VARY | FX_PARAM_FLAG_START_COLLAPSED;  // 0x22
constexpr std::uint32_t kHidden = FX_PUI_INVISIBLE | FX_PUI_DISABLED;
constexpr float kCurveTolerance = 0.05f;

// Bytes of the character that starts with this byte in the host's text encoding.
std::size_t characterBytes(unsigned char lead, int encoding) {
  // The lead-byte ranges differ by encoding: 0xB1 is a complete half-width character in the
  // Japanese one but starts a two-byte character in the Chinese one. In other encodings each byte
  // counts as a character.
  if (encoding == zenoth::module::kEncodingMacJapanese) {
    return (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC) ? 2 : 1;
  }
  if (encoding == zenoth::module::kEncodingMacChineseSimplified) return lead >= 0xA1 && lead <= 0xFE ? 2 : 1;
  return 1;
}

}  // namespace

// Keeps the three pointers without owning them. They must stay valid for as long as the handler
// lives, because the destructor still passes m_in to releaseSuite.
AdobeEffectParamUiHandler::AdobeEffectParamUiHandler(FxInData* in_data, FxOutData* out_data, FxParamDef* params[])
    : m_in(in_data), m_out(out_data), m_params(params) {
  m_paramUtils = acquireSuite<FxParamUtilsSuite>(in_data, out_data, FX_PARAM_UTILS_SUITE, FX_PARAM_UTILS_SUITE_VERSION);
}

AdobeEffectParamUiHandler::~AdobeEffectParamUiHandler() {
  if (m_paramUtils != nullptr) releaseSuite(m_in, FX_PARAM_UTILS_SUITE, FX_PARAM_UTILS_SUITE_VERSION);
}

void AdobeEffectParamUiHandler::setName(FxParamDef& def, const std::string& name) const {
  // The host keeps names of up to 31 bytes; a longer one is cut between characters.
  const int encoding = zenoth::module::codepage_for_locale(zenoth::core::get_premiere_language());
  std::size_t kept = 0;
  while (kept < name.size()) {
    const std::size_t next = kept + characterBytes(static_cast<unsigned char>(name[kept]), encoding);
    // With 30 bytes kept, a two-byte character would end at 32, past the limit of 31, so the name
    // stops at 30. The second test drops a lead byte at the end of the name whose partner is
    // absent.
    if (next > FX_MAX_PARAM_NAME_LEN - 1 || next > name.size()) break;
    kept = next;
  }
  std::memcpy(def.name, name.data(), kept);
  // kept is at most FX_MAX_PARAM_NAME_LEN - 1, so the terminator always fits.
  def.name[kept] = '\0';
}

// The definition goes to the host by pointer, and any text it points to must stay alive until this
// call returns.
FxErr AdobeEffectParamUiHandler::add(FxParamDef& def) {
  if (m_in->inter == nullptr || m_in->inter->add_param == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  return m_in->inter->add_param(m_in->effect_ref, -1, &def);
}

// Joins the items as "A|B|C". Nothing is escaped, so an item must not contain '|' itself.
std::string AdobeEffectParamUiHandler::makeOptionListStr(const std::vector<std::string>& items) {
  std::string list;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) list.push_back('|');
    list += items[i];
  }
  return list;
}

FxErr AdobeEffectParamUiHandler::addGroup(const std::string& title, std::int32_t diskId) {
  FxParamDef def{};
  def.param_type = FX_PARAM_GROUP_START;
  setName(def, title);
  def.id = diskId;
  return add(def);
}

FxErr AdobeEffectParamUiHandler::addGroupEnd(std::int32_t diskId) {
  FxParamDef def{};
  def.param_type = FX_PARAM_GROUP_END;
  def.id = diskId;
  return add(def);
}

FxErr AdobeEffectParamUiHandler::addButton(const std::string& name, const std::string& text, std::int32_t diskId,
                                           bool visible) {
  FxParamDef def{};
  def.param_type = FX_PARAM_BUTTON;
  setName(def, name);
  // Borrows the caller's string, which outlives the add() call below.
  def.u.button.text = text.c_str();
  def.flags = FX_PARAM_FLAG_SUPERVISE;
  if (!visible) def.ui_flags |= FX_PUI_INVISIBLE;
  def.id = diskId;
  return add(def);
}

FxErr AdobeEffectParamUiHandler::addCheckBox(const std::string& label, std::int32_t diskId, bool initial) {
  FxParamDef def{};
  def.param_type = FX_PARAM_CHECKBOX;
  setName(def, label);
  def.u.cb.value = initial ? 1 : 0;
  def.u.cb.dflt = initial ? 1 : 0;
  def.u.cb.text = "";
  def.flags = kTimeInvariantSupervised;
  def.id = diskId;
  return add(def);
}

FxErr AdobeEffectParamUiHandler::addSelectBox(const std::string& label, const std::vector<std::string>& items,
                                              std::int32_t diskId, std::int32_t defaultIndex) {
  FxParamDef def{};
  def.param_type = FX_PARAM_POPUP;
  setName(def, label);
  // Needs a named variable: the definition keeps only a pointer to these characters, and a
  // temporary would be gone before add() runs.
  const std::string choices = makeOptionListStr(items);
  def.u.pd.names = choices.c_str();
  // The count is stored in 16 bits, so a list must stay below 32768 items.
  def.u.pd.num_choices = static_cast<std::int16_t>(items.size());
  // The host numbers choices from 1 while defaultIndex counts from 0, so index 0 is stored as 1.
  def.u.pd.value = defaultIndex + 1;
  def.u.pd.dflt = static_cast<std::int16_t>(defaultIndex + 1);
  def.flags = kTimeInvariantSupervised;
  def.id = diskId;
  return add(def);
}

FxErr AdobeEffectParamUiHandler::addFloatSlider(const std::string& label, std::int32_t diskId, double minimum,
                                                double maximum, double defaultValue, std::int16_t decimals) {
  FxParamDef def{};
  def.param_type = FX_PARAM_FLOAT_SLIDER;
  setName(def, label);
  // The valid range and the slider range are the same, so the slider reaches every permitted
  // value.
  def.u.fs.valid_min = def.u.fs.slider_min = static_cast<float>(minimum);
  def.u.fs.valid_max = def.u.fs.slider_max = static_cast<float>(maximum);
  def.u.fs.value = defaultValue;
  def.u.fs.dflt = static_cast<float>(defaultValue);
  def.u.fs.precision = decimals;
  def.u.fs.display_flags = 0;
  def.u.fs.curve_tolerance = kCurveTolerance;
  def.flags = kTimeInvariantSupervised;
  def.id = diskId;
  return add(def);
}

FxErr AdobeEffectParamUiHandler::addTextBox(const std::string& label, std::int32_t diskId, bool visible) {
  FxParamDef def{};
  def.param_type = FX_PARAM_ARBITRARY;
  setName(def, label);
  def.ui_flags = FX_PUI_CUSTOM_CONTROL | (visible ? 0u : static_cast<std::uint32_t>(FX_PUI_INVISIBLE));
  def.ui_width = 32767;
  def.ui_height = 80;
  def.flags = kTextRowFlags;
  // This field has 16 bits, so diskId must fit them, although def.id takes the full value.
  def.u.arb.id = static_cast<std::int16_t>(diskId);
  // HandleArbitrary tests the refcon to recognise its own strings. addSecretString sets
  // kSecretStringRefcon at this point, while this row carries no default handle.
  def.u.arb.refcon = 0;
  def.id = diskId;
  return add(def);
}

FxErr AdobeEffectParamUiHandler::addSecretBool(const std::string& name, std::int32_t diskId, bool value) {
  FxParamDef def{};
  def.param_type = FX_PARAM_CHECKBOX;
  setName(def, name);
  def.ui_flags = kHidden;
  def.u.cb.value = value ? 1 : 0;
  def.u.cb.dflt = value ? 1 : 0;
  def.u.cb.text = "";
  def.flags = FX_PARAM_FLAG_CANNOT_TIME_VARY;
  def.id = diskId;
  return add(def);
}

// Keeps a number in an invisible, disabled slider. The limits span the whole float range, so the
// range does not restrict ordinary values. The value field receives the double as it is, while the
// limits and the default are floats.
FxErr AdobeEffectParamUiHandler::addSecretNumber(const std::string& name, std::int32_t diskId, double value,
                                                 std::int16_t decimals) {
  FxParamDef def{};
  def.param_type = FX_PARAM_FLOAT_SLIDER;
  setName(def, name);
  def.ui_flags = kHidden;
  def.u.fs.valid_min = def.u.fs.slider_min = -FLT_MAX;
  def.u.fs.valid_max = def.u.fs.slider_max = FLT_MAX;
  def.u.fs.value = value;
  def.u.fs.dflt = static_cast<float>(value);
  def.u.fs.precision = decimals;
  def.u.fs.curve_tolerance = kCurveTolerance;
  def.flags = FX_PARAM_FLAG_CANNOT_TIME_VARY;
  def.id = diskId;
  return add(def);
}

FxErr AdobeEffectParamUiHandler::addSecretInt(const std::string& name, std::int32_t diskId, std::int32_t value) {
  // Every 32-bit integer converts to double exactly, so the value field loses nothing.
  return addSecretNumber(name, diskId, value, 0);
}

FxErr AdobeEffectParamUiHandler::addSecretDouble(const std::string& name, std::int32_t diskId, double value) {
  return addSecretNumber(name, diskId, value, 17);
}

FxErr AdobeEffectParamUiHandler::addSecretString(const std::string& name, std::int32_t diskId) {
  FxParamDef def{};
  def.param_type = FX_PARAM_ARBITRARY;
  setName(def, name);
  def.ui_flags = kHidden | FX_PUI_CUSTOM_CONTROL;
  def.ui_width = 1000;
  def.ui_height = 40;
  def.flags = kTextRowFlags;
  def.u.arb.id = static_cast<std::int16_t>(diskId);
  def.u.arb.refcon = kSecretStringRefcon;
  // A failure here does not keep the row from being declared. dflt then stays null, as
  // CreateDefaultStringArb writes it only on success. An error from add() takes precedence over
  // the one from the creation.
  const FxErr created = CreateDefaultStringArb(m_in, m_out, &def.u.arb.dflt);
  def.id = diskId;
  const FxErr added = add(def);
  if (added != FX_ERR_NONE) return added;
  return created;
}

FxErr AdobeEffectParamUiHandler::registerCustomUI() {
  if (m_in->inter == nullptr || m_in->inter->register_ui == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  FxCustomUIInfo info{};
  // Only effect-window events are requested; the other fields of info stay zero.
  info.events = FX_CUSTOM_UI_EFFECT_WINDOW;
  return m_in->inter->register_ui(m_in->effect_ref, &info);
}

std::shared_ptr<AdobeEffectParamUiHandler> AdobeUsecases2::createEffectParamUiHandler(FxInData* in_data,
                                                                                      FxOutData* out_data,
                                                                                      FxParamDef* params[]) {
  return std::make_shared<AdobeEffectParamUiHandler>(in_data, out_data, params);
}

// Declares the same rows with the same ids in every region, and the region changes only which of
// them are visible. Each group start needs its matching end, so the order of the calls is part of
// the layout.
FxErr declareCommonRows(AdobeEffectParamUiHandler& h, const CommonRowIds& ids) {
  namespace C = zenoth::core::EFFECT_PARAM_UI_LABEL_COMMON;
  const bool china = zenoth::core::ServiceHandleManager::isChinaRegion();
  const std::string version =
      std::to_string(PLUGIN_INFO::MAJOR_VERSION) + "." + std::to_string(PLUGIN_INFO::MINOR_VERSION) + "." +
      std::to_string(PLUGIN_INFO::BUG_VERSION) + "." + std::to_string(PLUGIN_INFO::BUILD_VERSION);
  FxErr err = FX_ERR_NONE;
  // Errors are combined with a bitwise or and the later rows are still declared. Codes 1 and 2
  // would give 3, so a caller can only compare the result with FX_ERR_NONE, not read it as a
  // particular error.
  err |= h.addGroup(C::CONFIGURATION_GROUP_LABEL, ids.configurationGroup);
  err |= h.addCheckBox(C::CONFIGURATION_HIDE_NOTE_LABEL, ids.hideNote, false);
  err |= h.addGroupEnd(ids.configurationGroupEnd);
  err |= h.addGroup(C::ACCOUNT_MANAGEMENT_GROUP_LABEL, ids.accountGroup);
  err |= h.addButton("", C::SIGN_IN_BUTTON_LABEL, ids.signIn, true);
  err |= h.addButton("email", C::SIGN_OUT_BUTTON_LABEL, ids.signOut, true);
  err |= h.addButton("", C::VIEW_ACCOUNT_BUTTON_LABEL, ids.viewAccount, true);
  // The account privacy and terms buttons show only in the China region, while the
  // check-information button further down shows only outside it.
  err |= h.addButton("", C::ACCOUNT_PP_BUTTON_LABEL, ids.accountPrivacy, china);
  err |= h.addButton("", C::ACCOUNT_TOS_BUTTON_LABEL, ids.accountTerms, china);
  err |= h.addGroupEnd(ids.accountGroupEnd);
  err |= h.addGroup(C::HELP_AND_VERSION_GROUP_LABEL, ids.helpGroup);
  // The version is part of the row's name and so falls under the 31-byte limit in setName. A long
  // label would cost it its last digits.
  err |=
      h.addButton(C::HELP_AND_VERSION_VERSION_LABEL + " " + version, C::HELP_AND_VERSION_BUTTON_LABEL, ids.help, true);
  err |= h.addButton("", C::CHECK_INFORMATION_BUTTON_LABEL, ids.checkInformation, !china);
  err |= h.addButton("", C::APP_EULA_BUTTON_LABEL, ids.appEula, true);
  err |= h.addButton("", C::APP_PP_BUTTON_LABEL, ids.appPrivacy, true);
  err |= h.addGroupEnd(ids.helpGroupEnd);
  return err;
}

}  // namespace zenoth::framework::adobe
