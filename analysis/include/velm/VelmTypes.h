// The binary interface of the outside stabilisation engine library (libVELMLib2): the records that
// cross the library boundary, the engine object's table of operations and the exported entry points.
//
// The engine is a closed library: these declarations are the calling contract, so every size and
// offset is pinned below. Little-endian, natural alignment, padding spelled out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velm {

// Every engine operation answers a 32-bit signed result, 0 for success.
using Result = std::int32_t;
// The answers of parse and of the analysis and calculation tasks that blame the clip's metadata
// (records that cannot be read, none of the metadata a correction needs); any other failure is the
// engine's own.
inline constexpr Result kResultInvalidData = -3;
inline constexpr Result kResultNoData = -9;
// The answers of getFrame that are not the engine's own failure: a frame or picture it cannot take
// (an argument out of range), and an analysis that does not hold the correction for the settings.
inline constexpr Result kResultInvalidArg = -2;
inline constexpr Result kResultState = -4;

// Which correction an operation is about: 1 stabilisation, 2 lens breathing, 3 both (support queries).
using Correction = std::uint32_t;
inline constexpr Correction kCorrectionStabilize = 1;
inline constexpr Correction kCorrectionBreathing = 2;
inline constexpr Correction kCorrectionBoth = 3;

// One bit per correction.
using Flag = std::uint32_t;
inline constexpr Flag kFlagStabilize = 0x01;
inline constexpr Flag kFlagBreathing = 0x02;
inline constexpr Flag kFlagHorizonLock = 0x04;
inline constexpr Flag kFlagLensDistortion = 0x08;
inline constexpr Flag kFlagRollingShutter = 0x10;
inline constexpr Flag kFlagCameraworkOptimization = 0x20;

// Bit set written by getValid; its bits are the engine's.
using Capability = std::uint32_t;

// The clip's container: 0 an MXF clip, 1 any other clip.
using Format = std::uint32_t;
inline constexpr Format kFormatMxf = 0;
inline constexpr Format kFormatOther = 1;

// Task numbers chosen by the caller.
using Task = std::uint32_t;
inline constexpr Task kTaskParse = 0;
inline constexpr Task kTaskAnalyzeStabilize = 1;
inline constexpr Task kTaskAnalyzeBreathing = 2;
inline constexpr Task kTaskCalculateStabilize = 3;
inline constexpr Task kTaskCalculateBreathing = 4;

// Task status: 0 to 2 have not ended.
using Status = std::uint32_t;
inline constexpr Status kStatusCompleted = 3;
inline constexpr Status kStatusCancelling = 4;
inline constexpr Status kStatusCancelled = 5;
inline constexpr Status kStatusFailed = 6;

// Data series handed out by getData.
using DataType = std::uint32_t;
inline constexpr DataType kDataStabilizeGraph = 0;           // 64-bit floats
inline constexpr DataType kDataManualRollMagnification = 3;  // 32-bit floats

// The render path's clip rotation (0 while the host exports).
using ImageConfig = std::int32_t;

// velm::Image::format: 0 for 4 bytes per pixel, 1 and 3 for 8, 2 for 16.
inline constexpr std::uint32_t kImageFormat8 = 0;
inline constexpr std::uint32_t kImageFormat16 = 1;
inline constexpr std::uint32_t kImageFormat32Float = 2;
inline constexpr std::uint32_t kImageFormat16Float = 3;

// velm::Device::kind.
inline constexpr std::uint32_t kDeviceNone = 0;
inline constexpr std::uint32_t kDevicePluginVulkan = 1;
inline constexpr std::uint32_t kDeviceHostVulkan = 5;

struct Config {
  Format format;
  std::uint32_t reserved;  // always 0
  std::int32_t rotation;   // the clip rotation from the read metadata; 0 in support queries
  bool quickCheck;         // true for the quick metadata check
  bool enabled;            // always true
  std::uint8_t padding[2];
};

// A block of bytes; the caller keeps the bytes alive for the call. Also the byte-block record of
// load, save and getData.
struct Data {
  std::uint32_t size;
  std::uint32_t padding;
  void* data;
};

// Per-frame real-time metadata: `count` records, one per frame in frame order.
struct RtMeta {
  std::uint32_t count;
  std::uint32_t padding;
  const Data* frames;
};

struct Async {
  std::uint64_t words[2];
};

// Passed by value as one 64-bit word, the flag in the low half.
struct Info {
  Flag flag;
  std::int32_t strength;
};

struct Image {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t format;  // kImageFormat*
  std::uint32_t padding;
  void* data;  // the frame's device buffer
  std::uint32_t bottomUp;
  std::uint32_t rowBytes;
};

// The Vulkan handles the engine works with: the first three members of the GPU path's device record.
struct DeviceRecord {
  void* instance;
  void* physicalDevice;
  void* device;
};

struct Device {
  std::uint32_t kind;  // kDevice*
  std::uint32_t padding;
  const DeviceRecord* record;
};

struct Section {
  std::uint32_t words[3];
};

struct Sections {
  std::uint32_t count;
  std::uint32_t padding;
  Section* entries;
};

// getRecommendation's in/out pair.
struct Magnification {
  float value;
  float minimum;
};

// getVelmVersion's record.
struct Version {
  std::uint32_t length;
  std::uint32_t padding;
  char* text;
};

// setParam's record for correction 1.
struct StabilizeParam {
  bool apply;
  std::uint8_t padding0[3];
  float magnification;
  float croppingFactor;
  std::int32_t strength;
  bool horizonLock;
  bool lensDistortion;
  bool rollingShutter;
  bool cameraworkOptimization;
  bool allowBlackArea;
  std::uint8_t padding1[3];
  std::int32_t sectionStart;
  std::int32_t sectionDuration;
  float manualRollAngle;
};

// setParam's record for correction 2.
struct BreathingParam {
  bool apply;
  std::uint8_t padding[3];
  float magnification;
};

static_assert(sizeof(bool) == 1 && sizeof(float) == 4 && sizeof(void*) == 8);
static_assert(sizeof(Correction) == 4 && sizeof(Flag) == 4 && sizeof(Capability) == 4 && sizeof(Format) == 4 &&
              sizeof(Task) == 4 && sizeof(Status) == 4 && sizeof(DataType) == 4 && sizeof(ImageConfig) == 4);
static_assert(sizeof(Config) == 16 && alignof(Config) == 4);
static_assert(offsetof(Config, format) == 0 && offsetof(Config, reserved) == 4 && offsetof(Config, rotation) == 8 &&
              offsetof(Config, quickCheck) == 12 && offsetof(Config, enabled) == 13 && offsetof(Config, padding) == 14);
static_assert(sizeof(Data) == 16 && alignof(Data) == 8);
static_assert(offsetof(Data, size) == 0 && offsetof(Data, padding) == 4 && offsetof(Data, data) == 8);
static_assert(sizeof(RtMeta) == 16 && offsetof(RtMeta, count) == 0 && offsetof(RtMeta, frames) == 8);
static_assert(sizeof(Async) == 16);
static_assert(sizeof(Info) == 8 && alignof(Info) == 4 && offsetof(Info, flag) == 0 && offsetof(Info, strength) == 4);
static_assert(sizeof(Image) == 32 && alignof(Image) == 8);
static_assert(offsetof(Image, width) == 0 && offsetof(Image, height) == 4 && offsetof(Image, format) == 8 &&
              offsetof(Image, padding) == 12 && offsetof(Image, data) == 16 && offsetof(Image, bottomUp) == 24 &&
              offsetof(Image, rowBytes) == 28);
static_assert(sizeof(DeviceRecord) == 24 && offsetof(DeviceRecord, instance) == 0 &&
              offsetof(DeviceRecord, physicalDevice) == 8 && offsetof(DeviceRecord, device) == 16);
static_assert(sizeof(Device) == 16 && offsetof(Device, kind) == 0 && offsetof(Device, record) == 8);
static_assert(sizeof(Section) == 12 && alignof(Section) == 4);
static_assert(sizeof(Sections) == 16 && offsetof(Sections, count) == 0 && offsetof(Sections, entries) == 8);
static_assert(sizeof(Magnification) == 8 && offsetof(Magnification, value) == 0 &&
              offsetof(Magnification, minimum) == 4);
static_assert(sizeof(Version) == 16 && offsetof(Version, length) == 0 && offsetof(Version, text) == 8);
static_assert(sizeof(StabilizeParam) == 36 && alignof(StabilizeParam) == 4);
static_assert(offsetof(StabilizeParam, apply) == 0 && offsetof(StabilizeParam, magnification) == 4 &&
              offsetof(StabilizeParam, croppingFactor) == 8 && offsetof(StabilizeParam, strength) == 12 &&
              offsetof(StabilizeParam, horizonLock) == 16 && offsetof(StabilizeParam, lensDistortion) == 17 &&
              offsetof(StabilizeParam, rollingShutter) == 18 &&
              offsetof(StabilizeParam, cameraworkOptimization) == 19 &&
              offsetof(StabilizeParam, allowBlackArea) == 20 && offsetof(StabilizeParam, padding1) == 21 &&
              offsetof(StabilizeParam, sectionStart) == 24 && offsetof(StabilizeParam, sectionDuration) == 28 &&
              offsetof(StabilizeParam, manualRollAngle) == 32);
static_assert(sizeof(BreathingParam) == 8 && offsetof(BreathingParam, apply) == 0 &&
              offsetof(BreathingParam, magnification) == 4);

// The engine object made by createVelmMgr. Reached only through its table of virtual operations,
// in this slot order (the first argument of each is the object itself); slots 3, 4 and 11 are never
// called. There is no virtual destructor: the object is released with destroyVelmMgr.
class IVelmMgr {
 public:
  /* 0 */ virtual Result parse(const Config& config, Data nrtXml, Data nrtBinary, RtMeta rtMeta, Async* async) = 0;
  /* 1 */ virtual Result getValid(Correction correction, Flag* flag, Capability* capability) = 0;
  /* 2 */ virtual Result fetchSections(Correction correction, Sections* sections) = 0;
  /* 3 */ virtual Result unused3() = 0;
  /* 4 */ virtual Result unused4() = 0;
  /* 5 */ virtual Result needsAnalysis(Correction correction, Flag flag, bool* needs) = 0;
  /* 6 */ virtual Result analyze(Correction correction, Flag flag, Async* async) = 0;
  /* 7 */ virtual Result needsCalculation(Correction correction, Info info, bool* needs) = 0;
  /* 8 */ virtual Result calculateRecommendation(Correction correction, Info info, Async* async) = 0;
  /* 9 */ virtual Result getRecommendation(Correction correction, Info info, Magnification* magnification,
                                           std::uint32_t start, std::uint32_t duration) = 0;
  /* 10 */ virtual Result setParam(Correction correction, const void* param) = 0;
  /* 11 */ virtual Result unused11() = 0;
  /* 12 */ virtual Result initializeDevice(const Device* device) = 0;
  /* 13 */ virtual Result getFrame(Image& output, const Image& input, std::uint32_t frame, ImageConfig config) = 0;
  /* 14 */ virtual Result uninitializeDevice() = 0;
  /* 15 */ virtual Result getTaskStatus(Task task, Status* status, float* progress) = 0;
  /* 16 */ virtual Result cancel(Task task) = 0;
  /* 17 */ virtual Result load(const Data* block) = 0;
  /* 18 */ virtual Result save(Data* block) = 0;
  /* 19 */ virtual Result getData(DataType type, std::uint32_t first, std::uint32_t second, Data* block) = 0;

 protected:
  ~IVelmMgr() = default;
};

// The library's exports, looked up by name. setData and isDeviceSupported are resolved but never
// called, so their signatures are not fixed here.
using CreateVelmMgrFn = IVelmMgr* (*)(bool useVulkanDynamicLoad, const char* vulkanLibraryFolder);
using DestroyVelmMgrFn = void (*)(IVelmMgr* engine);
using GetVelmVersionFn = Result (*)(Version* version);
using IsSupportedFn = Result (*)(Correction correction, const Config& config, Data nrtXml, Data nrtBinary,
                                 Data firstFrame, Flag* flag, std::uint32_t* capability);
using UncalledFn = void (*)();

// The engine's saved analysis (the bytes of save and load), little-endian: a 40-byte header that
// begins with the 8 bytes "VOPVELM1", then at offset 8 the layout version (1), at 12 the frame
// count n (1 to kMaxFrames), at 32 and 36 the counts a and b of stored calculations (each at most
// kMaxSavedCalculations); then 20 bytes per frame, 8 per calculation and a 4-byte check. What a
// saved analysis can hold follows from its header.
inline constexpr char kSavedAnalysisMagic[8] = {'V', 'O', 'P', 'V', 'E', 'L', 'M', '1'};
inline constexpr std::uint32_t kSavedAnalysisLayout = 1;
inline constexpr std::uint64_t kSavedAnalysisHeaderBytes = 40;
inline constexpr std::uint64_t kSavedFrameBytes = 20;
inline constexpr std::uint64_t kSavedCalculationBytes = 8;
inline constexpr std::uint32_t kMaxFrames = 1u << 22;
inline constexpr std::uint32_t kMaxSavedCalculations = 16;
constexpr std::uint64_t savedAnalysisBytes(std::uint64_t frames, std::uint64_t calculations) {
  return kSavedAnalysisHeaderBytes + kSavedFrameBytes * frames + kSavedCalculationBytes * calculations + 4;
}
// The largest saved analysis of any clip.
inline constexpr std::uint64_t kMaxSavedAnalysisBytes = savedAnalysisBytes(kMaxFrames, 2 * kMaxSavedCalculations);

}  // namespace velm
