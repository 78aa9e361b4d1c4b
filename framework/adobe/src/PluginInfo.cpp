#include "framework/adobe/PluginInfo.h"

#include "kv/KvCommon.h"
#include "PluginEnvironmentLink.h"

namespace zenoth::framework::adobe::PLUGIN_INFO {

// Constant-initialised (empty) before any load-time initialiser runs, so the entry unit's
// initialiser may fill them whatever the order of units.
constinit std::string NAME;
constinit std::string PLUGIN_NAME;
constinit std::string DESCRIPTION;

void buildTexts() {
  DESCRIPTION = env::hostText(L"Stabilises clips and corrects their lenses with the metadata the camera recorded.");
  PLUGIN_NAME = env::hostText(L"Vireon Omnel Plugin");
  NAME = env::hostText(L"Adjust clip");
}

}  // namespace zenoth::framework::adobe::PLUGIN_INFO
