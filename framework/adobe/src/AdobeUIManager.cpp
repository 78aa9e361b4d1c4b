/*
 * Declares the effect's whole parameter list to the host, as part of ParamsSetup: first the rows
 * of the panel, then a table of hidden values that keep the instance's state with the project. Two
 * numberings run side by side. The place in the order of calls gives the host index, by which the
 * panel commands recognise a row, and the number passed along is a separate id that does not
 * follow that order. Changing the order therefore moves indices, and the constants used by the
 * panel commands have to move with it. Custom drawing is registered at the end, once the
 * declarations have succeeded.
 */
#include "framework/adobe/AdobeUIManager.h"

#include <string>

#include "kv/KvCommon.h"
#include "framework/adobe/PluginInfo.h"
#include "zenoth/core/EffectParamUiLabel.h"
#include "zenoth/core/ServiceHandleManager.h"

namespace zenoth::framework::adobe {

// Results are gathered with a bitwise or, so one failing row does not stop the later ones from
// being declared. The combined value says that something failed, not which row, and may mix the
// bits of several errors.
FxErr AdobeUIManager::setInitialUi(const std::shared_ptr<AdobeEffectParamUiHandler>& handler) {
  namespace L = zenoth::core::EFFECT_PARAM_UI_LABEL;
  namespace C = zenoth::core::EFFECT_PARAM_UI_LABEL_COMMON;
  AdobeEffectParamUiHandler& h = *handler;
  FxErr err = FX_ERR_NONE;
  // Visible and custom-drawn rows, indices 1 to 46.
  err |= h.addTextBox(C::MESSAGE_NOTES_LABEL, 41, false);
  // Second call, hence host index 2; that its id is also 2 is a coincidence, as the row before it
  // has index 1 and id 41.
  err |= h.addButton(L::ANALYZE_BUTTON_LABEL, L::ANALYZE_BUTTON_LABEL, 2, true);
  err |= h.addTextBox(L::ANALYZE_STATUS_MESSAGE_LABEL, 3, true);
  err |= h.addGroup(L::LENS_DISTORTION_CORRECTION_GROUP_LABEL, 42);
  err |=
      h.addCheckBox(L::LENS_DISTORTION_CORRECTION_APPLY_LABEL, 44, L::LENS_DISTORTION_CORRECTION_APPLY_DEFAULT_VALUE);
  // Group ends are rows as well and use up a host index: this one is index 6, with id 43, although
  // the check box before it has id 44.
  err |= h.addGroupEnd(43);
  err |= h.addGroup(L::LENS_BREATHING_COMPENSATION_GROUP_LABEL, 4);
  err |=
      h.addCheckBox(L::LENS_BREATHING_COMPENSATION_APPLY_LABEL, 5, L::LENS_BREATHING_COMPENSATION_APPLY_DEFAULT_VALUE);
  err |= h.addSelectBox(L::LENS_BREATHING_COMPENSATION_MODE_SELECT_LABEL,
                        L::LENS_BREATHING_COMPENSATION_MODE_SELECT_ITEMS, 6, 0);
  err |= h.addFloatSlider(L::LENS_BREATHING_COMPENSATION_AUTO_CROPPING_AMOUNT_LABEL, 7,
                          L::LENS_BREATHING_COMPENSATION_AUTO_CROPPING_AMOUNT_MIN,
                          L::LENS_BREATHING_COMPENSATION_AUTO_CROPPING_AMOUNT_MAX,
                          L::LENS_BREATHING_COMPENSATION_AUTO_CROPPING_AMOUNT_DEFAULT_VALUE, 3);
  // The manual slider shares the limits and the default of the automatic one, so a change to those
  // constants moves both.
  err |= h.addFloatSlider(L::LENS_BREATHING_COMPENSATION_MANUAL_CROPPING_AMOUNT_LABEL, 49,
                          L::LENS_BREATHING_COMPENSATION_AUTO_CROPPING_AMOUNT_MIN,
                          L::LENS_BREATHING_COMPENSATION_AUTO_CROPPING_AMOUNT_MAX,
                          L::LENS_BREATHING_COMPENSATION_AUTO_CROPPING_AMOUNT_DEFAULT_VALUE, 3);
  err |= h.addGroupEnd(8);
  err |= h.addGroup(L::ROLLING_SHUTTER_REPAIR_GROUP_LABEL, 9);
  err |= h.addCheckBox(L::ROLLING_SHUTTER_REPAIR_APPLY_LABEL, 10, L::ROLLING_SHUTTER_REPAIR_APPLY_DEFAULT_VALUE);
  err |= h.addTextBox(C::MESSAGE_NOTES_LABEL, 11, false);
  err |= h.addGroupEnd(12);
  err |= h.addGroup(L::STABILIZATION_GROUP_LABEL, 13);
  err |= h.addCheckBox(L::STABILIZATION_APPLY_LABEL, 14, L::STABILIZATION_APPLY_DEFAULT_VALUE);
  err |= h.addSelectBox(L::STABILIZATION_MODE_SELECT_LABEL, L::STABILIZATION_MODE_SELECT_ITEMS, 15, 0);
  err |= h.addFloatSlider(L::STABILIZATION_AUTO_CROPPING_AMOUNT_LABEL, 16, L::STABILIZATION_AUTO_CROPPING_AMOUNT_MIN,
                          L::STABILIZATION_AUTO_CROPPING_AMOUNT_MAX,
                          L::STABILIZATION_AUTO_CROPPING_AMOUNT_DEFAULT_VALUE, 3);
  // As with breathing, the range and default are those of the automatic slider.
  err |= h.addFloatSlider(L::STABILIZATION_MANUAL_CROPPING_AMOUNT_LABEL, 48, L::STABILIZATION_AUTO_CROPPING_AMOUNT_MIN,
                          L::STABILIZATION_AUTO_CROPPING_AMOUNT_MAX,
                          L::STABILIZATION_AUTO_CROPPING_AMOUNT_DEFAULT_VALUE, 3);
  err |= h.addSelectBox(L::STABILIZATION_STRENGTH_SELECT_LABEL, L::STABILIZATION_STRENGTH_SELECT_ITEMS, 46,
                        L::STABILIZATION_STRENGTH_SELECT_DEFAULT_VALUE);
  err |=
      h.addCheckBox(L::STABILIZATION_HORIZON_LOCK_APPLY_LABEL, 19, L::STABILIZATION_HORIZON_LOCK_APPLY_DEFAULT_VALUE);
  err |= h.addTextBox(C::MESSAGE_NOTES_LABEL, 20, false);
  // Has id 99, beyond those of the hidden values, while standing in the middle of the
  // stabilisation group: a new row takes an unused id and leaves the existing ones as they are.
  err |= h.addFloatSlider(L::MANUAL_ROLL_ANGLE_VALUE_LABEL, 99, L::MANUAL_ROLL_ANGLE_MIN, L::MANUAL_ROLL_ANGLE_MAX,
                          L::MANUAL_ROLL_ANGLE_DEFAULT_VALUE, 3);
  err |= h.addCheckBox(L::STABILIZATION_CAMERAWORK_OPTIMIZATION_APPLY_LABEL, 45,
                       L::STABILIZATION_CAMERAWORK_OPTIMIZATION_APPLY_DEFAULT_VALUE);
  err |= h.addCheckBox(L::STABILIZATION_ALLOW_BLACK_AREA_APPLY_LABEL, 17,
                       L::STABILIZATION_ALLOW_BLACK_AREA_APPLY_DEFAULT_VALUE);
  err |= h.addTextBox(C::MESSAGE_NOTES_LABEL, 18, false);
  err |= h.addGroupEnd(21);
  // Row 30, the last before the common rows; DrawEvent fills it with the source size and the
  // magnification.
  err |= h.addTextBox(L::OUTPUT_SUMMARY_GROUP_LABEL, 22, false);
  // Sixteen ids for the common rows, which take indices 31 to 46 (30 + 16 = 46). Their order
  // matters, since UserChangedParam recognises the buttons among them by index.
  err |= declareCommonRows(h, {24, 25, 26, 27, 28, 29, 100, 101, 102, 30, 35, 36, 47, 103, 104, 37});

  // Hidden values, indices 47 to 94.
  struct Hidden {
    // Selects the declaring call in the loop below.
    char kind;  // 'i' integer, 'b' flag, 'd' double, 's' string
    std::int32_t diskId;
    const char* name;
    // One type serves the numeric kinds: it is cast for 'i', compared with 0 for 'b' and not read
    // for 's'.
    double value;
  };
  // The index is 47 plus the position in the table, and id 76 is left out, so index and id do not
  // keep a fixed distance: id 50 has index 47, id 77 has index 73 and id 98 has index 94. An entry
  // put in the middle shifts the indices of those after it. No id here is used by a visible row.
  static const Hidden hidden[] = {
      {'i', 50, "Clip Duration", 0},
      {'i', 51, "Source Width", 0},
      {'i', 52, "Source Height", 0},
      {'i', 53, "Rotate", 0},
      {'i', 54, "Pre-Check Meta Status", 0},
      {'b', 55, "QVRN", 0},
      {'b', 56, "Enable Analyze", 0},
      {'b', 57, "Analyzed", 0},
      {'b', 58, "Never Analyzed", 1},
      {'b', 59, "Nonguaranteed Metadata", 0},
      {'b', 60, "Canceled", 0},
      {'b', 61, "Stabilization Metadata", 0},
      {'b', 62, "Lens Breathing Metadata", 0},
      {'b', 63, "Stabilization", 0},
      {'b', 64, "Len Breathing", 0},
      {'b', 65, "Horizon Lock", 0},
      {'b', 66, "Lens Distortion", 0},
      {'b', 67, "Rolling Shutter", 0},
      {'b', 68, "Camera Optimization", 0},
      {'b', 69, "Analyze Result", 0},
      {'i', 70, "Stabilize Meta Status", 0},
      {'i', 71, "Lens Breathing Meta Status", 0},
      {'i', 72, "Horizon Lock Meta Status", 0},
      {'i', 73, "Rolling Shutter Meta Status", 0},
      {'i', 74, "Lens Distortion Meta Status", 0},
      {'i', 75, "Camera Optimization Meta Status", 0},
      {'d', 77, "Stabilization Min Cropping", 0},
      {'d', 78, "Stabilization Max Cropping", 1},
      {'d', 79, "Lens Breathing Auto Cropping B", 0},
      {'d', 80, "Lens Breathing Auto Cropping SB", 0},
      {'d', 81, "Lens Breathing Min Cropping B", 0},
      {'d', 82, "Lens Breathing Min Cropping SB", 0},
      {'d', 83, "Lens Breathing Min Cropping", 0},
      {'d', 84, "Lens Breathing Max Cropping", 1},
      {'i', 85, "Major", PLUGIN_INFO::MAJOR_VERSION},
      {'i', 86, "Minor", PLUGIN_INFO::MINOR_VERSION},
      {'i', 87, "Revision", PLUGIN_INFO::BUG_VERSION},
      {'i', 88, "Build", PLUGIN_INFO::BUILD_VERSION},
      {'s', 89, "Clip Path", 0},
      {'s', 90, "Analyzed Clip Path", 0},
      {'d', 91, "Fps Ratio", 1},
      {'b', 92, "isDataFromOldVer", 0},
      {'b', 93, "isSetDefaults", 0},
      {'b', 94, "Migrated", 0},
      {'d', 95, "Stabilization Auto Cropping Old", 0},
      {'d', 96, "Stabilization Manual Cropping Old", 0},
      {'d', 97, "Lens Breathing Auto Cropping Old", 0},
      {'d', 98, "Lens Breathing Manual Cropping Old", 0},
  };
  for (const Hidden& v : hidden) {
    switch (v.kind) {
      case 'i': err |= h.addSecretInt(v.name, v.diskId, static_cast<std::int32_t>(v.value)); break;
      // "Never Analyzed" has the value 1 and so starts as true; the other flags start as false.
      case 'b': err |= h.addSecretBool(v.name, v.diskId, v.value != 0); break;
      case 'd': err |= h.addSecretDouble(v.name, v.diskId, v.value); break;
      // Takes the 's' entries and would take an unknown letter too. Strings are declared without a
      // default.
      default: err |= h.addSecretString(v.name, v.diskId); break;
    }
  }
  // Custom drawing is not registered on top of an incomplete list; the gathered error goes back
  // through ParamsSetup to the host.
  if (err != FX_ERR_NONE) return err;
  return h.registerCustomUI();
}

}  // namespace zenoth::framework::adobe
