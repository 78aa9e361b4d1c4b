// The service environment of the sign-in application: the environment word of
// "<Application Support>/Arvo/target_env.txt" (whole content, untrimmed, case-sensitive) and the
// base address of the imaging web service it selects. Host names are build settings (the
// services' settings, which test-hook builds let a settings file replace).
#pragma once

#include <string>

namespace signin {

// The file's content unchanged; "PROD" without an Application Support folder; empty when the file
// cannot be read as UTF-8 text.
std::string getEnvInfo();
// The base address for the environment word read now: "DEV", "QA", "QA2", "QA7", "STG", else
// production. Scheme and host (and any port), no trailing '/'.
std::string getSignInBaseUrl();
// getSignInBaseUrl() of the first use, kept for the life of the process.
const std::string& baseUrlStr();
// The production base address, whatever the environment file says.
std::string productionBaseUrl();
// The base address of the account requests by the agreement checker's privacy-policy mode
// (Helper::loadPpMode): "0" production, "1" the first test environment ("QA"), "2"
// getSignInBaseUrl() read anew; any other mode or none: baseUrlStr().
std::string ppModeBaseUrlStr();

}  // namespace signin
