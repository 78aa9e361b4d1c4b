/*
 * Holds the texts of the effect's controls and messages in two forms. The wide English texts are
 * constants, and init converts them, together with labels written directly in its table, into the
 * narrow strings and item lists that share their names with the controls. Until init has run,
 * those strings and lists are empty. They are plain globals without a lock, so init has to finish
 * before another thread reads them.
 */
#include "zenoth/core/EffectParamUiLabel.h"

#include <utility>

#include "kv/KvCommon.h"
#include "zenoth/module/Codepage.h"

namespace zenoth::core {

namespace EFFECT_PARAM_UI_LABEL_UNTRANSLATED {
// This hint and the next two have no narrow counterpart in EFFECT_PARAM_UI_LABEL, and init does
// not convert them; whoever shows them starts from the wide text.
const std::wstring STABILIZATION_ALLOW_BLACK_AREA_HINT_MESSAGE =
    L"When enabled, there is no limit to cropping amount and enhanced correction is applied. Black areas may be shown.";
const std::wstring STABILIZATION_HORIZON_LOCK_HINT_MESSAGE =
    L"Horizon lock may be less effective when cropping amount is set low. Set Allow black area to on to maintain "
    L"effective correction.";
const std::wstring ROLLING_SHUTTER_REPAIR_HINT_MESSAGE1 =
    L"Rolling shutter reduction is only applied to distortion caused by camera movement.";
// From here on each message has a narrow string of the same name below, filled by init. A new
// message needs three entries: the constant, the narrow string and a row in init's table.
const std::wstring MESSAGE_ANALYZED_CLIP = L"Analyzed.";
const std::wstring MESSAGE_NOT_SELECTED_CLIP = L"Not Selected Clip. Please select it.";
const std::wstring ERROR_MESSAGE5 =
    L"This clip does not contain sufficient metadata for stabilization and lens breathing compensation.  The "
    L"operation has been canceled.";
const std::wstring MESSAGE_NOT_ANALYZED_CLIP = L"Not Analyzed yet. Please push the Analyze button.";
const std::wstring MESSAGE_ANALYSIS_FAILED =
    L"This clip does not contain sufficient metadata. Operation has been canceled.";
const std::wstring MESSAGE_ANALYSIS_PARTIAL_SUCCESSED =
    L"This clip does not contain sufficient metadata. Part of adjustments has been canceled.";
const std::wstring MESSAGE_ENGINE_UNAVAILABLE =
    L"The stabilization engine could not be used. Please reinstall the plug-in.";
}  // namespace EFFECT_PARAM_UI_LABEL_UNTRANSLATED

namespace EFFECT_PARAM_UI_LABEL {

// Defined empty and filled only by init. A string that is added here but not to the table stays
// empty without any error.
std::string ANALYZE_BUTTON_LABEL;
std::string ANALYZE_STATUS_MESSAGE_LABEL;
std::string STABILIZATION_GROUP_LABEL;
std::string STABILIZATION_APPLY_LABEL;
std::string STABILIZATION_MODE_SELECT_LABEL;
std::string STABILIZATION_ALLOW_BLACK_AREA_APPLY_LABEL;
std::string STABILIZATION_AUTO_CROPPING_AMOUNT_LABEL;
std::string STABILIZATION_MANUAL_CROPPING_AMOUNT_LABEL;
std::string STABILIZATION_STRENGTH_SELECT_LABEL;
std::string STABILIZATION_HORIZON_LOCK_APPLY_LABEL;
std::string STABILIZATION_CAMERAWORK_OPTIMIZATION_APPLY_LABEL;
std::string MANUAL_ROLL_ANGLE_VALUE_LABEL;
std::string LENS_BREATHING_COMPENSATION_GROUP_LABEL;
std::string LENS_BREATHING_COMPENSATION_APPLY_LABEL;
std::string LENS_BREATHING_COMPENSATION_MODE_SELECT_LABEL;
std::string LENS_BREATHING_COMPENSATION_AUTO_CROPPING_AMOUNT_LABEL;
std::string LENS_BREATHING_COMPENSATION_MANUAL_CROPPING_AMOUNT_LABEL;
std::string OUTPUT_SUMMARY_GROUP_LABEL;
std::string LENS_DISTORTION_CORRECTION_GROUP_LABEL;
std::string LENS_DISTORTION_CORRECTION_APPLY_LABEL;
std::string ROLLING_SHUTTER_REPAIR_GROUP_LABEL;
std::string ROLLING_SHUTTER_REPAIR_APPLY_LABEL;
std::string MESSAGE_NOT_SELECTED_CLIP;
std::string MESSAGE_NOT_ANALYZED_CLIP;
std::string MESSAGE_ANALYSIS_PARTIAL_SUCCESSED;
std::string MESSAGE_ANALYSIS_FAILED;
std::string MESSAGE_ANALYZED_CLIP;
std::string ERROR_MESSAGE5;
std::string MESSAGE_ENGINE_UNAVAILABLE;

// Position 0 is "Auto" in both mode lists, which matches the test for mode 0 in setAnalyzeResult,
// where the manual cropping takes over the automatic one.
std::vector<std::string> STABILIZATION_MODE_SELECT_ITEMS;
std::vector<std::string> LENS_BREATHING_COMPENSATION_MODE_SELECT_ITEMS;
// Five items for the five values of kStrengths in CorrectionState.cpp: "3 (Default)" is at
// position 2 and lines up with 50. Adding or moving an item calls for the same change there.
std::vector<std::string> STABILIZATION_STRENGTH_SELECT_ITEMS;

// May be called again: strings are assigned and lists replaced as a whole, so nothing is added
// twice. It must not be called from the static initialisation of another source file, because the
// constants and strings used here might not be constructed yet.
void init() {
  namespace english = EFFECT_PARAM_UI_LABEL_UNTRANSLATED;
  using zenoth::module::utf8_to_system_codepageEx;
  // Pairs each target with its source text. The c_str() pointers stay valid because the constants
  // they come from are never changed and outlive the table.
  const std::pair<std::string*, const wchar_t*> labels[] = {
      {&ANALYZE_BUTTON_LABEL, L"Analyze"},
      {&ANALYZE_STATUS_MESSAGE_LABEL, L"Status"},
      {&STABILIZATION_GROUP_LABEL, L"Stabilization"},
      {&STABILIZATION_APPLY_LABEL, L"Apply"},
      {&STABILIZATION_MODE_SELECT_LABEL, L"Cropping mode"},
      {&STABILIZATION_ALLOW_BLACK_AREA_APPLY_LABEL, L"Allow black area"},
      {&STABILIZATION_AUTO_CROPPING_AMOUNT_LABEL, L"Auto cropping amount"},
      {&STABILIZATION_MANUAL_CROPPING_AMOUNT_LABEL, L"Cropping amount"},
      {&STABILIZATION_STRENGTH_SELECT_LABEL, L"Strength"},
      {&STABILIZATION_HORIZON_LOCK_APPLY_LABEL, L"Horizon lock"},
      {&STABILIZATION_CAMERAWORK_OPTIMIZATION_APPLY_LABEL, L"Framing optimization"},
      {&MANUAL_ROLL_ANGLE_VALUE_LABEL, L"Roll angle adjustment"},
      {&LENS_BREATHING_COMPENSATION_GROUP_LABEL, L"Lens breathing compensation"},
      {&LENS_BREATHING_COMPENSATION_APPLY_LABEL, L"Apply"},
      {&LENS_BREATHING_COMPENSATION_MODE_SELECT_LABEL, L"Cropping mode"},
      {&LENS_BREATHING_COMPENSATION_AUTO_CROPPING_AMOUNT_LABEL, L"Auto cropping amount"},
      {&LENS_BREATHING_COMPENSATION_MANUAL_CROPPING_AMOUNT_LABEL, L"Cropping amount"},
      {&OUTPUT_SUMMARY_GROUP_LABEL, L"Output summary"},
      {&LENS_DISTORTION_CORRECTION_GROUP_LABEL, L"Lens distortion compensation"},
      {&LENS_DISTORTION_CORRECTION_APPLY_LABEL, L"Apply"},
      {&ROLLING_SHUTTER_REPAIR_GROUP_LABEL, L"Rolling shutter reduction"},
      {&ROLLING_SHUTTER_REPAIR_APPLY_LABEL, L"Apply"},
      {&MESSAGE_NOT_SELECTED_CLIP, english::MESSAGE_NOT_SELECTED_CLIP.c_str()},
      {&MESSAGE_NOT_ANALYZED_CLIP, english::MESSAGE_NOT_ANALYZED_CLIP.c_str()},
      {&MESSAGE_ANALYSIS_PARTIAL_SUCCESSED, english::MESSAGE_ANALYSIS_PARTIAL_SUCCESSED.c_str()},
      {&MESSAGE_ANALYSIS_FAILED, english::MESSAGE_ANALYSIS_FAILED.c_str()},
      {&MESSAGE_ANALYZED_CLIP, english::MESSAGE_ANALYZED_CLIP.c_str()},
      {&ERROR_MESSAGE5, english::ERROR_MESSAGE5.c_str()},
      {&MESSAGE_ENGINE_UNAVAILABLE, english::MESSAGE_ENGINE_UNAVAILABLE.c_str()},
  };
  // The converter gets wide text here in spite of the utf8 in its name, and gives the narrow
  // string that is stored. Assigning through the pointer changes the global itself.
  for (const auto& [member, text] : labels) *member = utf8_to_system_codepageEx(text);

  // The order of the items is the order in which they are stored, so a position in the list keeps
  // its meaning only while this order stands.
  const std::pair<std::vector<std::string>*, std::vector<const wchar_t*>> lists[] = {
      {&STABILIZATION_MODE_SELECT_ITEMS, {L"Auto", L"Manual"}},
      {&LENS_BREATHING_COMPENSATION_MODE_SELECT_ITEMS, {L"Auto", L"Manual"}},
      {&STABILIZATION_STRENGTH_SELECT_ITEMS, {L"1 (Weak)", L"2", L"3 (Default)", L"4", L"5 (Strong)"}},
  };
  // Each list is built aside and moved in once complete, which also drops the items of an earlier
  // call.
  for (const auto& [member, items] : lists) {
    std::vector<std::string> translated;
    for (const wchar_t* item : items) translated.push_back(utf8_to_system_codepageEx(item));
    *member = std::move(translated);
  }
}

}  // namespace EFFECT_PARAM_UI_LABEL

}  // namespace zenoth::core
