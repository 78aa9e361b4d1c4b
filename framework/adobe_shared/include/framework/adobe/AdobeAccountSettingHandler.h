// The account rows of the panel over one host call's parameters, at the host indices of the effect
// that makes the handler.
#pragma once

#include <memory>
#include <mutex>

#include "framework/adobe/AdobeEffectParamUiHandler.h"
#include "framework/adobe/AdobeParams.h"
#include "zenoth/core/IAccountSettingHandler.h"

namespace zenoth::framework::adobe {

// Host indices of an effect's account and help rows.
struct AccountRows {
  std::int32_t group, signIn, signOut, viewAccount, groupEnd, help, checkInformation;
};
// The rows of the effect this code is linked into (each effect defines it).
const AccountRows& effectAccountRows();

class AdobeAccountSettingHandler final : public zenoth::core::IAccountSettingHandler {
 public:
  // Acquires the parameter utility suite; without it the host's message is set and 13 thrown.
  // At the rows of the effect this code is linked into.
  AdobeAccountSettingHandler(FxInData* in_data, FxOutData* out_data, FxParamDef* params[])
      : AdobeAccountSettingHandler(in_data, out_data, params, effectAccountRows()) {}
  AdobeAccountSettingHandler(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], const AccountRows& rows);
  ~AdobeAccountSettingHandler();
  AdobeAccountSettingHandler(const AdobeAccountSettingHandler&) = delete;
  AdobeAccountSettingHandler& operator=(const AdobeAccountSettingHandler&) = delete;

  std::shared_ptr<zenoth::core::IGroupBase> signInGroup() override;
  std::shared_ptr<zenoth::core::IButtonParam> signInButton() override;
  std::shared_ptr<zenoth::core::IButtonParam> signOutButton() override;
  std::shared_ptr<zenoth::core::IButtonParam> viewAccountButton() override;
  std::shared_ptr<zenoth::core::ITextBoxParam> accountID() override;
  std::shared_ptr<zenoth::core::IButtonParam> helpButton() override;
  std::shared_ptr<zenoth::core::ITextBoxParam> version() override;
  std::shared_ptr<zenoth::core::IButtonParam> checkInformation() override;

 private:
  ParamAccess access(std::int32_t index);

  AccountRows m_rows;
  FxInData* m_in;
  FxOutData* m_out;
  FxParamDef** m_params;
  const FxParamUtilsSuite* m_suite = nullptr;
  std::mutex m_wrapperMutex;
  // The most recent wrapper each operation handed out.
  std::shared_ptr<zenoth::core::IGroupBase> m_signInGroup;
  std::shared_ptr<zenoth::core::IButtonParam> m_signIn, m_signOut, m_viewAccount, m_help, m_checkInformation;
  std::shared_ptr<zenoth::core::ITextBoxParam> m_accountID, m_version;
};

// Defined here, in the effect's own units, next to the effect's rows.
inline std::shared_ptr<AdobeAccountSettingHandler> AdobeUsecases2::getAccountSetting(FxInData* in_data,
                                                                                     FxOutData* out_data,
                                                                                     FxParamDef* params[]) {
  return std::make_shared<AdobeAccountSettingHandler>(in_data, out_data, params);
}

}  // namespace zenoth::framework::adobe

// The stabilisation effect's indices (AccountIndex) come with this header for its own code.
#if !defined(VOP_COLOUR_EFFECT) && !defined(VOP_ADOBE_SHARED_BUILD)
#include "framework/adobe/AccountIndex.h"
#endif
