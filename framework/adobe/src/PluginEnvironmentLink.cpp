/*
 * Hooks the effect core's library folder lookup into the engine's library manager.
 */
#include "PluginEnvironmentLink.h"

#include "kv/KvCommon.h"
#include "velm_manager/SharedLibManager.h"
#include "zenoth/core/PluginFolders.h"

namespace zenoth::framework::adobe::env {

// Hands over the function itself, not a path, so the folder is not looked up here.
void installLibraryFolderSource() { velm_manager::setLibraryFolderSource(&zenoth::core::get_library_folder); }

}  // namespace zenoth::framework::adobe::env
