#include "colour/effect/ColourEnvironment.h"

#include "kv/KvCommon.h"
#include "colour/effect/ColourAnalytics.h"
#include "zenoth/core/HostLanguage.h"
#include "zenoth/core/PluginFolders.h"
#include "zenoth/core/TQPHandlerSink.h"
#include "zenoth/module/Codepage.h"
#include "zenoth/module/Language.h"
#include "zenoth/module/PluginMetricsStore.h"
#include "zenoth/module/Translation.h"

namespace zenoth::framework::adobe::colourenv {

namespace {
constexpr const wchar_t* kHideNoteKey = L"configuration.hideNote";
}  // namespace

std::string hostText(const std::wstring& english) { return zenoth::module::utf8_to_system_codepageEx(english); }

std::string ofxFolder() { return zenoth::core::get_ofx_folder(); }
std::string resourceFolder() { return zenoth::core::get_resource_folder(); }
std::string tokenFolder() { return zenoth::core::get_token_folder(); }

void setHostLanguage(const std::string& language) {
  zenoth::core::set_premiere_language(language);
  zenoth::module::initialize_lang();
  zenoth::module::init_locale(language);
}

void setHostVersion(std::int32_t major, std::int32_t minor, std::int32_t patch) {
  zenoth::core::setAnalyticsHostVersion(major, minor, patch);
}

bool readHideNoteConfig() { return zenoth::module::getPluginMetric<bool>(kHideNoteKey, false, false); }

void writeHideNoteConfig(bool hide) { zenoth::module::setPluginMetric<bool>(kHideNoteKey, hide); }

void startColourCore() {
  // Usage events go to the online services' queue unless a sink is set already.
  namespace ca = zenoth::core::colour_analytics;
  if (auto previous = ca::setSink(nullptr)) {
    ca::setSink(std::move(previous));
  } else {
    ca::setSink(zenoth::core::makeTQPHandlerSink());
  }
  ca::start();
}

void stopColourCore() {
  if (auto sink = zenoth::core::colour_analytics::setSink(nullptr)) sink->release();
}

}  // namespace zenoth::framework::adobe::colourenv
