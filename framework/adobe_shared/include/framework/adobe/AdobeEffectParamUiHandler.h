// Declaring the effect's parameters to the host: the plug-in's few parameter kinds (group, button,
// check box, pop-up, slider, custom-drawn text row and hidden values) as host definitions, and the
// parameter list itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vop/host/FxSuites.h"

namespace zenoth::framework::adobe {

class AdobeEffectParamUiHandler {
 public:
  // Acquires the parameter utility suite for the object's life; without it the command fails
  // with the host error 13.
  AdobeEffectParamUiHandler(FxInData* in_data, FxOutData* out_data, FxParamDef* params[]);
  ~AdobeEffectParamUiHandler();
  AdobeEffectParamUiHandler(const AdobeEffectParamUiHandler&) = delete;
  AdobeEffectParamUiHandler& operator=(const AdobeEffectParamUiHandler&) = delete;

  FxErr addGroup(const std::string& title, std::int32_t diskId);
  FxErr addGroupEnd(std::int32_t diskId);
  FxErr addButton(const std::string& name, const std::string& text, std::int32_t diskId, bool visible);
  FxErr addCheckBox(const std::string& label, std::int32_t diskId, bool initial);
  FxErr addSelectBox(const std::string& label, const std::vector<std::string>& items, std::int32_t diskId,
                     std::int32_t defaultIndex);
  FxErr addFloatSlider(const std::string& label, std::int32_t diskId, double minimum, double maximum,
                       double defaultValue, std::int16_t decimals);
  FxErr addTextBox(const std::string& label, std::int32_t diskId, bool visible);
  FxErr addSecretBool(const std::string& name, std::int32_t diskId, bool value);
  FxErr addSecretInt(const std::string& name, std::int32_t diskId, std::int32_t value);
  FxErr addSecretDouble(const std::string& name, std::int32_t diskId, double value);
  FxErr addSecretString(const std::string& name, std::int32_t diskId);
  FxErr registerCustomUI();
  // The pop-up's choice text: the items joined by '|'.
  static std::string makeOptionListStr(const std::vector<std::string>& items);

 private:
  FxErr add(FxParamDef& def);
  // A hidden number: an invisible, disabled float slider over the whole single-precision range.
  FxErr addSecretNumber(const std::string& name, std::int32_t diskId, double value, std::int16_t decimals);
  void setName(FxParamDef& def, const std::string& name) const;

  FxInData* m_in;
  FxOutData* m_out;
  FxParamDef** m_params;
  const FxParamUtilsSuite* m_paramUtils = nullptr;
};

// Disk ids of the rows both effects declare alike: configuration, account management, help and
// version.
struct CommonRowIds {
  std::int32_t configurationGroup, hideNote, configurationGroupEnd;
  std::int32_t accountGroup, signIn, signOut, viewAccount, accountPrivacy, accountTerms, accountGroupEnd;
  std::int32_t helpGroup, help, checkInformation, appEula, appPrivacy, helpGroupEnd;
};
// Declares those rows in host order (the regional buttons shown in the China region, Check
// Information elsewhere); the results or'ed together.
FxErr declareCommonRows(AdobeEffectParamUiHandler& handler, const CommonRowIds& ids);

class AdobeParamSettingHandler;
class AdobeAccountSettingHandler;
class AdobePtrData;

class AdobeUsecases2 {
 public:
  // A new parameter handler over one host call's parameters (see AdobeParamSettingHandler.h).
  static std::shared_ptr<AdobeParamSettingHandler> getParamSetting(FxInData* in_data, FxOutData* out_data,
                                                                   FxParamDef* params[], AdobePtrData* record);
  // A new account handler over one host call's parameters, made for every call that needs one.
  static std::shared_ptr<AdobeAccountSettingHandler> getAccountSetting(FxInData* in_data, FxOutData* out_data,
                                                                       FxParamDef* params[]);
  static std::shared_ptr<AdobeEffectParamUiHandler> createEffectParamUiHandler(FxInData* in_data, FxOutData* out_data,
                                                                               FxParamDef* params[]);
};

}  // namespace zenoth::framework::adobe

// The stabilisation effect's parameter list (AdobeUIManager) comes with this header for its own code;
// the colour effect declares an AdobeUIManager of its own instead.
#if !defined(VOP_COLOUR_EFFECT) && !defined(VOP_ADOBE_SHARED_BUILD)
#include "framework/adobe/AdobeUIManager.h"
#endif
