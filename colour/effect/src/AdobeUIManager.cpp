// The colour effect's parameter list.
#include <string>

#include "kv/KvCommon.h"
#include "colour/EffectParamUiLabel.h"
#include "colour/effect/AdobeParamSettingHandler.h"
#include "framework/adobe/PluginInfo.h"
#include "zenoth/core/EffectParamUiLabelCommon.h"
#include "zenoth/core/ServiceHandleManager.h"

namespace zenoth::framework::adobe {

FxErr AdobeUIManager::setInitialUi(const std::shared_ptr<AdobeEffectParamUiHandler>& handler) {
  using L = zenoth::core::EFFECT_PARAM_UI_LABEL;
  namespace C = zenoth::core::EFFECT_PARAM_UI_LABEL_COMMON;
  AdobeEffectParamUiHandler& h = *handler;
  const bool china = zenoth::core::ServiceHandleManager::isChinaRegion();
  const std::string version =
      std::to_string(PLUGIN_INFO::MAJOR_VERSION) + "." + std::to_string(PLUGIN_INFO::MINOR_VERSION) + "." +
      std::to_string(PLUGIN_INFO::BUG_VERSION) + "." + std::to_string(PLUGIN_INFO::BUILD_VERSION);
  FxErr err = FX_ERR_NONE;
  err |= h.addTextBox(C::MESSAGE_NOTES_LABEL, 27, true);
  err |= h.addTextBox(L::EI_CLIP_STATUS_LABEL, 32, true);
  err |= h.addSelectBox(L::EI_MODE_SELECT_LABEL, L::EI_MODE_SELECT_ITEMS, 2, 0);
  err |= h.addGroup(L::EI_EMBEDDEDLUT_GROUP_LABEL, 3);
  err |= h.addCheckBox(L::EI_EMBEDDEDLUT_APPLY_LABEL, 4, true);
  err |= h.addGroupEnd(5);
  err |= h.addGroup(L::EXPOSURE_GROUP_LABEL, 6);
  err |= h.addFloatSlider(L::EXPOSURE_VALUE_LABEL, 7, -12.67, 12.67, 4.0, 2);
  err |= h.addGroupEnd(8);
  err |= h.addTextBox(L::EXPOSURE_SUMMARY_GROUP_LABEL, 9, true);
  err |= h.addGroup(C::CONFIGURATION_GROUP_LABEL, 28);
  err |= h.addCheckBox(C::CONFIGURATION_HIDE_NOTE_LABEL, 29, false);
  err |= h.addGroupEnd(30);
  err |= h.addGroup(C::ACCOUNT_MANAGEMENT_GROUP_LABEL, 11);
  err |= h.addButton("", C::SIGN_IN_BUTTON_LABEL, 12, true);
  err |= h.addButton("email", C::SIGN_OUT_BUTTON_LABEL, 13, true);
  err |= h.addButton("", C::VIEW_ACCOUNT_BUTTON_LABEL, 46, true);
  err |= h.addButton("", C::ACCOUNT_PP_BUTTON_LABEL, 47, china);
  err |= h.addButton("", C::ACCOUNT_TOS_BUTTON_LABEL, 48, china);
  err |= h.addGroupEnd(14);
  err |= h.addGroup(C::HELP_AND_VERSION_GROUP_LABEL, 19);
  err |= h.addButton(C::HELP_AND_VERSION_VERSION_LABEL + " " + version, C::HELP_AND_VERSION_BUTTON_LABEL, 20, true);
  err |= h.addButton("", C::CHECK_INFORMATION_BUTTON_LABEL, 31, !china);
  err |= h.addButton("", C::APP_EULA_BUTTON_LABEL, 49, true);
  err |= h.addButton("", C::APP_PP_BUTTON_LABEL, 50, true);
  err |= h.addGroupEnd(21);
  err |= h.addSecretInt("EI", 33, 0);
  err |= h.addSecretInt("ISO", 34, 0);
  err |= h.addSecretBool("Has EI", 35, false);
  err |= h.addSecretBool("Has LUT", 36, false);
  err |= h.addSecretInt("Display EI", 37, 0);
  err |= h.addSecretInt("Display ISO", 38, 0);
  err |= h.addSecretDouble("Display Exposure", 39, 0.0);
  err |= h.addSecretInt("Major", 40, PLUGIN_INFO::MAJOR_VERSION);
  err |= h.addSecretInt("Minor", 41, PLUGIN_INFO::MINOR_VERSION);
  err |= h.addSecretInt("Revision", 42, PLUGIN_INFO::BUG_VERSION);
  err |= h.addSecretInt("Build", 43, PLUGIN_INFO::BUILD_VERSION);
  err |= h.addSecretString("Clip Path", 44);
  err |= h.addSecretDouble("Fps Ratio", 45, 1.0);
  if (err != FX_ERR_NONE) return err;
  return h.registerCustomUI();
}

}  // namespace zenoth::framework::adobe
