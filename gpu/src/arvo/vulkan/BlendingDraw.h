// The overlay drawn over a frame of four 8-bit channels in a frame buffer of the buffer manager:
// a linear image aliases the buffer's memory and rectangles over the image blend the fore picture
// into it. Where every pixel of a block of the frame takes one black fore texel (the dimmed
// surround of a message), the block is darkened by the fixed-function blend with a constant
// factor, which reads and writes the frame alone; the other blocks run the fragment shader that
// reads each pixel as an input attachment and blends the sampled fore texel over it. One pass over
// the frame, in place, with the arithmetic of the compositing kernel.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <vector>

namespace arvo::vulkan {

struct BlendingParameters;

// A rectangle of frame pixels, columns [x0, x1) and memory rows [y0, y1).
struct DrawRect {
  std::uint16_t x0, y0, x1, y1;
  bool operator==(const DrawRect&) const = default;
};

// Which frame pixels may take the constant blend: the frame cut into blocks of kDrawBlockWidth x
// kDrawBlockHeight pixels, a block darkened by constant when every fore texel its pixels may sample
// equals the first texel of the fore picture and that texel is black (where a sampling coordinate
// lies near a texel edge, the texel across it counts too: the device may round it there).
// `constantRects` cover those blocks, `shadedRects` the rest; both lists hold rectangles merged
// along rows and then down the frame. Without a black first texel, for a turned picture or one
// larger than 4096 x 4096 texels, the whole frame is shaded.
struct DrawPlan {
  std::vector<DrawRect> constantRects;
  std::vector<DrawRect> shadedRects;
  std::uint8_t alpha = 0;  // of the constant texel
};
// Wide blocks: fewer, longer rectangles along the rows (narrower or wider ones measured slower).
constexpr std::uint32_t kDrawBlockWidth = 32;
constexpr std::uint32_t kDrawBlockHeight = 8;
// What the plan needs of a fore picture, taken from its texels when it is uploaded: its size, its
// first texel and whether that texel is black (texels known and not more than 4096 x 4096 of them),
// and the count of texels other than the first over every rectangle from the origin.
struct DrawPicture {
  int width = 0;
  int height = 0;
  bool black = false;
  std::uint32_t key = 0;
  std::vector<std::uint32_t> others;  // (width + 1) x (height + 1)
};
// `fore` holds the fore picture's texels (4 bytes each, rows packed, as uploaded); null when they
// are not 8-bit texels in host memory.
DrawPicture describePicture(const std::uint8_t* fore, int width, int height);
// The plan for a described picture; a picture of another size than the parameters name is shaded.
DrawPlan planDraw(const DrawPicture& picture, const BlendingParameters& parameters);
DrawPlan planDraw(const std::uint8_t* fore, const BlendingParameters& parameters);

// The allocation beneath a frame buffer (bound at offset 0), with its number in the process.
struct FrameMemory {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::uint32_t typeIndex = 0;
  VkDeviceSize size = 0;
  std::uint64_t serial = 0;
};

class BlendingDraw {
 public:
  // Borrows the device and the sampler; makes its pipeline at once (see ready()).
  BlendingDraw(VkDevice device, VkPhysicalDevice physicalDevice, VkSampler sampler);
  ~BlendingDraw();
  BlendingDraw(const BlendingDraw&) = delete;
  BlendingDraw& operator=(const BlendingDraw&) = delete;

  // False when the device cannot draw into linear images of four 8-bit channels.
  bool ready() const { return pipeline_ != VK_NULL_HANDLE && constantPipeline_ != VK_NULL_HANDLE; }
  // Makes (or keeps) the image over `memory` for a frame of packed rows; false when the device
  // would lay such an image out otherwise than the rows lie, or the memory cannot hold it.
  bool prepare(const FrameMemory& memory, std::uint32_t width, std::uint32_t height, std::uint64_t rowBytes);
  // Takes the picture just uploaded into the fore image (`texels` as for describePicture): the
  // rectangles are planned from it, whatever texels later callers pass under the same tag.
  void pictureUploaded(const std::uint8_t* texels, int width, int height);
  // Records the draw of the prepared frame, whole command buffer (begun and ended here); with
  // `foreUploaded` (the fore image uploaded, perhaps made anew, in the same batch) the draw binds
  // it again and waits for the upload. The rectangles are planned again when another picture was
  // uploaded or the parameters changed, else kept.
  bool record(VkCommandBuffer commands, VkImage foreImage, VkImageView fore, bool foreUploaded,
              const BlendingParameters& parameters);
  // The rectangles of the last recorded draw.
  const DrawPlan& plan() const { return plan_; }

 private:
  bool createPipeline();
  VkPipeline createGraphicsPipeline(VkShaderModule vertex, VkShaderModule fragment, bool constantBlend);
  void releaseFrame();
  bool uploadPlan();

  VkDevice device_;
  VkPhysicalDevice physicalDevice_;
  VkSampler sampler_;
  VkRenderPass renderPass_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout setLayout_ = VK_NULL_HANDLE;
  VkDescriptorPool pool_ = VK_NULL_HANDLE;
  VkDescriptorSet set_ = VK_NULL_HANDLE;
  VkImageView boundFore_ = VK_NULL_HANDLE;
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  VkPipeline pipeline_ = VK_NULL_HANDLE;          // shaded rectangles
  VkPipeline constantPipeline_ = VK_NULL_HANDLE;  // rectangles darkened by a constant
  // The picture in the fore image, and whether the rectangles were planned for it.
  DrawPicture picture_;
  bool picturePlanned_ = false;
  // The rectangles, planned for the parameters below, and their vertex buffer (host-visible).
  DrawPlan plan_;
  std::vector<std::uint8_t> plannedParameters_;
  VkBuffer rects_ = VK_NULL_HANDLE;
  VkDeviceMemory rectsMemory_ = VK_NULL_HANDLE;
  VkDeviceSize rectsCapacity_ = 0;
  // The frame drawn into: the allocation it aliases (by its serial number) and its size.
  std::uint64_t serial_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  VkImage image_ = VK_NULL_HANDLE;
  VkImageView view_ = VK_NULL_HANDLE;
  VkFramebuffer framebuffer_ = VK_NULL_HANDLE;
  bool initialised_ = false;  // the image has left its pre-initialised layout
};

}  // namespace arvo::vulkan
