// The colour effect's own setting in the settings file; the rest of what its host layer takes from
// the plug-in environment and the core is shared with the stabilisation effect
// (framework/adobe/EffectHost.h, framework/adobe/ProcessCore.h).
#pragma once

namespace zenoth::framework::adobe::colourenv {

// The "hideNote" setting of the settings file (false when unset).
bool readHideNoteConfig();
void writeHideNoteConfig(bool hide);

}  // namespace zenoth::framework::adobe::colourenv
