// The colour effect's own parameter labels, option list and clip-status message.
#pragma once

#include <string>
#include <vector>

namespace zenoth::core {

// Narrow texts as the host shows them: translated into the host's UI language and converted to
// its code page by init (global set-up, after the common labels).
struct EFFECT_PARAM_UI_LABEL {
  static inline std::string EI_CLIP_STATUS_LABEL;
  static inline std::string EI_MODE_SELECT_LABEL;
  static inline std::vector<std::string> EI_MODE_SELECT_ITEMS;  // Metadata, Manual, Off
  static inline std::string EI_EMBEDDEDLUT_GROUP_LABEL;
  static inline std::string EI_EMBEDDEDLUT_APPLY_LABEL;
  static inline std::string EXPOSURE_GROUP_LABEL;
  static inline std::string EXPOSURE_VALUE_LABEL;
  static inline std::string EXPOSURE_SUMMARY_GROUP_LABEL;

  // Fills (or refills) every label.
  static void init();
};

// Kept in English; translated when the clip-status row is drawn.
struct EFFECT_PARAM_UI_LABEL_UNTRANSLATED {
  static inline const std::wstring EI_CLIP_STATUS_MESSAGE_LABEL =
      L"This clip does not contain sufficient metadata for color correction. The operation has been canceled.";
};

}  // namespace zenoth::core
