/*
 * Keeps the hide-note choice in the plug-in's metrics store under one key, false until written, so
 * the panel's first update can restore it.
 */
#include "colour/effect/ColourEnvironment.h"

#include "kv/KvCommon.h"
#include "zenoth/module/PluginMetricsStore.h"

namespace zenoth::framework::adobe::colourenv {

namespace {
constexpr const wchar_t* kHideNoteKey = L"configuration.hideNote";
}  // namespace

bool readHideNoteConfig() { return zenoth::module::getPluginMetric<bool>(kHideNoteKey, false, false); }

void writeHideNoteConfig(bool hide) { zenoth::module::setPluginMetric<bool>(kHideNoteKey, hide); }

}  // namespace zenoth::framework::adobe::colourenv
