// Binary interface of the stabilisation engine library (libVELMLib2.dylib).
//
// The records below cross the library boundary; their layout is pinned with static_assert so that
// the engine and the code that loads it cannot drift apart. Little-endian, natural alignment.
// Every operation answers a 32-bit signed result, 0 for success and a negative engine code otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velm {

using Result = std::int32_t;

// Which correction an operation is about.
using Correction = std::uint32_t;
inline constexpr Correction kCorrectionStabilize = 1;
inline constexpr Correction kCorrectionBreathing = 2;
inline constexpr Correction kCorrectionBoth = 3;  // support queries only

// One bit per correction.
using Flag = std::uint32_t;
inline constexpr Flag kFlagStabilize = 0x01;
inline constexpr Flag kFlagBreathing = 0x02;
inline constexpr Flag kFlagHorizonLock = 0x04;
inline constexpr Flag kFlagLensDistortion = 0x08;
inline constexpr Flag kFlagRollingShutter = 0x10;
inline constexpr Flag kFlagCameraworkOptimization = 0x20;

// Written by getValid and isSupported: bit 2 marks stabilisation and lens distortion support as
// given without guarantee.
using Capability = std::uint32_t;
inline constexpr Capability kCapabilityNotGuaranteed = 0x02;

// Container of the clip: decides how a frame's real-time record is laid out.
using Format = std::uint32_t;
inline constexpr Format kFormatMxf = 0;    // ancillary data element carrying the metadata packets
inline constexpr Format kFormatOther = 1;  // the acquisition metadata packet itself (MP4)

// Long-running work is tracked under a task number chosen by the caller.
using Task = std::uint32_t;
inline constexpr Task kTaskParse = 0;
inline constexpr Task kTaskAnalyzeStabilize = 1;
inline constexpr Task kTaskAnalyzeBreathing = 2;
inline constexpr Task kTaskCalculateStabilize = 3;
inline constexpr Task kTaskCalculateBreathing = 4;
inline constexpr std::uint32_t kTaskCount = 5;

// Task status; 0 to 2 have not ended.
using Status = std::uint32_t;
inline constexpr Status kStatusIdle = 0;      // never started
inline constexpr Status kStatusStarting = 1;  // accepted, worker not yet running
inline constexpr Status kStatusRunning = 2;
inline constexpr Status kStatusCompleted = 3;
inline constexpr Status kStatusCancelling = 4;
inline constexpr Status kStatusCancelled = 5;
inline constexpr Status kStatusFailed = 6;

// Data series that getData hands out.
using DataType = std::uint32_t;
inline constexpr DataType kDataStabilizeGraph = 0;           // 64-bit floats, one per frame
inline constexpr DataType kDataManualRollMagnification = 3;  // 32-bit floats (one)
// A test aid of this stand-in: one 32-bit count of the engine objects in the library that hold an
// initialised device (any `first` and `second`).
inline constexpr DataType kDataDevicesInUse = 0x7E570001;

// Rotation of the clip in degrees (0, 90, 180, 270; -1 when the clip does not say) as the render path
// passes it.
using ImageConfig = std::int32_t;

// Pixel kinds of velm::Image::format.
inline constexpr std::uint32_t kPixelRgba8 = 0;    // 4 x 8-bit unsigned normalised
inline constexpr std::uint32_t kPixelRgba16 = 1;   // 4 x 16-bit unsigned normalised
inline constexpr std::uint32_t kPixelRgba32F = 2;  // 4 x 32-bit float
inline constexpr std::uint32_t kPixelRgba16F = 3;  // 4 x 16-bit float

// Device kinds of velm::Device::kind.
inline constexpr std::uint32_t kDeviceNone = 0;
inline constexpr std::uint32_t kDevicePluginVulkan = 1;
inline constexpr std::uint32_t kDeviceHostVulkan = 5;

// Engine result codes (anything but 0 is a failure to the caller).
inline constexpr Result kOk = 0;
inline constexpr Result kErrFailed = -1;       // the task failed
inline constexpr Result kErrInvalidArg = -2;   // a null pointer, a value out of range, a short buffer
inline constexpr Result kErrInvalidData = -3;  // metadata or saved analysis that cannot be read
inline constexpr Result kErrState = -4;        // operation out of order (not parsed, not analysed, ...)
inline constexpr Result kErrBusy = -5;         // the task or a conflicting one is still running
inline constexpr Result kErrCancelled = -6;    // the task was cancelled
inline constexpr Result kErrNotImplemented = -7;
inline constexpr Result kErrDevice = -8;   // a Vulkan call failed or no device is set up
inline constexpr Result kErrNoData = -9;   // the clip carries none of the metadata needed
inline constexpr Result kErrFault = -100;  // failure forced by the test settings

struct Config {
  Format format;
  std::uint32_t reserved;  // always 0
  std::int32_t rotation;   // clip rotation in degrees
  bool quickCheck;
  bool enabled;  // always true
  std::uint8_t padding[2];
};

// A block of bytes; the caller keeps the bytes alive for the call.
struct Data {
  std::uint32_t size;
  std::uint32_t padding;
  void* data;
};

// Real-time metadata: one Data per frame, in frame order.
struct RtMeta {
  std::uint32_t count;
  std::uint32_t padding;
  const Data* frames;
};

struct Async {
  std::uint64_t words[2];
};

// Calculation settings; passed by value as one 64-bit word (flag in the low half).
struct Info {
  Flag flag;
  std::int32_t strength;
};

struct Image {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t format;  // kPixel*
  std::uint32_t padding;
  void* data;  // the frame's VkBuffer (or a host address in host-frame test mode)
  std::uint32_t bottomUp;
  std::uint32_t rowBytes;
};

// The Vulkan objects the engine works with (the first three words of the caller's device record).
struct DeviceRecord {
  void* instance;        // VkInstance
  void* physicalDevice;  // VkPhysicalDevice
  void* device;          // VkDevice
};

struct Device {
  std::uint32_t kind;  // kDevice*
  std::uint32_t padding;
  const DeviceRecord* record;
};

// A run of frames: first frame, frame count, the corrections its metadata supports (Flag).
struct Section {
  std::uint32_t words[3];
};

struct Sections {
  std::uint32_t count;
  std::uint32_t padding;
  Section* entries;
};

// Recommended magnification (getRecommendation's in/out pair).
struct Magnification {
  float value;    // recommended
  float minimum;  // the smallest at which every frame of the section can be rendered
};

// Version text record of getVelmVersion.
struct VersionText {
  std::uint32_t length;
  std::uint32_t padding;
  char* text;
};

// Parameter record of setParam with correction 1.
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
  float manualRollAngle;  // degrees
};

// Parameter record of setParam with correction 2.
struct BreathingParam {
  bool apply;
  std::uint8_t padding[3];
  float magnification;
};

static_assert(sizeof(Config) == 16 && offsetof(Config, reserved) == 4 && offsetof(Config, rotation) == 8 &&
              offsetof(Config, quickCheck) == 12 && offsetof(Config, enabled) == 13);
static_assert(sizeof(Data) == 16 && offsetof(Data, size) == 0 && offsetof(Data, data) == 8);
static_assert(sizeof(RtMeta) == 16 && offsetof(RtMeta, count) == 0 && offsetof(RtMeta, frames) == 8);
static_assert(sizeof(Async) == 16);
static_assert(sizeof(Info) == 8 && offsetof(Info, flag) == 0 && offsetof(Info, strength) == 4);
static_assert(sizeof(Image) == 32 && offsetof(Image, width) == 0 && offsetof(Image, height) == 4 &&
              offsetof(Image, format) == 8 && offsetof(Image, data) == 16 && offsetof(Image, bottomUp) == 24 &&
              offsetof(Image, rowBytes) == 28);
static_assert(sizeof(DeviceRecord) == 24 && offsetof(DeviceRecord, physicalDevice) == 8 &&
              offsetof(DeviceRecord, device) == 16);
static_assert(sizeof(Device) == 16 && offsetof(Device, kind) == 0 && offsetof(Device, record) == 8);
static_assert(sizeof(Section) == 12);
static_assert(sizeof(Sections) == 16 && offsetof(Sections, count) == 0 && offsetof(Sections, entries) == 8);
static_assert(sizeof(Magnification) == 8);
static_assert(sizeof(VersionText) == 16 && offsetof(VersionText, length) == 0 && offsetof(VersionText, text) == 8);
static_assert(sizeof(StabilizeParam) == 36 && offsetof(StabilizeParam, apply) == 0 &&
              offsetof(StabilizeParam, magnification) == 4 && offsetof(StabilizeParam, croppingFactor) == 8 &&
              offsetof(StabilizeParam, strength) == 12 && offsetof(StabilizeParam, horizonLock) == 16 &&
              offsetof(StabilizeParam, lensDistortion) == 17 && offsetof(StabilizeParam, rollingShutter) == 18 &&
              offsetof(StabilizeParam, cameraworkOptimization) == 19 &&
              offsetof(StabilizeParam, allowBlackArea) == 20 && offsetof(StabilizeParam, sectionStart) == 24 &&
              offsetof(StabilizeParam, sectionDuration) == 28 && offsetof(StabilizeParam, manualRollAngle) == 32);
static_assert(sizeof(BreathingParam) == 8 && offsetof(BreathingParam, magnification) == 4);
static_assert(sizeof(bool) == 1 && sizeof(float) == 4 && sizeof(void*) == 8);

// The engine object. Reached only through its table of virtual operations, in this slot order;
// it has no virtual destructor and is released with destroyVelmMgr.
class IVelmMgr {
 public:
  /* 0 */ virtual Result parse(const Config& config, Data nrtXml, Data nrtBinary, RtMeta rtMeta, Async* async) = 0;
  /* 1 */ virtual Result getValid(Correction correction, Flag* flag, Capability* capability) = 0;
  /* 2 */ virtual Result fetchSections(Correction correction, Sections* sections) = 0;
  /* 3 */ virtual Result reserved3() = 0;
  /* 4 */ virtual Result reserved4() = 0;
  /* 5 */ virtual Result needsAnalysis(Correction correction, Flag flag, bool* needs) = 0;
  /* 6 */ virtual Result analyze(Correction correction, Flag flag, Async* async) = 0;
  /* 7 */ virtual Result needsCalculation(Correction correction, Info info, bool* needs) = 0;
  /* 8 */ virtual Result calculateRecommendation(Correction correction, Info info, Async* async) = 0;
  /* 9 */ virtual Result getRecommendation(Correction correction, Info info, Magnification* magnification,
                                           std::uint32_t start, std::uint32_t duration) = 0;
  /* 10 */ virtual Result setParam(Correction correction, const void* param) = 0;
  /* 11 */ virtual Result reserved11() = 0;
  /* 12 */ virtual Result initializeDevice(const Device* device) = 0;
  /* 13 */ virtual Result getFrame(Image& output, Image& input, std::uint32_t frame, ImageConfig config) = 0;
  /* 14 */ virtual Result uninitializeDevice() = 0;
  /* 15 */ virtual Result getTaskStatus(Task task, Status* status, float* progress) = 0;
  /* 16 */ virtual Result cancel(Task task) = 0;
  /* 17 */ virtual Result load(const Data* block) = 0;
  /* 18 */ virtual Result save(Data* block) = 0;
  /* 19 */ virtual Result getData(DataType type, std::uint32_t first, std::uint32_t second, Data* block) = 0;

 protected:
  ~IVelmMgr() = default;
};

// Entry points, looked up by these names (extern "C", no C++ name mangling).
using CreateVelmMgrFn = IVelmMgr* (*)(bool useVulkanDynamicLoad, const char* vulkanLibraryFolder);
using DestroyVelmMgrFn = void (*)(IVelmMgr* engine);
using GetVelmVersionFn = Result (*)(VersionText* version);
using IsSupportedFn = Result (*)(Correction correction, const Config& config, Data nrtXml, Data nrtBinary,
                                 Data firstFrame, Flag* flag, Capability* capability);
using SetDataFn = Result (*)(IVelmMgr* engine, std::uint32_t key, const Data* data);
using IsDeviceSupportedFn = Result (*)(const Device* device, bool* supported);

}  // namespace velm
