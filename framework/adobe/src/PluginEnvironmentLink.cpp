#include "PluginEnvironmentLink.h"

#include "kv/KvCommon.h"
#include "velm_manager/SharedLibManager.h"
#include "zenoth/core/HostLanguage.h"
#include "zenoth/core/PluginFolders.h"
#include "zenoth/module/Codepage.h"
#include "zenoth/module/Language.h"
#include "zenoth/module/Translation.h"

namespace zenoth::framework::adobe::env {

std::string hostText(const std::wstring& english) { return zenoth::module::utf8_to_system_codepageEx(english); }

std::string ofxFolder() { return zenoth::core::get_ofx_folder(); }
std::string resourceFolder() { return zenoth::core::get_resource_folder(); }
std::string tokenFolder() { return zenoth::core::get_token_folder(); }

void installLibraryFolderSource() { velm_manager::setLibraryFolderSource(&zenoth::core::get_library_folder); }

void setHostLanguage(const std::string& language) {
  // The core's part (the host language and a fresh dictionary), then the environment's own step.
  zenoth::core::set_premiere_language(language);
  zenoth::module::initialize_lang();
  zenoth::module::init_locale(language);
}

}  // namespace zenoth::framework::adobe::env
