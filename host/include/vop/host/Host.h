// A host that loads an effect plug-in bundle and drives it as the editor does: registration,
// commands, the parameter array with check-out and check-in, handles, sequence data per instance,
// flattening of arbitrary data, and the suites (each of which can be made to fail).
//
// One Host lives in a process at a time: the suites' functions find it through it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "vop/host/FxEntry.h"
#include "vop/host/Image.h"
#include "vop/platform/Drawing.h"

namespace vop::host {

struct HostSettings {
  std::uint32_t applId = FX_APPL_ID_PREMIERE;
  std::uint32_t appFourCC = FX_APP_FOURCC_PREMIERE;  // answered by the app-info suite
  std::string language = "en_US";
  std::int32_t appVersion[3] = {24, 1, 0};
  std::uint32_t timeScale = 24000;  // in_data time units per second
  std::int32_t timeStep = 1000;     // one frame, in time-scale units
  PixelFormat renderFormat = PixelFormat::Bgra8;
  bool bottomUpFrames = false;  // hand frames with a negative row stride
  std::string hostName = "VOP Host";
  std::string hostVersion = "1.0";
  std::uint16_t panelColour[3] = {0x3333, 0x3333, 0x3333};  // the panel background, 16 bits a channel
  std::int32_t sourceWidth = 1920;                          // in_data's input size outside render
  std::int32_t sourceHeight = 1080;
};

// Where a draw event paints: the row's frame (edges included), which part of the row it is, and
// the width of the surface's clip bounds (below 0: the frame's width).
struct DrawArea {
  FxRect frame{0, 0, 300, 39};
  std::int32_t area = FX_EFFECT_AREA_CONTROL;
  float clipWidth = -1;
};

// What the plug-in told the registration callback.
struct Registration {
  int calls = 0;
  std::string name, matchName, category, entryPoint;
  std::uint32_t kind = 0;
  std::int32_t apiVersion = 0, apiSubVersion = 0, reservedInfo = 0;
  bool nameAndMatchNameSamePointer = false;
};

struct CommandResult {
  FxErr err = FX_ERR_NONE;
  std::string message;  // out_data->return_msg
  std::uint32_t outFlags = 0, outFlags2 = 0, myVersion = 0;
  std::int32_t numParams = 0;
};

// What a draw event painted, and the drawing objects the plug-in made and left unreleased.
struct DrawRecord {
  CommandResult result;
  std::vector<vop::platform::DrawOp> ops;
  std::size_t objectsMade = 0, objectsLeft = 0;
};

// The host's knowledge of an instance's clip.
struct ClipInfo {
  std::string path;
  std::int64_t clipTicksPerFrame = 10584000000;  // 24 frames a second
  std::int64_t timelineTicksPerFrame = 10584000000;
  std::int32_t durationFrames = 0;
  std::int32_t timelineId = 1;
  std::string streamData;  // the media's stream data as the importer left it (text)
};

// An instance as a project keeps it.
struct SavedParam {
  FxParamDef def{};  // handles and text pointers cleared
  bool hasValue = false, hasDefault = false;
  std::vector<std::uint8_t> value, dflt;  // flattened arbitrary data
};
struct SavedInstance {
  std::int32_t filterId = 0;
  ClipInfo clip;
  std::vector<SavedParam> params;  // from index 1
  bool hasSequenceData = false;
  std::vector<std::uint8_t> sequenceData;
};

class PluginBundle;

class Host {
 public:
  explicit Host(HostSettings settings = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  static Host* current();
  const HostSettings& settings() const { return settings_; }
  HostSettings& settings() { return settings_; }

  // ---- the plug-in ----
  // Loads <bundle>/Contents/MacOS/<name> (bundle "<name>.plugin", made absolute).
  bool load(const std::filesystem::path& bundle, std::string& error);
  // Drives entry points linked into this process instead.
  void attach(FxPluginDataEntryFn dataEntry, FxEffectMainFn effectMain);
  FxErr registerPlugin();
  const Registration& registration() const { return registration_; }

  // ---- suites ----
  void setSuiteAvailable(const std::string& name, bool available);
  // Offers the test-fault suite: the plug-in fails command cmd as told (FX_TEST_FAULT_...).
  void setTestFault(std::int32_t cmd, std::int32_t kind, std::int32_t value = 0);
  void clearTestFaults();
  // Makes every new handle fail (the handle callbacks and the handle suite answer NULL).
  void setHandleAllocationFails(bool fails);

  // ---- commands ----
  CommandResult command(std::int32_t cmd, std::int32_t instance = 0, void* extra = nullptr);
  CommandResult about() { return command(FX_CMD_ABOUT); }
  CommandResult globalSetup() { return command(FX_CMD_GLOBAL_SETUP); }
  CommandResult globalSetdown() { return command(FX_CMD_GLOBAL_SETDOWN); }
  CommandResult paramsSetup() { return command(FX_CMD_PARAMS_SETUP); }
  CommandResult sequenceSetup(std::int32_t id) { return command(FX_CMD_SEQUENCE_SETUP, id); }
  CommandResult sequenceResetup(std::int32_t id) { return command(FX_CMD_SEQUENCE_RESETUP, id); }
  CommandResult sequenceFlatten(std::int32_t id) { return command(FX_CMD_SEQUENCE_FLATTEN, id); }
  CommandResult sequenceSetdown(std::int32_t id) { return command(FX_CMD_SEQUENCE_SETDOWN, id); }
  CommandResult updateParamsUI(std::int32_t id) { return command(FX_CMD_UPDATE_PARAMS_UI, id); }
  CommandResult userChangedParam(std::int32_t id, std::int32_t index);
  // A draw event for the row of a parameter, recorded by the drawing layer.
  DrawRecord drawEvent(std::int32_t id, std::int32_t index, const DrawArea& area = {});
  // Renders one frame; out gets the size and the host's render format.
  CommandResult render(std::int32_t id, const Image& in, Image& out, std::int32_t frame);
  // An arbitrary-data request (command 22) on behalf of an instance (0: none).
  CommandResult arbitrary(FxArbitraryExtra& request, std::int32_t instance = 0);

  // ---- instances ----
  // A new instance with its parameters made from the declared ones (arbitrary data copied
  // through the plug-in); returns its filter instance id.
  std::int32_t newInstance(const ClipInfo& clip = {});
  void deleteInstance(std::int32_t id);
  std::vector<std::int32_t> instances() const;
  bool hasInstance(std::int32_t id) const;
  ClipInfo clip(std::int32_t id) const;
  void setClip(std::int32_t id, const ClipInfo& clip);

  // ---- parameters ----
  std::vector<FxParamDef> declaredParams() const;  // index 0 is the input layer
  bool customUiRegistered() const;
  std::int32_t paramCount(std::int32_t id) const;
  FxParamDef param(std::int32_t id, std::int32_t index) const;
  // Sets the value of a slider, check box or pop-up as the user would.
  bool setParamValue(std::int32_t id, std::int32_t index, double value);
  std::vector<std::uint8_t> handleBytes(FxHandle handle) const;
  bool setHandleBytes(FxHandle handle, const std::vector<std::uint8_t>& bytes);  // resizes
  FxHandle newHandle(std::uint64_t size);
  std::size_t liveHandles() const;
  std::size_t outstandingCheckouts() const;

  // ---- sequence data and projects ----
  FxHandle sequenceData(std::int32_t id) const;
  void setSequenceData(std::int32_t id, const std::vector<std::uint8_t>& bytes);
  // Flattens the instance as a project save does (sequence flatten, then every arbitrary value).
  FxErr save(std::int32_t id, SavedInstance& saved);
  // A new instance from a saved one (sequence re-set-up is the caller's next step).
  FxErr restore(const SavedInstance& saved, std::int32_t& id);

  // ---- what the plug-in told the host ----
  std::vector<std::uint32_t> supportedPixelFormats() const;
  std::map<std::int32_t, void*> opaqueData() const;

  // ---- the render graph (a GPU render path reads parameters from the effect's node) ----
  const FxVideoSegmentSuite* videoSegmentSuite() const;
  static FxNodeId effectNode(std::int32_t instance);

  // For the suites' functions; not for callers.
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  HostSettings settings_;
  Registration registration_;
  std::unique_ptr<PluginBundle> bundle_;
  FxPluginDataEntryFn dataEntry_ = nullptr;
  FxEffectMainFn effectMain_ = nullptr;
  std::unique_ptr<Impl> impl_;
};

const char* commandName(std::int32_t cmd);
std::string fourCCText(std::uint32_t code);

}  // namespace vop::host
