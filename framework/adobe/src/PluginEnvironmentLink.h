// What the stabilisation effect's host layer alone takes from its surroundings (the shared steps
// are in framework/adobe/EffectHost.h).
#pragma once

#include <string>

namespace zenoth::framework::adobe::env {

// Points the engine bridge at the bundle's library folder.
void installLibraryFolderSource();

}  // namespace zenoth::framework::adobe::env
