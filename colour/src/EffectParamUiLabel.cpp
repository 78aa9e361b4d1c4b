// The colour effect's labels, converted for the host.
#include "colour/EffectParamUiLabel.h"

#include "kv/KvCommon.h"
#include "zenoth/module/Codepage.h"

namespace zenoth::core {
namespace {

// The single point where text becomes narrow strings for the host, so labels stay wide literals
// until here.
std::string hostText(const wchar_t* english) { return module::utf8_to_system_codepageEx(english); }

}  // namespace

void EFFECT_PARAM_UI_LABEL::init() {
  EI_CLIP_STATUS_LABEL = hostText(L"Status");
  EI_MODE_SELECT_LABEL = hostText(L"EI mode");
  std::vector<std::string> items;
  // The order fixes the popup positions: the host counts from 1, so Metadata is 1, Manual 2 and
  // Off 3.
  for (const wchar_t* item : {L"Metadata", L"Manual", L"Off"}) {
    items.push_back(hostText(item));
  }
  // Replaces the whole list, so a second init() does not double the items.
  EI_MODE_SELECT_ITEMS = std::move(items);
  EI_EMBEDDEDLUT_GROUP_LABEL = hostText(L"Embedded LUT");
  EI_EMBEDDEDLUT_APPLY_LABEL = hostText(L"Use embedded LUT");
  EXPOSURE_GROUP_LABEL = hostText(L"Exposure");
  EXPOSURE_VALUE_LABEL = hostText(L"Exposure");
  EXPOSURE_SUMMARY_GROUP_LABEL = hostText(L"Exposure Summary");
}

}  // namespace zenoth::core
