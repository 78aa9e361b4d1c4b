// The sign-in application's four modal error alerts (their texts from the bundle's localisation of
// the language in force) and the network checks that lead to them.
#pragma once

#include <string>

namespace signin {

namespace Alerts {
// Each: an empty message, the key's text as the informative text, one button "STRID_CMN_OK_ALL";
// runs modally and returns the response (the index of the button pressed, -1 closed without one).
int showErrorAlertNetwork();
int showErrorAlertCommunication();
int showErrorAlertUnknown();
int showErrorAlertMaintain();
}  // namespace Alerts

namespace Helper {
// A reachability monitor can be made and reports a connection.
bool hasNetwork();
// True with network. Otherwise the network alert (after "[Error] Reachability init failed" when no
// monitor can be made), then, with terminate, the application's termination; false.
bool checkNetworking(bool terminate);
}  // namespace Helper

// The localised text of a "STRID_" key (the key itself when the bundle has none).
std::string localized(const std::string& key);

}  // namespace signin
