/*
 * Shows the application's one-button error alerts and tests for a network. The alerts all go
 * through show, which localizes both the message and the button; checkNetworking adds an alert,
 * and if asked the end of the application, to the test that hasNetwork makes.
 */
#include "signin/Alerts.h"

#include <cstdio>

#include "vop/platform/Application.h"
#include "vop/platform/Localization.h"
#include "vop/platform/SystemServices.h"
#include "vop/platform/Ui.h"

namespace signin {

std::string localized(const std::string& key) { return vop::platform::localizedString(key); }

namespace Alerts {

namespace {
int show(const char* key) {
  vop::platform::AlertSpec spec;
  spec.message = localized(key);
  spec.buttons = {localized("STRID_CMN_OK_ALL")};
  return vop::platform::ui()->showAlert(spec);
}
}  // namespace

int showErrorAlertNetwork() { return show("STRID_err_common_network_off"); }
int showErrorAlertCommunication() { return show("STRID_err_common_connect_err"); }
int showErrorAlertUnknown() { return show("STRID_err_common_other"); }
int showErrorAlertMaintain() { return show("STRID_warning_dialog_maintenance"); }

}  // namespace Alerts

namespace Helper {

bool hasNetwork() {
  const auto monitor = vop::platform::Reachability::make();
  return monitor && monitor->isReachable();
}

// A monitor that cannot be made counts as no network. With terminate set the alert still comes
// first, so the user learns why the application ends.
bool checkNetworking(bool terminate) {
  const auto monitor = vop::platform::Reachability::make();
  if (!monitor) {
    std::puts("[Error] Reachability init failed");
    std::fflush(stdout);
  } else if (monitor->isReachable()) {
    return true;
  }
  Alerts::showErrorAlertNetwork();
  if (terminate) {
    if (auto* app = vop::platform::Application::shared()) app->terminate();
  }
  return false;
}

}  // namespace Helper

}  // namespace signin
