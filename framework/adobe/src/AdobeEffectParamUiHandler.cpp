/*
 * Declares the effect's parameter list to the host. AdobeUIManager::setInitialUi goes through the
 * rows in a fixed order and calls one add method of AdobeEffectParamUiHandler for each; that
 * method fills a zeroed FxParamDef, and add passes it to the host. The order of the calls decides
 * a parameter's index, while its disk id is given separately and follows no order. Failures are
 * collected rather than stopping the list, and the custom user interface is registered last, only
 * when no declaration failed. The handler keeps the host's raw pointers and holds one use of the
 * parameter utility suite for its lifetime.
 */
#include "framework/adobe/AdobeEffectParamUiHandler.h"

#include <cfloat>
#include <cstring>

#include "SuiteScoper.h"
#include "framework/adobe/AdobeArbitrary.h"
#include "framework/adobe/PluginInfo.h"
#include "kv/KvCommon.h"
#include "zenoth/core/EffectParamUiLabel.h"
#include "zenoth/core/HostLanguage.h"
#include "zenoth/core/ServiceHandleManager.h"
#include "zenoth/module/Language.h"

namespace zenoth::framework::adobe {

namespace {

// For the visible check boxes, pop-ups and sliders: they hold one value for the whole clip, and
// supervision makes the host report the user's changes to the plug-in. The hidden values below
// leave supervision out.
constexpr std::uint32_t kTimeInvariantSupervised = FX_PARAM_FLAG_CANNOT_TIME_VARY | FX_PARAM_FLAG_SUPERVISE;
constexpr std::uint32_t kTextRowFlags = FX_PARAM_FLAG_CANNOT_TIME_VARY | FX_PARAM_FLAG_START_COLLAPSED;  // 0x22
// Invisible removes the row from the panel, disabled keeps it from being edited; the hidden values
// carry both.
constexpr std::uint32_t kHidden = FX_PUI_INVISIBLE | FX_PUI_DISABLED;
constexpr float kCurveTolerance = 0.05f;

// Bytes of the character that starts with this byte in the host's text encoding.
std::size_t characterBytes(unsigned char lead, int encoding) {
  // Shift JIS lead bytes lie in two ranges, 0x81 to 0x9F and 0xE0 to 0xFC. The bytes between them,
  // 0xA0 to 0xDF, count as single characters, which covers the half-width katakana.
  if (encoding == zenoth::module::kEncodingMacJapanese) {
    return (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC) ? 2 : 1;
  }
  if (encoding == zenoth::module::kEncodingMacChineseSimplified) return lead >= 0xA1 && lead <= 0xFE ? 2 : 1;
  // In the remaining encodings a byte counts as a character, so a cut may fall after any byte.
  return 1;
}

}  // namespace

// The checks run from the outside in, so no pointer is followed before it was tested; a host
// without the suite and a host that returns a null suite end in the same failure path. in_data
// must outlive the handler, because the destructor still reaches the host through it.
AdobeEffectParamUiHandler::AdobeEffectParamUiHandler(FxInData* in_data, FxOutData* out_data, FxParamDef* params[])
    : m_in(in_data), m_out(out_data), m_params(params) {
  const void* suite = nullptr;
  if (in_data == nullptr || in_data->basic == nullptr || in_data->basic->acquire_suite == nullptr ||
      in_data->basic->acquire_suite(FX_PARAM_UTILS_SUITE, FX_PARAM_UTILS_SUITE_VERSION, &suite) != FX_ERR_NONE ||
      suite == nullptr) {
    failMissingSuite(out_data);
  }
  m_paramUtils = static_cast<const FxParamUtilsSuite*>(suite);
}

AdobeEffectParamUiHandler::~AdobeEffectParamUiHandler() {
  // A suite pointer that is set proves that m_in and its basic table passed the constructor's
  // checks, so only the release function itself needs a test. This gives back the one use taken
  // there.
  if (m_paramUtils != nullptr && m_in->basic->release_suite != nullptr) {
    m_in->basic->release_suite(FX_PARAM_UTILS_SUITE, FX_PARAM_UTILS_SUITE_VERSION);
  }
}

// Writes the name into the definition's fixed buffer, always with a closing zero. The encoding
// follows the host's language, since the length of a character depends on it.
void AdobeEffectParamUiHandler::setName(FxParamDef& def, const std::string& name) const {
  // The host keeps names of up to 31 bytes; a longer one is cut between characters.
  const int encoding = zenoth::module::codepage_for_locale(zenoth::core::get_premiere_language());
  // Counts the bytes that fit, moving on by whole characters. With 30 bytes kept, a two-byte
  // character would end at 32, beyond the limit of 31, so the name stops at 30 bytes; a one-byte
  // character would still fit.
  std::size_t kept = 0;
  while (kept < name.size()) {
    const std::size_t next = kept + characterBytes(static_cast<unsigned char>(name[kept]), encoding);
    // The second test drops a lead byte at the very end of the name whose second byte is absent;
    // without it the copy below would read past the string.
    if (next > FX_MAX_PARAM_NAME_LEN - 1 || next > name.size()) break;
    kept = next;
  }
  std::memcpy(def.name, name.data(), kept);
  def.name[kept] = '\0';
}

// The last step of every declaration. The index -1 appends the parameter to those already
// declared, which is why the call order fixes the indices.
FxErr AdobeEffectParamUiHandler::add(FxParamDef& def) {
  if (m_in->inter == nullptr || m_in->inter->add_param == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  return m_in->inter->add_param(m_in->effect_ref, -1, &def);
}

// Joins the choices in the form a pop-up takes: "Auto" and "Manual" become "Auto|Manual". An item
// must not contain the bar itself, or it would count as two choices; an empty list gives an empty
// string.
std::string AdobeEffectParamUiHandler::makeOptionListStr(const std::vector<std::string>& items) {
  std::string list;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) list.push_back('|');
    list += items[i];
  }
  return list;
}

// Opens a group: the rows declared from here to the matching addGroupEnd belong to it. The two
// ends are separate parameters, so each takes an index and a disk id of its own.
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

// name is the row's label and goes through setName; text is the caption on the button and is not
// shortened. An invisible button is still declared, so the indices after it stay the same.
FxErr AdobeEffectParamUiHandler::addButton(const std::string& name, const std::string& text, std::int32_t diskId,
                                           bool visible) {
  FxParamDef def{};
  def.param_type = FX_PARAM_BUTTON;
  setName(def, name);
  // Points into the caller's string, which lives until add has returned.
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
  // The current value and the default are set together, so a new instance starts at the default.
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
  // Must stay a named local: the definition holds only a pointer to its characters, and they have
  // to exist until add returns.
  const std::string choices = makeOptionListStr(items);
  def.u.pd.names = choices.c_str();
  def.u.pd.num_choices = static_cast<std::int16_t>(items.size());
  // The host counts choices from 1, callers count from 0: defaultIndex 0 selects choice 1. The
  // default goes through a 16-bit field, as does the number of choices.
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
  // The permitted range and the range the slider covers are the same, so a typed value cannot go
  // beyond what dragging reaches.
  def.u.fs.valid_min = def.u.fs.slider_min = static_cast<float>(minimum);
  def.u.fs.valid_max = def.u.fs.slider_max = static_cast<float>(maximum);
  // The value keeps double precision while the default and the limits are single precision: a
  // default of 0.1 is stored exactly as given in the first and as the nearest float in the second.
  def.u.fs.value = defaultValue;
  def.u.fs.dflt = static_cast<float>(defaultValue);
  def.u.fs.precision = decimals;
  def.u.fs.display_flags = 0;
  def.u.fs.curve_tolerance = kCurveTolerance;
  def.flags = kTimeInvariantSupervised;
  def.id = diskId;
  return add(def);
}

// A row the plug-in draws itself, declared as arbitrary data with a custom control. It has no
// default data, and its refcon of 0 tells it apart from the hidden strings, which use
// kSecretStringRefcon.
FxErr AdobeEffectParamUiHandler::addTextBox(const std::string& label, std::int32_t diskId, bool visible) {
  FxParamDef def{};
  def.param_type = FX_PARAM_ARBITRARY;
  setName(def, label);
  def.ui_flags = FX_PUI_CUSTOM_CONTROL | (visible ? 0u : static_cast<std::uint32_t>(FX_PUI_INVISIBLE));
  def.ui_width = 32767;
  def.ui_height = 80;
  def.flags = kTextRowFlags;
  // The arbitrary-data id repeats the disk id in 16 bits, so disk ids of such rows must stay
  // within 32767.
  def.u.arb.id = static_cast<std::int16_t>(diskId);
  def.u.arb.refcon = 0;
  def.id = diskId;
  return add(def);
}

// A flag kept with the instance but not shown. It is declared as a check box without supervision.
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

FxErr AdobeEffectParamUiHandler::addSecretNumber(const std::string& name, std::int32_t diskId, double value,
                                                 std::int16_t decimals) {
  FxParamDef def{};
  def.param_type = FX_PARAM_FLOAT_SLIDER;
  setName(def, name);
  def.ui_flags = kHidden;
  // A slider needs limits, so the hidden number gets the whole single-precision range and no
  // practical value is cut back.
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

// Stored through the floating-point slider with no decimals. A double holds any 32-bit integer
// exactly, but the default is a float, which is exact for every integer only up to 16777216.
FxErr AdobeEffectParamUiHandler::addSecretInt(const std::string& name, std::int32_t diskId, std::int32_t value) {
  return addSecretNumber(name, diskId, value, 0);
}

FxErr AdobeEffectParamUiHandler::addSecretDouble(const std::string& name, std::int32_t diskId, double value) {
  return addSecretNumber(name, diskId, value, 17);
}

// A hidden text stored as arbitrary data. Unlike the text box it is given default data, made by
// CreateDefaultStringArb.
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
  // The result is kept rather than returned at once: the parameter is declared even when its
  // default could not be made, so the later ones keep their indices.
  const FxErr created = CreateDefaultStringArb(m_in, m_out, &def.u.arb.dflt);
  def.id = diskId;
  const FxErr added = add(def);
  // A failed declaration is reported before a failed default; when only the default failed, that
  // error is returned.
  if (added != FX_ERR_NONE) return added;
  return created;
}

// Asks the host for events in the effect window, where the rows with a custom control are drawn.
FxErr AdobeEffectParamUiHandler::registerCustomUI() {
  if (m_in->inter == nullptr || m_in->inter->register_ui == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  FxCustomUIInfo info{};
  info.events = FX_CUSTOM_UI_EFFECT_WINDOW;
  return m_in->inter->register_ui(m_in->effect_ref, &info);
}

std::shared_ptr<AdobeEffectParamUiHandler> AdobeUsecases2::createEffectParamUiHandler(FxInData* in_data,
                                                                                     FxOutData* out_data,
                                                                                     FxParamDef* params[]) {
  return std::make_shared<AdobeEffectParamUiHandler>(in_data, out_data, params);
}

// Indices 1 to 46 are the rows of the panel and 47 to 94 the hidden values; with the input layer
// at index 0 this gives the 95 of kParamCount. Adding, removing or moving a row shifts the later
// indices, so kParamCount and the ParamIndex constants used by the settings handler have to change
// with it.
FxErr AdobeUIManager::setInitialUi(const std::shared_ptr<AdobeEffectParamUiHandler>& handler) {
  namespace L = zenoth::core::EFFECT_PARAM_UI_LABEL;
  namespace C = zenoth::core::EFFECT_PARAM_UI_LABEL_COMMON;
  AdobeEffectParamUiHandler& h = *handler;
  const bool china = zenoth::core::ServiceHandleManager::isChinaRegion();
  const std::string version = std::to_string(PLUGIN_INFO::MAJOR_VERSION) + "." +
                              std::to_string(PLUGIN_INFO::MINOR_VERSION) + "." +
                              std::to_string(PLUGIN_INFO::BUG_VERSION) + "." +
                              std::to_string(PLUGIN_INFO::BUILD_VERSION);
  // Or'ing lets the list go on after a failure and keeps the result from returning to 0. Two
  // different failures blend, codes 1 and 2 giving 3, so only the comparison with FX_ERR_NONE is
  // meaningful.
  FxErr err = FX_ERR_NONE;
  // Visible and custom-drawn rows, indices 1 to 46.
  err |= h.addTextBox(C::MESSAGE_NOTES_LABEL, 41, false);
  err |= h.addButton(L::ANALYZE_BUTTON_LABEL, L::ANALYZE_BUTTON_LABEL, 2, true);
  err |= h.addTextBox(L::ANALYZE_STATUS_MESSAGE_LABEL, 3, true);
  err |= h.addGroup(L::LENS_DISTORTION_CORRECTION_GROUP_LABEL, 42);
  err |= h.addCheckBox(L::LENS_DISTORTION_CORRECTION_APPLY_LABEL, 44, L::LENS_DISTORTION_CORRECTION_APPLY_DEFAULT_VALUE);
  err |= h.addGroupEnd(43);
  err |= h.addGroup(L::LENS_BREATHING_COMPENSATION_GROUP_LABEL, 4);
  err |= h.addCheckBox(L::LENS_BREATHING_COMPENSATION_APPLY_LABEL, 5, L::LENS_BREATHING_COMPENSATION_APPLY_DEFAULT_VALUE);
  err |= h.addSelectBox(L::LENS_BREATHING_COMPENSATION_MODE_SELECT_LABEL, L::LENS_BREATHING_COMPENSATION_MODE_SELECT_ITEMS, 6, 0);
  err |= h.addFloatSlider(L::LENS_BREATHING_COMPENSATION_AUTO_CROPPING_AMOUNT_LABEL, 7,
                          L::LENS_BREATHING_COMPENSATION_AUTO_CROPPING_AMOUNT_MIN,
                          L::LENS_BREATHING_COMPENSATION_AUTO_CROPPING_AMOUNT_MAX,
                          L::LENS_BREATHING_COMPENSATION_AUTO_CROPPING_AMOUNT_DEFAULT_VALUE, 3);
  // The manual slider shares the limits and the default of the automatic one above; only label and
  // disk id differ.
  err |= h.addFloatSlider(L::LENS_BREATHING_COMPENSATION_MANUAL_CROPPING_AMOUNT_LABEL, 49,
                          L::LENS_BREATHING_COMPENSATION_AUTO_CROPPING_AMOUNT_MIN,
                          L::LENS_BREATHING_COMPENSATION_AUTO_CROPPING_AMOUNT_MAX,
                          L::LENS_BREATHING_COMPENSATION_AUTO_CROPPING_AMOUNT_DEFAULT_VALUE, 3);
  err |= h.addGroupEnd(8);
  err |= h.addGroup(L::ROLLING_SHUTTER_REPAIR_GROUP_LABEL, 9);
  err |= h.addCheckBox(L::ROLLING_SHUTTER_REPAIR_APPLY_LABEL, 10, L::ROLLING_SHUTTER_REPAIR_APPLY_DEFAULT_VALUE);
  err |= h.addTextBox(C::MESSAGE_NOTES_LABEL, 11, false);
  err |= h.addGroupEnd(12);
  err |= h.addGroup(L::STABILIZATION_GROUP_LABEL, 13);
  err |= h.addCheckBox(L::STABILIZATION_APPLY_LABEL, 14, L::STABILIZATION_APPLY_DEFAULT_VALUE);
  err |= h.addSelectBox(L::STABILIZATION_MODE_SELECT_LABEL, L::STABILIZATION_MODE_SELECT_ITEMS, 15, 0);
  err |= h.addFloatSlider(L::STABILIZATION_AUTO_CROPPING_AMOUNT_LABEL, 16, L::STABILIZATION_AUTO_CROPPING_AMOUNT_MIN,
                          L::STABILIZATION_AUTO_CROPPING_AMOUNT_MAX, L::STABILIZATION_AUTO_CROPPING_AMOUNT_DEFAULT_VALUE, 3);
  err |= h.addFloatSlider(L::STABILIZATION_MANUAL_CROPPING_AMOUNT_LABEL, 48, L::STABILIZATION_AUTO_CROPPING_AMOUNT_MIN,
                          L::STABILIZATION_AUTO_CROPPING_AMOUNT_MAX, L::STABILIZATION_AUTO_CROPPING_AMOUNT_DEFAULT_VALUE, 3);
  err |= h.addSelectBox(L::STABILIZATION_STRENGTH_SELECT_LABEL, L::STABILIZATION_STRENGTH_SELECT_ITEMS, 46,
                        L::STABILIZATION_STRENGTH_SELECT_DEFAULT_VALUE);
  err |= h.addCheckBox(L::STABILIZATION_HORIZON_LOCK_APPLY_LABEL, 19, L::STABILIZATION_HORIZON_LOCK_APPLY_DEFAULT_VALUE);
  err |= h.addTextBox(C::MESSAGE_NOTES_LABEL, 20, false);
  err |= h.addFloatSlider(L::MANUAL_ROLL_ANGLE_VALUE_LABEL, 99, L::MANUAL_ROLL_ANGLE_MIN, L::MANUAL_ROLL_ANGLE_MAX,
                          L::MANUAL_ROLL_ANGLE_DEFAULT_VALUE, 3);
  err |= h.addCheckBox(L::STABILIZATION_CAMERAWORK_OPTIMIZATION_APPLY_LABEL, 45,
                       L::STABILIZATION_CAMERAWORK_OPTIMIZATION_APPLY_DEFAULT_VALUE);
  err |= h.addCheckBox(L::STABILIZATION_ALLOW_BLACK_AREA_APPLY_LABEL, 17,
                       L::STABILIZATION_ALLOW_BLACK_AREA_APPLY_DEFAULT_VALUE);
  err |= h.addTextBox(C::MESSAGE_NOTES_LABEL, 18, false);
  err |= h.addGroupEnd(21);
  // Despite its label this is a single hidden text row, not a group, so no group end follows.
  err |= h.addTextBox(L::OUTPUT_SUMMARY_GROUP_LABEL, 22, false);
  err |= h.addGroup(C::CONFIGURATION_GROUP_LABEL, 24);
  err |= h.addCheckBox(C::CONFIGURATION_HIDE_NOTE_LABEL, 25, false);
  err |= h.addGroupEnd(26);
  err |= h.addGroup(C::ACCOUNT_MANAGEMENT_GROUP_LABEL, 27);
  err |= h.addButton("", C::SIGN_IN_BUTTON_LABEL, 28, true);
  err |= h.addButton("email", C::SIGN_OUT_BUTTON_LABEL, 29, true);
  err |= h.addButton("", C::VIEW_ACCOUNT_BUTTON_LABEL, 100, true);
  // Region decides only the visibility: these two rows show in the China region, the information
  // button further down shows elsewhere. All of them are declared in both cases, which keeps the
  // indices equal in every region.
  err |= h.addButton("", C::ACCOUNT_PP_BUTTON_LABEL, 101, china);
  err |= h.addButton("", C::ACCOUNT_TOS_BUTTON_LABEL, 102, china);
  err |= h.addGroupEnd(30);
  err |= h.addGroup(C::HELP_AND_VERSION_GROUP_LABEL, 35);
  // Label and version together are subject to the name limit of 31 bytes, so a long translated
  // label would cost the end of the version.
  err |= h.addButton(C::HELP_AND_VERSION_VERSION_LABEL + " " + version, C::HELP_AND_VERSION_BUTTON_LABEL, 36, true);
  err |= h.addButton("", C::CHECK_INFORMATION_BUTTON_LABEL, 47, !china);
  err |= h.addButton("", C::APP_EULA_BUTTON_LABEL, 103, true);
  err |= h.addButton("", C::APP_PP_BUTTON_LABEL, 104, true);
  err |= h.addGroupEnd(37);

  // Hidden values, indices 47 to 94.
  struct Hidden {
    char kind;  // 'i' integer, 'b' flag, 'd' double, 's' string
    std::int32_t diskId;
    const char* name;
    // One double serves the numeric kinds: a flag is on when it is not 0, an integer is converted
    // back. Strings ignore it.
    double value;
  };
  // The position in this table gives the index, the first entry being 47. The disk ids skip 76, so
  // from id 77 on the distance between id and index is 4 instead of 3: id 98 is index 94. A new
  // instance starts as never analysed, not migrated, with both maximum croppings and the
  // frame-rate ratio at 1.
  static const Hidden hidden[] = {
      {'i', 50, "Clip Duration", 0}, {'i', 51, "Source Width", 0}, {'i', 52, "Source Height", 0},
      {'i', 53, "Rotate", 0}, {'i', 54, "Pre-Check Meta Status", 0}, {'b', 55, "QVRN", 0},
      {'b', 56, "Enable Analyze", 0}, {'b', 57, "Analyzed", 0}, {'b', 58, "Never Analyzed", 1},
      {'b', 59, "Nonguaranteed Metadata", 0}, {'b', 60, "Canceled", 0}, {'b', 61, "Stabilization Metadata", 0},
      {'b', 62, "Lens Breathing Metadata", 0}, {'b', 63, "Stabilization", 0}, {'b', 64, "Len Breathing", 0},
      {'b', 65, "Horizon Lock", 0}, {'b', 66, "Lens Distortion", 0}, {'b', 67, "Rolling Shutter", 0},
      {'b', 68, "Camera Optimization", 0}, {'b', 69, "Analyze Result", 0}, {'i', 70, "Stabilize Meta Status", 0},
      {'i', 71, "Lens Breathing Meta Status", 0}, {'i', 72, "Horizon Lock Meta Status", 0},
      {'i', 73, "Rolling Shutter Meta Status", 0}, {'i', 74, "Lens Distortion Meta Status", 0},
      {'i', 75, "Camera Optimization Meta Status", 0}, {'d', 77, "Stabilization Min Cropping", 0},
      {'d', 78, "Stabilization Max Cropping", 1}, {'d', 79, "Lens Breathing Auto Cropping B", 0},
      {'d', 80, "Lens Breathing Auto Cropping SB", 0}, {'d', 81, "Lens Breathing Min Cropping B", 0},
      {'d', 82, "Lens Breathing Min Cropping SB", 0}, {'d', 83, "Lens Breathing Min Cropping", 0},
      {'d', 84, "Lens Breathing Max Cropping", 1}, {'i', 85, "Major", PLUGIN_INFO::MAJOR_VERSION},
      {'i', 86, "Minor", PLUGIN_INFO::MINOR_VERSION}, {'i', 87, "Revision", PLUGIN_INFO::BUG_VERSION},
      {'i', 88, "Build", PLUGIN_INFO::BUILD_VERSION}, {'s', 89, "Clip Path", 0}, {'s', 90, "Analyzed Clip Path", 0},
      {'d', 91, "Fps Ratio", 1}, {'b', 92, "isDataFromOldVer", 0}, {'b', 93, "isSetDefaults", 0},
      {'b', 94, "Migrated", 0}, {'d', 95, "Stabilization Auto Cropping Old", 0},
      {'d', 96, "Stabilization Manual Cropping Old", 0}, {'d', 97, "Lens Breathing Auto Cropping Old", 0},
      {'d', 98, "Lens Breathing Manual Cropping Old", 0},
  };
  for (const Hidden& v : hidden) {
    switch (v.kind) {
      case 'i': err |= h.addSecretInt(v.name, v.diskId, static_cast<std::int32_t>(v.value)); break;
      case 'b': err |= h.addSecretBool(v.name, v.diskId, v.value != 0); break;
      case 'd': err |= h.addSecretDouble(v.name, v.diskId, v.value); break;
      // Takes the strings, and would also take a kind letter that no case above names.
      default: err |= h.addSecretString(v.name, v.diskId); break;
    }
  }
  if (err != FX_ERR_NONE) return err;
  return h.registerCustomUI();
}

}  // namespace zenoth::framework::adobe
