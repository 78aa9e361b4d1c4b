/*
 * Holds a shared set of UI label texts and fills them at run time. The strings start out empty;
 * init() converts each wide literal to the system codepage and stores the result in place, so code
 * that copies a label before init() has run gets an empty string. The importer warning stands
 * apart: it is a constant wide string that init() neither converts nor changes.
 */
#include "zenoth/core/EffectParamUiLabelCommon.h"

#include <utility>

#include "kv/KvCommon.h"
#include "zenoth/module/Codepage.h"

namespace zenoth::core {

namespace EFFECT_PARAM_UI_LABEL_COMMON {

// A new label needs both a definition here and its own row in init(); without the row it stays
// empty.
std::string ACCOUNT_MANAGEMENT_GROUP_LABEL;
std::string SIGN_IN_BUTTON_LABEL;
std::string SIGN_OUT_BUTTON_LABEL;
std::string VIEW_ACCOUNT_BUTTON_LABEL;
std::string ACCOUNT_PP_BUTTON_LABEL;
std::string ACCOUNT_TOS_BUTTON_LABEL;
std::string HELP_AND_VERSION_GROUP_LABEL;
std::string HELP_AND_VERSION_BUTTON_LABEL;
std::string HELP_AND_VERSION_VERSION_LABEL;
std::string CHECK_INFORMATION_BUTTON_LABEL;
std::string APP_EULA_BUTTON_LABEL;
std::string APP_PP_BUTTON_LABEL;
std::string CONFIGURATION_GROUP_LABEL;
std::string CONFIGURATION_HIDE_NOTE_LABEL;
std::string MESSAGE_NOTES_LABEL;
std::string MESSAGE_WARINING_LABEL;

void init() {
  const std::pair<std::string*, const wchar_t*> labels[] = {
      {&ACCOUNT_MANAGEMENT_GROUP_LABEL, L"Account Management"},
      {&SIGN_IN_BUTTON_LABEL, L"Sign in"},
      {&SIGN_OUT_BUTTON_LABEL, L"Sign out"},
      {&VIEW_ACCOUNT_BUTTON_LABEL, L"View Account"},
      {&ACCOUNT_PP_BUTTON_LABEL, L"Account Privacy Policy"},
      {&ACCOUNT_TOS_BUTTON_LABEL, L"Account Terms of Service"},
      {&HELP_AND_VERSION_GROUP_LABEL, L"Help & Version"},
      {&HELP_AND_VERSION_BUTTON_LABEL, L"Help"},
      {&HELP_AND_VERSION_VERSION_LABEL, L"Version"},
      {&CHECK_INFORMATION_BUTTON_LABEL, L"Check Information"},
      {&APP_EULA_BUTTON_LABEL, L"App End-User License Agreement"},
      {&APP_PP_BUTTON_LABEL, L"App Privacy Policy"},
      {&CONFIGURATION_GROUP_LABEL, L"Configuration"},
      {&CONFIGURATION_HIDE_NOTE_LABEL, L"Hide notes"},
      {&MESSAGE_NOTES_LABEL, L"Notes"},
      {&MESSAGE_WARINING_LABEL, L"Warning"},
  };
  // Each row holds the address of a label, so the assignment writes to the namespace variable
  // itself. Running init() again converts the texts anew and overwrites the labels.
  for (const auto& [member, text] : labels) *member = zenoth::module::utf8_to_system_codepageEx(text);
}

}  // namespace EFFECT_PARAM_UI_LABEL_COMMON

namespace EFFECT_PARAM_UI_LABEL_COMMON_UNTRANSLATED {
const std::wstring IMPORTER_WARNING =
    L"This project contains plugins from before version 2.0.\n"
    L"To remove a plugin earlier than version 2.0 from this project, delete the corresponding clip from the media "
    L"pool and restart the app.\n"
    L"You can also continue working without deleting and re-importing the clips.";
}  // namespace EFFECT_PARAM_UI_LABEL_COMMON_UNTRANSLATED

}  // namespace zenoth::core
