// The stabilisation effect's UI vocabulary: parameter labels, option lists and status messages in
// the host's UI language and its Mac text encoding (filled by init at every global set-up), the
// English hint and status messages, and the declared defaults and ranges of the parameters.
#pragma once

#include <string>
#include <vector>

#include "zenoth/core/EffectParamUiLabelCommon.h"

namespace zenoth::core {

namespace EFFECT_PARAM_UI_LABEL_UNTRANSLATED {
// Declares the panel's texts and starting values in two namespaces. The first holds constant wide
// strings; the second holds narrow strings and lists written by init(), followed by compile-time
// defaults and ranges that do not depend on it. The messages have the same names in both, so code
// must say which namespace it means: the wide text stays as it is, while the narrow one is
// replaced at each run of init(). Labels and lists should therefore be read only after init() has
// run.
extern const std::wstring STABILIZATION_ALLOW_BLACK_AREA_HINT_MESSAGE;
extern const std::wstring STABILIZATION_HORIZON_LOCK_HINT_MESSAGE;
extern const std::wstring ROLLING_SHUTTER_REPAIR_HINT_MESSAGE1;
extern const std::wstring MESSAGE_ANALYZED_CLIP;
extern const std::wstring MESSAGE_NOT_SELECTED_CLIP;
extern const std::wstring ERROR_MESSAGE5;
extern const std::wstring MESSAGE_NOT_ANALYZED_CLIP;
extern const std::wstring MESSAGE_ANALYSIS_FAILED;
extern const std::wstring MESSAGE_ANALYSIS_PARTIAL_SUCCESSED;
// The stabilisation engine is missing or unusable: a fault of the installation, not of the clip.
extern const std::wstring MESSAGE_ENGINE_UNAVAILABLE;
}  // namespace EFFECT_PARAM_UI_LABEL_UNTRANSLATED

namespace EFFECT_PARAM_UI_LABEL {

// Fills every label and option list from its English text; each run replaces all values.
void init();

// These are writable globals that init() assigns again, so a c_str() pointer or a reference to a
// list element must not be kept across a run. Their size() counts bytes, not characters.
extern std::string ANALYZE_BUTTON_LABEL;
extern std::string ANALYZE_STATUS_MESSAGE_LABEL;
extern std::string STABILIZATION_GROUP_LABEL;
extern std::string STABILIZATION_APPLY_LABEL;
extern std::string STABILIZATION_MODE_SELECT_LABEL;
extern std::string STABILIZATION_ALLOW_BLACK_AREA_APPLY_LABEL;
extern std::string STABILIZATION_AUTO_CROPPING_AMOUNT_LABEL;
extern std::string STABILIZATION_MANUAL_CROPPING_AMOUNT_LABEL;
extern std::string STABILIZATION_STRENGTH_SELECT_LABEL;
extern std::string STABILIZATION_HORIZON_LOCK_APPLY_LABEL;
extern std::string STABILIZATION_CAMERAWORK_OPTIMIZATION_APPLY_LABEL;
extern std::string MANUAL_ROLL_ANGLE_VALUE_LABEL;
extern std::string LENS_BREATHING_COMPENSATION_GROUP_LABEL;
extern std::string LENS_BREATHING_COMPENSATION_APPLY_LABEL;
extern std::string LENS_BREATHING_COMPENSATION_MODE_SELECT_LABEL;
extern std::string LENS_BREATHING_COMPENSATION_AUTO_CROPPING_AMOUNT_LABEL;
extern std::string LENS_BREATHING_COMPENSATION_MANUAL_CROPPING_AMOUNT_LABEL;
extern std::string OUTPUT_SUMMARY_GROUP_LABEL;
extern std::string LENS_DISTORTION_CORRECTION_GROUP_LABEL;
extern std::string LENS_DISTORTION_CORRECTION_APPLY_LABEL;
extern std::string ROLLING_SHUTTER_REPAIR_GROUP_LABEL;
extern std::string ROLLING_SHUTTER_REPAIR_APPLY_LABEL;
// From here on the names repeat those of the untranslated namespace; its three hint messages have
// no counterpart here.
extern std::string MESSAGE_NOT_SELECTED_CLIP;
extern std::string MESSAGE_NOT_ANALYZED_CLIP;
extern std::string MESSAGE_ANALYSIS_PARTIAL_SUCCESSED;
extern std::string MESSAGE_ANALYSIS_FAILED;
extern std::string MESSAGE_ANALYZED_CLIP;
extern std::string ERROR_MESSAGE5;
extern std::string MESSAGE_ENGINE_UNAVAILABLE;

// Order matters in these lists: a pop-up default is a position, so moving an item changes which
// one it selects.
extern std::vector<std::string> STABILIZATION_MODE_SELECT_ITEMS;
extern std::vector<std::string> LENS_BREATHING_COMPENSATION_MODE_SELECT_ITEMS;
extern std::vector<std::string> STABILIZATION_STRENGTH_SELECT_ITEMS;

// Defaults and ranges; a pop-up default is a zero-based item position.
inline constexpr bool STABILIZATION_APPLY_DEFAULT_VALUE = true;
inline constexpr bool STABILIZATION_ALLOW_BLACK_AREA_APPLY_DEFAULT_VALUE = false;
inline constexpr double STABILIZATION_AUTO_CROPPING_AMOUNT_DEFAULT_VALUE = 0.0;
inline constexpr double STABILIZATION_AUTO_CROPPING_AMOUNT_MIN = 0.0;
inline constexpr double STABILIZATION_AUTO_CROPPING_AMOUNT_MAX = 1.0;
// The MAX before CROPPING belongs to the parameter, the ending after AMOUNT to its range. This
// value starts at the top of its range, while the automatic and manual amounts start at the bottom
// of theirs.
inline constexpr double STABILIZATION_MAX_CROPPING_AMOUNT_DEFAULT_VALUE = 1.0;
inline constexpr double STABILIZATION_MAX_CROPPING_AMOUNT_MIN = 0.0;
inline constexpr double STABILIZATION_MAX_CROPPING_AMOUNT_MAX = 1.0;
inline constexpr double STABILIZATION_MANUAL_CROPPING_AMOUNT_DEFAULT_VALUE = 0.0;
inline constexpr double STABILIZATION_MANUAL_CROPPING_AMOUNT_MIN = 0.0;
inline constexpr double STABILIZATION_MANUAL_CROPPING_AMOUNT_MAX = 1.0;
// Position 2 is the third item, the middle of the positions 0 to 4 that strengthOfItem takes
// without clamping. The two mode pop-ups have lists above but no default here.
inline constexpr int STABILIZATION_STRENGTH_SELECT_DEFAULT_VALUE = 2;
inline constexpr bool STABILIZATION_HORIZON_LOCK_APPLY_DEFAULT_VALUE = false;
inline constexpr bool STABILIZATION_CAMERAWORK_OPTIMIZATION_APPLY_DEFAULT_VALUE = false;
// The roll starts midway between -5 and 5. Its magnification enters outputMagnification only under
// horizon lock, which starts off.
inline constexpr double MANUAL_ROLL_ANGLE_DEFAULT_VALUE = 0.0;
inline constexpr double MANUAL_ROLL_ANGLE_MIN = -5.0;
inline constexpr double MANUAL_ROLL_ANGLE_MAX = 5.0;
inline constexpr bool LENS_BREATHING_COMPENSATION_APPLY_DEFAULT_VALUE = true;
inline constexpr double LENS_BREATHING_COMPENSATION_AUTO_CROPPING_AMOUNT_DEFAULT_VALUE = 0.0;
inline constexpr double LENS_BREATHING_COMPENSATION_AUTO_CROPPING_AMOUNT_MIN = 0.0;
inline constexpr double LENS_BREATHING_COMPENSATION_AUTO_CROPPING_AMOUNT_MAX = 1.0;
// This constant and the next have a default but no range of their own.
inline constexpr double LENS_BREATHING_COMPENSATION_AUTO_CROPPING_AMOUNT__B_DEFAULT_VALUE = 0.0;
inline constexpr double LENS_BREATHING_COMPENSATION_AUTO_CROPPING_AMOUNT_SB_DEFAULT_VALUE = 0.0;
inline constexpr double LENS_BREATHING_COMPENSATION_MAX_CROPPING_AMOUNT_DEFAULT_VALUE = 1.0;
inline constexpr double LENS_BREATHING_COMPENSATION_MAX_CROPPING_AMOUNT_MIN = 0.0;
inline constexpr double LENS_BREATHING_COMPENSATION_MAX_CROPPING_AMOUNT_MAX = 1.0;
inline constexpr double LENS_BREATHING_COMPENSATION_MANUAL_CROPPING_AMOUNT_DEFAULT_VALUE = 0.0;
inline constexpr double LENS_BREATHING_COMPENSATION_MANUAL_CROPPING_AMOUNT_MIN = 0.0;
inline constexpr double LENS_BREATHING_COMPENSATION_MANUAL_CROPPING_AMOUNT_MAX = 1.0;
// The summary values are whole numbers in X and Y pairs, unlike the cropping amounts, and have no
// range here.
inline constexpr int OUTPUT_SUMMARY_SOURCE_RESOLUTION_DEFAULT_X = 0;
inline constexpr int OUTPUT_SUMMARY_SOURCE_RESOLUTION_DEFAULT_Y = 0;
inline constexpr int OUTPUT_SUMMARY_CORRECTED_CROP_DEFAULT_X = 0;
inline constexpr int OUTPUT_SUMMARY_CORRECTED_CROP_DEFAULT_Y = 0;
inline constexpr int OUTPUT_SUMMARY_MIN_CROP_DEFAULT_X = 0;
inline constexpr int OUTPUT_SUMMARY_MIN_CROP_DEFAULT_Y = 0;
inline constexpr bool LENS_DISTORTION_CORRECTION_APPLY_DEFAULT_VALUE = true;
// Of the apply switches of the four corrections, this is the only one that starts off;
// stabilisation, lens breathing and lens distortion start on.
inline constexpr bool ROLLING_SHUTTER_REPAIR_APPLY_DEFAULT_VALUE = false;

}  // namespace EFFECT_PARAM_UI_LABEL

}  // namespace zenoth::core
