// The colour effect's parameter list.
#include <string>

#include "kv/KvCommon.h"
#include "colour/EffectParamUiLabel.h"
#include "colour/effect/AdobeParamSettingHandler.h"
#include "framework/adobe/PluginInfo.h"
#include "zenoth/core/EffectParamUiLabelCommon.h"
#include "zenoth/core/ServiceHandleManager.h"

namespace zenoth::framework::adobe {

// Declares the rows in panel order. The number given with each label is the row's own and does not
// follow its position: 27 and 32 come before 2. Errors are combined with OR, so a failed row does
// not stop the later ones, and the result tells that something failed but not which row.
FxErr AdobeUIManager::setInitialUi(const std::shared_ptr<AdobeEffectParamUiHandler>& handler) {
  using L = zenoth::core::EFFECT_PARAM_UI_LABEL;
  namespace C = zenoth::core::EFFECT_PARAM_UI_LABEL_COMMON;
  AdobeEffectParamUiHandler& h = *handler;
  FxErr err = FX_ERR_NONE;
  err |= h.addTextBox(C::MESSAGE_NOTES_LABEL, 27, true);
  err |= h.addTextBox(L::EI_CLIP_STATUS_LABEL, 32, true);
  err |= h.addSelectBox(L::EI_MODE_SELECT_LABEL, L::EI_MODE_SELECT_ITEMS, 2, 0);
  err |= h.addGroup(L::EI_EMBEDDEDLUT_GROUP_LABEL, 3);
  err |= h.addCheckBox(L::EI_EMBEDDEDLUT_APPLY_LABEL, 4, true);
  err |= h.addGroupEnd(5);
  err |= h.addGroup(L::EXPOSURE_GROUP_LABEL, 6);
  // The bounds equal 38 thirds of a stop, 38 / 3 = 12.67. They are starting values, which
  // setUiDoubleSlider replaces with a range computed from the ISO.
  err |= h.addFloatSlider(L::EXPOSURE_VALUE_LABEL, 7, -12.67, 12.67, 4.0, 2);
  err |= h.addGroupEnd(8);
  err |= h.addTextBox(L::EXPOSURE_SUMMARY_GROUP_LABEL, 9, true);
  err |= declareCommonRows(h, {28, 29, 30, 11, 12, 13, 46, 47, 48, 14, 19, 20, 31, 49, 50, 21});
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
  // The custom drawing is registered only when every row was accepted.
  if (err != FX_ERR_NONE) return err;
  return h.registerCustomUI();
}

}  // namespace zenoth::framework::adobe
