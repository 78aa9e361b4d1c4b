/*
 * Builds the parameter views through which the core reads and changes the panel's account, help
 * and information rows. The constructor acquires the host's parameter utility suite for the
 * handler's lifetime, and each getter wraps one row index in a new view that shares this suite,
 * the call's parameter array and one mutex.
 */
#include "framework/adobe/AdobeAccountSettingHandler.h"

#include "SuiteScoper.h"
#include "framework/adobe/AdobeEffectParamUiHandler.h"

namespace zenoth::framework::adobe {

AdobeAccountSettingHandler::AdobeAccountSettingHandler(FxInData* in_data, FxOutData* out_data, FxParamDef* params[],
                                                       const AccountRows& rows)
    : m_rows(rows), m_in(in_data), m_out(out_data), m_params(params) {
  m_suite = acquireSuite<FxParamUtilsSuite>(in_data, out_data, FX_PARAM_UTILS_SUITE, FX_PARAM_UTILS_SUITE_VERSION);
}

AdobeAccountSettingHandler::~AdobeAccountSettingHandler() {
  // Releases through the stored in_data, so that pointer must still be valid when the handler is
  // destroyed.
  if (m_suite != nullptr) releaseSuite(m_in, FX_PARAM_UTILS_SUITE, FX_PARAM_UTILS_SUITE_VERSION);
}

ParamAccess AdobeAccountSettingHandler::access(std::int32_t index) {
  ParamAccess a;
  a.index = index;
  a.in = m_in;
  a.params = m_params;
  a.suite = m_suite;
  // Views hold the address of this mutex, not a copy, so none may be used after the handler is
  // gone.
  a.mutex = &m_wrapperMutex;
  return a;
}

std::shared_ptr<zenoth::core::IGroupBase> AdobeAccountSettingHandler::signInGroup() {
  // The view spans the rows from group to groupEnd.
  return m_signInGroup = std::make_shared<GroupBase>(m_rows.group, m_rows.groupEnd, access(m_rows.group));
}
std::shared_ptr<zenoth::core::IButtonParam> AdobeAccountSettingHandler::signInButton() {
  return m_signIn = std::make_shared<ButtonParam>(access(m_rows.signIn));
}
std::shared_ptr<zenoth::core::IButtonParam> AdobeAccountSettingHandler::signOutButton() {
  return m_signOut = std::make_shared<ButtonParam>(access(m_rows.signOut));
}
std::shared_ptr<zenoth::core::IButtonParam> AdobeAccountSettingHandler::viewAccountButton() {
  return m_viewAccount = std::make_shared<ButtonParam>(access(m_rows.viewAccount));
}
std::shared_ptr<zenoth::core::ITextBoxParam> AdobeAccountSettingHandler::accountID() {
  // The account id has no row of its own: it is the name of the sign-out button's row.
  return m_accountID = std::make_shared<TextBoxParamLabel>(access(m_rows.signOut));
}
std::shared_ptr<zenoth::core::IButtonParam> AdobeAccountSettingHandler::helpButton() {
  return m_help = std::make_shared<ButtonParam>(access(m_rows.help));
}
std::shared_ptr<zenoth::core::ITextBoxParam> AdobeAccountSettingHandler::version() {
  // Likewise, the version text is the help row's name.
  return m_version = std::make_shared<TextBoxParamLabel>(access(m_rows.help));
}
std::shared_ptr<zenoth::core::IButtonParam> AdobeAccountSettingHandler::checkInformation() {
  return m_checkInformation = std::make_shared<ButtonParam>(access(m_rows.checkInformation));
}

}  // namespace zenoth::framework::adobe
