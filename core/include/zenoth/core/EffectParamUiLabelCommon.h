// The UI vocabulary both effects share: notes, configuration, account, help and version labels in the
// host's UI language and its Mac text encoding (filled by init at every global set-up, before the
// effect's own labels), and the untranslated importer warning.
#pragma once

#include <string>

namespace zenoth::core {

// The labels both effects share, filled by init at every global set-up (before the effect's own).
namespace EFFECT_PARAM_UI_LABEL_COMMON {

void init();

extern std::string ACCOUNT_MANAGEMENT_GROUP_LABEL;
extern std::string SIGN_IN_BUTTON_LABEL;
extern std::string SIGN_OUT_BUTTON_LABEL;
extern std::string VIEW_ACCOUNT_BUTTON_LABEL;
extern std::string ACCOUNT_PP_BUTTON_LABEL;
extern std::string ACCOUNT_TOS_BUTTON_LABEL;
extern std::string HELP_AND_VERSION_GROUP_LABEL;
extern std::string HELP_AND_VERSION_BUTTON_LABEL;
extern std::string HELP_AND_VERSION_VERSION_LABEL;
extern std::string CHECK_INFORMATION_BUTTON_LABEL;
extern std::string APP_EULA_BUTTON_LABEL;
extern std::string APP_PP_BUTTON_LABEL;
extern std::string CONFIGURATION_GROUP_LABEL;
extern std::string CONFIGURATION_HIDE_NOTE_LABEL;
extern std::string MESSAGE_NOTES_LABEL;
extern std::string MESSAGE_WARINING_LABEL;

}  // namespace EFFECT_PARAM_UI_LABEL_COMMON

namespace EFFECT_PARAM_UI_LABEL_COMMON_UNTRANSLATED {
// The legacy-project message: three lines joined by line feeds.
extern const std::wstring IMPORTER_WARNING;
}  // namespace EFFECT_PARAM_UI_LABEL_COMMON_UNTRANSLATED

}  // namespace zenoth::core
