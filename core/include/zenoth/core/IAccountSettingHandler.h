// The account, help and version rows at the end of the effect's panel. The sign-out button's name
// shows the account identifier and the help button's name the version text.
#pragma once

#include <memory>

#include "zenoth/core/ParamInterfaces.h"

namespace zenoth::core {

class IAccountSettingHandler {
 public:
  virtual std::shared_ptr<IGroupBase> signInGroup() = 0;
  virtual std::shared_ptr<IButtonParam> signInButton() = 0;
  virtual std::shared_ptr<IButtonParam> signOutButton() = 0;
  virtual std::shared_ptr<IButtonParam> viewAccountButton() = 0;
  virtual std::shared_ptr<ITextBoxParam> accountID() = 0;
  virtual std::shared_ptr<IButtonParam> helpButton() = 0;
  virtual std::shared_ptr<ITextBoxParam> version() = 0;
  virtual std::shared_ptr<IButtonParam> checkInformation() = 0;

 protected:
  // Destroyed through the shared pointer that owns the implementation.
  ~IAccountSettingHandler() = default;
};

}  // namespace zenoth::core
