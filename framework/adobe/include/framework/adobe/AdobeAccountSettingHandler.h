// The account rows of the panel over one host call's parameters.
#pragma once

#include <memory>
#include <mutex>

#include "framework/adobe/AdobeParams.h"
#include "zenoth/core/IAccountSettingHandler.h"

namespace zenoth::framework::adobe {

// Host indices of the account and help rows.
namespace AccountIndex {
enum : std::int32_t {
  GROUP = 34,
  SIGN_IN = 35,
  SIGN_OUT = 36,
  VIEW_ACCOUNT = 37,
  GROUP_END = 40,
  HELP = 42,
  CHECK_INFORMATION = 43
};
}  // namespace AccountIndex

class AdobeAccountSettingHandler final : public zenoth::core::IAccountSettingHandler {
 public:
  // Acquires the parameter utility suite; without it the host's message is set and 13 thrown.
  AdobeAccountSettingHandler(FxInData* in_data, FxOutData* out_data, FxParamDef* params[]);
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

}  // namespace zenoth::framework::adobe
