// Corrected frames: the engine's output checked against the transform worked out here from the
// clip's metadata, in host memory and through Vulkan buffers on the CPU driver (lavapipe).
#include "EngineTestSupport.h"
#include "Motion.h"
#include "Warp.h"

#include <dlfcn.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace engine_test;

namespace {

constexpr std::uint32_t kW = 64, kH = 36;

Library& library() {
  static Library lib;
  return lib;
}

// Picture with distinct values per pixel and channel; alpha is never 0.
std::vector<float> picture() {
  std::vector<float> p(std::size_t(kW) * kH * 4);
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x) {
      float* px = &p[(std::size_t(y) * kW + x) * 4];
      px[0] = float((x * 4) % 256);
      px[1] = float((y * 7) % 256);
      px[2] = float((x * y + 3) % 256);
      px[3] = float(128 + (x + y) % 128);
    }
  return p;
}

Bytes rgba8(const std::vector<float>& p) {
  Bytes out(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) out[i] = static_cast<std::uint8_t>(p[i]);
  return out;
}

// The smoothed value of a series at frame i: mean over the 2h + 1 frames centred on i, the window
// moved inward at the clip's ends.
double smoothedAt(float (*series)(std::uint32_t), std::uint32_t n, std::uint32_t i, int h) {
  const int length = std::min(2 * h + 1, int(n));
  const int first = std::clamp(int(i) - h, 0, int(n) - length);
  double sum = 0;
  for (int k = first; k < first + length; ++k) sum += series(static_cast<std::uint32_t>(k));
  return sum / length;
}

struct Expected {
  double angle, tx, ty, scale;
};

// Strength 50 smooths over 8 frames each side; the frame is moved onto the smoothed camera: turned
// by the smoothed roll less its own, shifted by its own displacement turned with it less the
// smoothed displacement (the camera's displacement moved the picture the other way).
// With horizon lock the smoothed camera is level.
Expected expectedStabilization(std::uint32_t n, std::uint32_t frame, bool horizonLock = false) {
  const double angle = (horizonLock ? 0.0 : smoothedAt(shakeRoll, n, frame, 8)) - shakeRoll(frame);
  const double a = angle * std::numbers::pi / 180.0;
  const double dx = shakeX(frame) * kW, dy = shakeY(frame) * kH;
  return {angle, std::cos(a) * dx - std::sin(a) * dy - smoothedAt(shakeX, n, frame, 8) * kW,
          std::sin(a) * dx + std::cos(a) * dy - smoothedAt(shakeY, n, frame, 8) * kH, 1.0};
}

void expectPixels(const Bytes& out, const std::vector<float>& in, const Expected& e, const char* what) {
  const std::pair<std::uint32_t, std::uint32_t> probes[] = {{0, 0}, {31, 17}, {5, 30}, {63, 35}, {50, 4}, {20, 20}};
  for (auto [x, y] : probes) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_NEAR(out[(std::size_t(y) * kW + x) * 4 + c],
                  expectedChannel(in, kW, kH, x, y, c, e.angle, e.tx, e.ty, e.scale), 0.51)
          << what << " at " << x << "," << y << " channel " << c;
    }
  }
}

velm::StabilizeParam stabilizeParam() {
  velm::StabilizeParam p{};
  p.apply = true;
  p.magnification = 1.0f;
  p.croppingFactor = 1.0f;
  p.strength = 50;
  p.allowBlackArea = true;
  return p;
}

// Parsed, analysed and calculated for stabilisation at strength 50 (and lens breathing alone).
void prepare(EngineObject& engine, Clip& clip, bool breathing = false) {
  const velm::Config c = config();
  ASSERT_EQ(engine->parse(c, clip.xmlData(), {0, 0, nullptr}, clip.rtMeta(), nullptr), velm::kOk);
  ASSERT_EQ(engine->analyze(velm::kCorrectionStabilize, 1, nullptr), velm::kOk);
  ASSERT_EQ(engine->calculateRecommendation(velm::kCorrectionStabilize, {1, 50}, nullptr), velm::kOk);
  if (breathing) {
    ASSERT_EQ(engine->analyze(velm::kCorrectionBreathing, 2, nullptr), velm::kOk);
    ASSERT_EQ(engine->calculateRecommendation(velm::kCorrectionBreathing, {2, 50}, nullptr), velm::kOk);
  }
}

velm::Image image(void* data, std::uint32_t bottomUp = 0) {
  return {kW, kH, velm::kPixelRgba8, 0, data, bottomUp, kW * 4};
}

}  // namespace

TEST(EngineFrames, HostFramesFollowTheClipsMotion) {
  EngineObject engine(library(), "host-frames");
  const std::uint32_t n = 30;
  Clip clip = shakyClip(n);
  prepare(engine, clip);
  const std::vector<float> in = picture();
  Bytes input = rgba8(in), output(input.size());
  velm::Image inImage = image(input.data()), outImage = image(output.data());

  // No parameters yet: the frame passes unchanged.
  ASSERT_EQ(engine->getFrame(outImage, inImage, 3, 0), velm::kOk);
  EXPECT_EQ(output, input);

  velm::StabilizeParam p = stabilizeParam();
  ASSERT_EQ(engine->setParam(velm::kCorrectionStabilize, &p), velm::kOk);
  for (std::uint32_t frame : {3u, 10u, 29u}) {
    ASSERT_EQ(engine->getFrame(outImage, inImage, frame, 0), velm::kOk);
    expectPixels(output, in, expectedStabilization(n, frame), "stabilised");
  }
  const Bytes unrotated = output;
  ASSERT_EQ(engine->getFrame(outImage, inImage, 29, -1), velm::kOk);  // a clip without a rotation
  EXPECT_EQ(output, unrotated);
  EXPECT_NE(output, input);

  // The clip turned a quarter: the displacement, measured on the sensor, turns with it.
  const Expected e = expectedStabilization(n, 3);
  const double sx = e.tx / kW, sy = e.ty / kH;  // fractions of the sensor's width and height
  ASSERT_EQ(engine->getFrame(outImage, inImage, 3, 90), velm::kOk);
  expectPixels(output, in, {e.angle, -sy * kW, sx * kH, 1.0}, "rotated 90");
  ASSERT_EQ(engine->getFrame(outImage, inImage, 3, 270), velm::kOk);
  expectPixels(output, in, {e.angle, sy * kW, -sx * kH, 1.0}, "rotated 270");

  // Rows stored bottom-up give the same picture.
  Bytes flippedIn(input.size()), flippedOut(input.size());
  for (std::uint32_t y = 0; y < kH; ++y)
    std::copy_n(input.begin() + std::ptrdiff_t(y * kW * 4), kW * 4,
                flippedIn.begin() + std::ptrdiff_t((kH - 1 - y) * kW * 4));
  velm::Image flippedInImage = image(flippedIn.data(), 1), flippedOutImage = image(flippedOut.data(), 1);
  ASSERT_EQ(engine->getFrame(outImage, inImage, 3, 0), velm::kOk);
  ASSERT_EQ(engine->getFrame(flippedOutImage, flippedInImage, 3, 0), velm::kOk);
  for (std::uint32_t y = 0; y < kH; ++y) {
    EXPECT_TRUE(std::equal(output.begin() + std::ptrdiff_t(y * kW * 4),
                           output.begin() + std::ptrdiff_t((y + 1) * kW * 4),
                           flippedOut.begin() + std::ptrdiff_t((kH - 1 - y) * kW * 4)))
        << y;
  }

  // Written in place, the frame comes out the same.
  Bytes inPlace = input;
  velm::Image inPlaceImage = image(inPlace.data());
  ASSERT_EQ(engine->getFrame(inPlaceImage, inPlaceImage, 3, 0), velm::kOk);
  EXPECT_EQ(inPlace, output);

  // Magnified, the frame shows the smoothed camera's picture enlarged about the centre: the shift
  // grows with the picture.
  p.magnification = 1.25f;
  ASSERT_EQ(engine->setParam(velm::kCorrectionStabilize, &p), velm::kOk);
  ASSERT_EQ(engine->getFrame(outImage, inImage, 3, 0), velm::kOk);
  expectPixels(output, in, {e.angle, 1.25 * e.tx, 1.25 * e.ty, 1.25}, "magnified");
  p.magnification = 1.0f;

  // Horizon lock levels the roll and turns the whole picture by the manual angle, its shift with
  // it, enlarged by what the turn needs to hide its corners; the calculation must be there.
  p.horizonLock = true;
  p.manualRollAngle = 4.0f;
  ASSERT_EQ(engine->setParam(velm::kCorrectionStabilize, &p), velm::kOk);
  EXPECT_EQ(engine->getFrame(outImage, inImage, 3, 0), velm::kErrState);
  ASSERT_EQ(engine->calculateRecommendation(velm::kCorrectionStabilize, {1 | 4, 50}, nullptr), velm::kOk);
  ASSERT_EQ(engine->getFrame(outImage, inImage, 3, 0), velm::kOk);
  const Expected locked = expectedStabilization(n, 3, true);
  const double four = 4.0 * std::numbers::pi / 180.0;
  const double rollScale = std::cos(four) + std::sin(four) * 16.0 / 9.0;  // the clip's 16:9 picture
  expectPixels(output, in,
               {locked.angle + 4.0, rollScale * (std::cos(four) * locked.tx - std::sin(four) * locked.ty),
                rollScale * (std::sin(four) * locked.tx + std::cos(four) * locked.ty), rollScale},
               "horizon lock");

  // Without black areas, at the smallest magnification the recommendation offers, every frame is
  // rendered at exactly that magnification and the picture covers it: it is the largest any frame
  // needs.
  p.horizonLock = false;
  p.manualRollAngle = 0;
  p.allowBlackArea = false;
  double cover = 1.0;
  for (std::uint32_t f = 0; f < n; ++f) {
    const Expected x = expectedStabilization(n, f);
    cover = std::max(cover, velm_engine::coverScale(x.angle, x.tx, x.ty, kW, kH));
  }
  EXPECT_GT(cover, 1.01);
  velm::Magnification recommended{};
  ASSERT_EQ(engine->getRecommendation(velm::kCorrectionStabilize, {1, 50}, &recommended, 0, 0), velm::kOk);
  EXPECT_NEAR(recommended.minimum, cover, 1e-4);
  EXPECT_EQ(recommended.value, recommended.minimum);
  p.magnification = recommended.minimum;
  ASSERT_EQ(engine->setParam(velm::kCorrectionStabilize, &p), velm::kOk);
  for (std::uint32_t frame : {3u, 10u, 29u}) {
    const Expected x = expectedStabilization(n, frame);
    const double m = p.magnification;
    ASSERT_EQ(engine->getFrame(outImage, inImage, frame, 0), velm::kOk);
    expectPixels(output, in, {x.angle, m * x.tx, m * x.ty, m}, "at the smallest magnification");
    for (std::size_t i = 3; i < output.size(); i += 4) ASSERT_GE(output[i], 100) << "black at pixel " << i / 4;
  }
  // The same with horizon lock turning the picture by a manual angle: the turn's magnification is
  // multiplied in, and no frame asks for more.
  p.horizonLock = true;
  p.manualRollAngle = 4.0f;
  ASSERT_EQ(engine->getRecommendation(velm::kCorrectionStabilize, {1 | 4, 50}, &recommended, 0, 0), velm::kOk);
  p.magnification = recommended.minimum;
  ASSERT_EQ(engine->setParam(velm::kCorrectionStabilize, &p), velm::kOk);
  for (std::uint32_t frame : {3u, 10u, 29u}) {
    const Expected x = expectedStabilization(n, frame, true);
    const double m = p.magnification * rollScale;
    ASSERT_EQ(engine->getFrame(outImage, inImage, frame, 0), velm::kOk);
    expectPixels(output, in,
                 {x.angle + 4.0, m * (std::cos(four) * x.tx - std::sin(four) * x.ty),
                  m * (std::sin(four) * x.tx + std::cos(four) * x.ty), m},
                 "turned, at the smallest magnification");
    for (std::size_t i = 3; i < output.size(); i += 4) ASSERT_GE(output[i], 100) << "black at pixel " << i / 4;
  }
  p.horizonLock = false;
  p.manualRollAngle = 0;

  // Asked for less (a project saved before), the frames are still covered, all by the one
  // magnification that covers the clip's every frame: the zoom does not change from frame to frame.
  p.magnification = 1.0f;
  ASSERT_EQ(engine->setParam(velm::kCorrectionStabilize, &p), velm::kOk);
  for (std::uint32_t frame : {3u, 10u, 29u}) {
    const Expected x = expectedStabilization(n, frame);
    ASSERT_EQ(engine->getFrame(outImage, inImage, frame, 0), velm::kOk);
    expectPixels(output, in, {x.angle, cover * x.tx, cover * x.ty, cover}, "covered");
    for (std::size_t i = 3; i < output.size(); i += 4) ASSERT_GE(output[i], 100) << "black at pixel " << i / 4;
  }

  // Outside the marked section the frame is left where it is.
  p.allowBlackArea = true;
  p.sectionStart = 10;
  p.sectionDuration = 5;
  ASSERT_EQ(engine->setParam(velm::kCorrectionStabilize, &p), velm::kOk);
  ASSERT_EQ(engine->getFrame(outImage, inImage, 3, 0), velm::kOk);
  EXPECT_EQ(output, input);

  struct Case {
    const char* what;
    velm::Image out, in;
    std::uint32_t frame;
    velm::ImageConfig rotation;
  };
  velm::Image other = outImage;
  other.width = kW - 1;
  velm::Image wide = inImage;
  wide.format = velm::kPixelRgba32F;
  velm::Image shortRows = inImage;
  shortRows.rowBytes = kW * 4 - 1;
  velm::Image unknown = inImage;
  unknown.format = 9;
  const Case refused[] = {
      {"frame past the clip", outImage, inImage, n, 0}, {"sizes differ", other, inImage, 0, 0},
      {"kinds differ", outImage, wide, 0, 0},           {"rows shorter than the width", outImage, shortRows, 0, 0},
      {"unknown pixel kind", unknown, unknown, 0, 0},   {"rotation off the quarter turns", outImage, inImage, 0, 45},
  };
  for (Case c : refused) EXPECT_EQ(engine->getFrame(c.out, c.in, c.frame, c.rotation), velm::kErrInvalidArg) << c.what;
}

TEST(EngineFrames, LensBreathingZoomsToTheNarrowestView) {
  EngineObject engine(library(), "host-frames");
  Clip clip = shakyClip(20, false, true);
  prepare(engine, clip, true);
  const std::vector<float> in = picture();
  Bytes input = rgba8(in), output(input.size());
  velm::Image inImage = image(input.data()), outImage = image(output.data());
  auto v = [](double d) { return 0.05 * d / (d - 0.05); };  // focus 1 m + 5 cm per frame, 50 mm lens
  const double widest = v(1.0) / v(1.95);                   // the zoom of the frame of the widest view
  // The breathing magnification counts from the widest view: at the recommended one every frame
  // shows the narrowest view; a larger one enlarges every frame in proportion; 1 leaves the widest
  // frame as it is.
  for (double magnification : {widest, 1.5 * widest, 1.0}) {
    velm::BreathingParam b{true, {}, static_cast<float>(magnification)};
    ASSERT_EQ(engine->setParam(velm::kCorrectionBreathing, &b), velm::kOk);
    for (std::uint32_t frame : {0u, 7u, 19u}) {
      ASSERT_EQ(engine->getFrame(outImage, inImage, frame, 0), velm::kOk);
      const double scale = v(1.0) / v(1.0 + 0.05 * (frame % 20)) * magnification / widest;
      expectPixels(output, in, {0, 0, 0, scale}, "breathing");
    }
  }
}

namespace {

// A Vulkan instance and device on the first physical device with a graphics queue, and buffers whose
// memory the test can map.
class VulkanFixture {
 public:
  VulkanFixture() {
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) return;
    std::uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(instance, &count, devices.data());
    // Mesa's CPU driver sets up once per load and never frees that: kept loaded past the instance,
    // as the GPU module does.
    dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    for (VkPhysicalDevice d : devices) {
      std::uint32_t families = 0;
      vkGetPhysicalDeviceQueueFamilyProperties(d, &families, nullptr);
      std::vector<VkQueueFamilyProperties> props(families);
      vkGetPhysicalDeviceQueueFamilyProperties(d, &families, props.data());
      for (std::uint32_t i = 0; i < families && !physical; ++i) {
        if (props[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) physical = d, family = i;
      }
      if (physical) break;
    }
    if (!physical) return;
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{};
    queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue.queueFamilyIndex = family;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    VkDeviceCreateInfo dev{};
    dev.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dev.queueCreateInfoCount = 1;
    dev.pQueueCreateInfos = &queue;
    if (vkCreateDevice(physical, &dev, nullptr, &device) != VK_SUCCESS) device = VK_NULL_HANDLE;
  }
  ~VulkanFixture() {
    for (auto& b : buffers) {
      vkDestroyBuffer(device, b.buffer, nullptr);
      vkFreeMemory(device, b.memory, nullptr);
    }
    if (device) vkDestroyDevice(device, nullptr);
    if (instance) vkDestroyInstance(instance, nullptr);
  }
  bool ready() const { return device != VK_NULL_HANDLE; }

  // A transfer buffer of `size` bytes and its mapped memory.
  std::pair<VkBuffer, std::uint8_t*> buffer(VkDeviceSize size) {
    Buffer b;
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    EXPECT_EQ(vkCreateBuffer(device, &info, nullptr, &b.buffer), VK_SUCCESS);
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device, b.buffer, &req);
    VkPhysicalDeviceMemoryProperties props;
    vkGetPhysicalDeviceMemoryProperties(physical, &props);
    const VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    for (std::uint32_t i = 0; i < props.memoryTypeCount; ++i) {
      if ((req.memoryTypeBits & (1u << i)) && (props.memoryTypes[i].propertyFlags & wanted) == wanted) {
        alloc.memoryTypeIndex = i;
        break;
      }
    }
    EXPECT_EQ(vkAllocateMemory(device, &alloc, nullptr, &b.memory), VK_SUCCESS);
    EXPECT_EQ(vkBindBufferMemory(device, b.buffer, b.memory, 0), VK_SUCCESS);
    void* mapped = nullptr;
    EXPECT_EQ(vkMapMemory(device, b.memory, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
    buffers.push_back(b);
    return {b.buffer, static_cast<std::uint8_t*>(mapped)};
  }

  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  std::uint32_t family = 0;

 private:
  struct Buffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
  };
  std::vector<Buffer> buffers;
};

}  // namespace

TEST(EngineFrames, VulkanBuffersOnTheCpuDriver) {
  VulkanFixture vk;
  ASSERT_TRUE(vk.ready()) << "no Vulkan device with a graphics queue (lavapipe is expected)";
  Library& lib = library();
  EngineObject engine(lib);
  const std::uint32_t n = 30;
  Clip clip = shakyClip(n);
  prepare(engine, clip);
  velm::StabilizeParam p = stabilizeParam();
  ASSERT_EQ(engine->setParam(velm::kCorrectionStabilize, &p), velm::kOk);

  const std::vector<float> in = picture();
  const Bytes input = rgba8(in);
  auto [inBuffer, inMapped] = vk.buffer(input.size());
  auto [outBuffer, outMapped] = vk.buffer(input.size());
  std::copy(input.begin(), input.end(), inMapped);
  velm::Image inImage = image(inBuffer), outImage = image(outBuffer);

  EXPECT_EQ(engine->getFrame(outImage, inImage, 3, 0), velm::kErrDevice);  // no device yet

  const velm::DeviceRecord record{vk.instance, vk.physical, vk.device};
  const velm::Device device{velm::kDevicePluginVulkan, 0, &record};
  bool supported = false;
  ASSERT_EQ(lib.isDeviceSupported(&device, &supported), velm::kOk);
  EXPECT_TRUE(supported);
  ASSERT_EQ(lib.isDeviceSupported(nullptr, &supported), velm::kOk);
  EXPECT_FALSE(supported);
  const velm::Device bogus{7, 0, &record};
  EXPECT_EQ(engine->initializeDevice(&bogus), velm::kErrInvalidArg);
  ASSERT_EQ(engine->initializeDevice(&device), velm::kOk);
  ASSERT_EQ(engine->initializeDevice(&device), velm::kOk);  // the same device again

  for (std::uint32_t frame : {3u, 12u}) {  // the second frame reuses the engine's buffers
    std::fill_n(outMapped, input.size(), 0x5a);
    ASSERT_EQ(engine->getFrame(outImage, inImage, frame, 0), velm::kOk);
    const Bytes output(outMapped, outMapped + input.size());
    const Expected e = expectedStabilization(n, frame);
    expectPixels(output, in, e, "through Vulkan");
    // Every pixel as the engine's CPU transform gives it.
    Bytes reference(input.size());
    Bytes source = input;
    velm_engine::FrameView src{source.data(), kW, kH, kW * 4, velm::kPixelRgba8, false};
    velm_engine::FrameView dst{reference.data(), kW, kH, kW * 4, velm::kPixelRgba8, false};
    ASSERT_TRUE(velm_engine::warpFrame(src, dst, {e.angle, e.tx, e.ty, e.scale}));
    std::size_t differing = 0;
    for (std::size_t i = 0; i < output.size(); ++i) differing += std::abs(int(output[i]) - int(reference[i])) > 1;
    EXPECT_EQ(differing, 0u) << "frame " << frame;
  }

  // A buffer too small for the frame is refused before anything is copied.
  auto [tiny, tinyMapped] = vk.buffer(64);
  (void)tinyMapped;
  velm::Image tinyImage = image(tiny);
  EXPECT_EQ(engine->getFrame(outImage, tinyImage, 3, 0), velm::kErrDevice);

  ASSERT_EQ(engine->uninitializeDevice(), velm::kOk);
  EXPECT_EQ(engine->getFrame(outImage, inImage, 3, 0), velm::kErrDevice);
  ASSERT_EQ(engine->initializeDevice(&device), velm::kOk);
  EXPECT_EQ(engine->getFrame(outImage, inImage, 3, 0), velm::kOk);
  ASSERT_EQ(engine->initializeDevice(nullptr), velm::kOk);  // no device: frames stop
  EXPECT_EQ(engine->getFrame(outImage, inImage, 3, 0), velm::kErrDevice);
  ASSERT_EQ(engine->initializeDevice(&device), velm::kOk);  // released when the engine object goes
}
