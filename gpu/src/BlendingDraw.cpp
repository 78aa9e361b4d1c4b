// The overlay drawn in place over a frame buffer's memory (see BlendingDraw.h).
#include "arvo/vulkan/BlendingDraw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "arvo/vulkan/BlendingImpl.h"

namespace arvo::vulkan {
namespace {

#include "blending_draw_constant_frag.h"
#include "blending_draw_frag.h"
#include "blending_draw_vert.h"

// The frame is drawn through a view that names its channels blue, green, red, alpha: the blend
// works on channels by position all the same (the shaded stage swaps the fore texel to match, the
// constant factor is the same on the three colour channels), and software rasterisers take
// rectangles over targets of this layout on their faster path.
constexpr VkFormat kFormat = VK_FORMAT_B8G8R8A8_UNORM;
// The pipeline layout's push constant range and the push in record must name the same stages, so
// both take them from here.
constexpr VkShaderStageFlags kPushStages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;

// Wraps one embedded shader in a module that the caller must destroy. The size is in bytes, as
// Vulkan wants, so callers pass sizeof of the word array; a failure gives a null handle, which
// createPipeline checks before it builds anything.
VkShaderModule createModule(VkDevice device, const std::uint32_t* words, std::size_t bytes) {
  VkShaderModuleCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  info.codeSize = bytes;
  info.pCode = words;
  VkShaderModule module = VK_NULL_HANDLE;
  if (vkCreateShaderModule(device, &info, nullptr, &module) != VK_SUCCESS) {
    return VK_NULL_HANDLE;
  }
  return module;
}

// The texels that the shader's sampling coordinate `p` (before truncation toward zero) may
// select, in [0, size - 1]: the one p falls in, and its neighbour too where p lies so near a texel
// edge that the device's rounding could put it across.
struct Span {
  // Both ends are included: a span of one texel has low equal to high.
  int low, high;
};
// With size 100, p = 5.5 gives {5, 5}, p = 5.995 gives {5, 6} and p = 5.0 gives {4, 5}. Too wide a
// span only costs speed, as its block may be shaded without need; too narrow a one would let a
// block be drawn as constant although it samples another texel.
Span spanOf(float p, bool flipped, int size) {
  // Converting a float that int cannot hold is undefined, so far-off coordinates are cut first;
  // they end at a border texel either way.
  const float clamped = std::clamp(p, -1.0e9f, 1.0e9f);
  const auto index = static_cast<int>(clamped);
  // Measured from the floor, not from the truncated index, so that it stays in [0, 1) for negative
  // coordinates as well.
  const float fraction = clamped - std::floor(clamped);
  constexpr float kNear = 1.0f / 64;
  Span span{index - (fraction < kNear ? 1 : 0), index + (fraction > 1.0f - kNear ? 1 : 0)};
  // Mirroring turns the order round, so high becomes the new low: {5, 6} of 100 texels becomes
  // {93, 94}. It comes before the clamp so that a coordinate off one edge lands on the opposite
  // border: p = -3 with 10 texels gives {-4, -3}, then {12, 13}, then {9, 9}.
  if (flipped) span = {size - 1 - span.high, size - 1 - span.low};
  return {std::clamp(span.low, 0, size - 1), std::clamp(span.high, 0, size - 1)};
}

}  // namespace

// Takes the first texel as the key and, if its colour is black, builds a summed table that lets
// planDraw count the differing texels of any rectangle with four reads. The texels are read only
// during the call, as tightly packed rows of 4 bytes a texel. A null or empty picture returns
// before the key is read.
DrawPicture describePicture(const std::uint8_t* fore, int width, int height) {
  DrawPicture picture;
  picture.width = width;
  picture.height = height;
  if (fore == nullptr || width <= 0 || height <= 0) {
    return picture;
  }
  // Copied bytewise, so fore needs no alignment. The low three bytes of the key are the colour and
  // the top byte is the alpha, which planDraw takes out with a shift by 24.
  std::memcpy(&picture.key, fore, sizeof picture.key);
  // Pictures of up to 4096 x 4096 texels are looked at (the table below takes 4 bytes a texel).
  picture.black = std::int64_t{width} * height <= std::int64_t{1} << 24 && (picture.key & 0x00ffffffu) == 0;
  // Only a black key can be drawn by scaling the frame alone, since any other colour would have to
  // be added; planDraw reads the table only when black is set.
  if (!picture.black) {
    return picture;
  }
  // Texels other than the key, summed over every rectangle from the origin.
  const std::size_t stride = static_cast<std::size_t>(width) + 1;
  // The extra row and column stay zero, so rectangles that touch the left or top edge need no
  // special case. Entry y * stride + x counts the texels in the first x columns and first y rows.
  picture.others.assign(stride * (static_cast<std::size_t>(height) + 1), 0);
  for (int j = 0; j < height; ++j) {
    const std::uint8_t* row = fore + static_cast<std::size_t>(j) * width * 4;
    // Counts within this row only; adding the entry straight above gives the sum from the origin.
    // In a 2 x 2 picture where only the texel at column 1, row 0 differs, both rows of the table
    // end in 1.
    std::uint32_t count = 0;
    for (int i = 0; i < width; ++i) {
      std::uint32_t texel;
      std::memcpy(&texel, row + static_cast<std::size_t>(i) * 4, sizeof texel);
      // The whole texel is compared, alpha included: a black texel of another alpha needs another
      // blend factor and so counts as different.
      count += texel != picture.key ? 1u : 0u;
      picture.others[(j + 1) * stride + i + 1] = picture.others[j * stride + i + 1] + count;
    }
  }
  return picture;
}

// Scans the whole picture on each call. record uses the other overload with the description it
// keeps, so that a change of parameters alone does not cost a new scan.
DrawPlan planDraw(const std::uint8_t* fore, const BlendingParameters& p) {
  return planDraw(describePicture(fore, static_cast<int>(p.fore_size_x), static_cast<int>(p.fore_size_y)), p);
}

// Cuts the frame into blocks, marks those whose every possible sample is the key texel, then joins
// neighbouring blocks of one kind into rectangles. The rectangles cover each pixel of the frame
// exactly once, which matters because drawing a pixel twice would blend it twice.
DrawPlan planDraw(const DrawPicture& picture, const BlendingParameters& p) {
  DrawPlan plan;
  const std::uint32_t width = p.back_size_x;
  const std::uint32_t height = p.back_size_y;
  const int foreWidth = picture.width;
  const int foreHeight = picture.height;
  // Rectangle corners are 16 bits wide and the far corner may equal the frame's size, so 65535 is
  // the largest side that fits. The plan is left empty, which makes record return false.
  if (width == 0 || height == 0 || width > 0xffff || height > 0xffff) {
    return plan;
  }
  // Rounded up, so a last block that is only partly inside the frame still counts; its rectangle
  // is cut to the frame further down.
  const std::uint32_t blocksX = (width + kDrawBlockWidth - 1) / kDrawBlockWidth;
  const std::uint32_t blocksY = (height + kDrawBlockHeight - 1) / kDrawBlockHeight;
  // Every block starts as shaded. If the conditions below fail, this stays so and the joining
  // yields a single shaded rectangle over the whole frame.
  std::vector<std::uint8_t> constant(std::size_t{blocksX} * blocksY, 0);

  // The table is indexed by the picture's own size, so parameters that state another size must not
  // be used to look into it.
  const bool sameSize =
      static_cast<std::int64_t>(p.fore_size_x) == foreWidth && static_cast<std::int64_t>(p.fore_size_y) == foreHeight;
  // Without rotation the sampled column depends on x alone and the sampled row on y alone, which
  // is what allows separate spans for columns and rows. The scale is a divisor below, so zero,
  // negative, infinite and NaN values all take the shaded path.
  if (picture.black && sameSize && p.angle_sin == 0.0f && p.angle_cos == 1.0f && p.scale > 0.0f &&
      std::isfinite(p.scale)) {
    plan.alpha = static_cast<std::uint8_t>(picture.key >> 24);
    const std::size_t stride = static_cast<std::size_t>(foreWidth) + 1;
    const std::vector<std::uint32_t>& others = picture.others;
    // The texels each column and each memory row of the frame samples, as the shaders compute them.
    std::vector<Span> columns(width);
    for (std::uint32_t x = 0; x < width; ++x) {
      // Taken at the pixel's centre. With back_center_x 100, scale 2 and fore_center_x 50, column
      // 110 gives d = 5.25 and the coordinate 55.25, hence texel 55.
      const float d = (static_cast<float>(x) + 0.5f - p.back_center_x) / p.scale;
      columns[x] = spanOf(p.fore_center_x + d, false, foreWidth);
    }
    std::vector<Span> rows(height);
    for (std::uint32_t y = 0; y < height; ++y) {
      // With back_flip set, memory row 0 of a frame 100 rows high stands for row 99 of the
      // overlay's geometry. The plan stays in memory rows; only the sampling coordinate is turned.
      // The fore picture's own flip is separate and is handled in spanOf.
      const std::uint32_t g = p.back_flip != 0 ? height - 1 - y : y;
      const float d = (static_cast<float>(g) + 0.5f - p.back_center_y) / p.scale;
      rows[y] = spanOf(p.fore_center_y + d, p.fore_flip != 0, foreHeight);
    }
    // Joins the spans of [from, to) into one range that covers them all; from must be less than
    // to, as the first span is read at once. Texels skipped between samples are included too,
    // which can only push a block towards being shaded.
    const auto reduce = [](const std::vector<Span>& spans, std::uint32_t from, std::uint32_t to) {
      Span span = spans[from];
      for (std::uint32_t k = from + 1; k < to; ++k) {
        span.low = std::min(span.low, spans[k].low);
        span.high = std::max(span.high, spans[k].high);
      }
      return span;
    };
    for (std::uint32_t by = 0; by < blocksY; ++by) {
      const Span j = reduce(rows, by * kDrawBlockHeight, std::min(height, (by + 1) * kDrawBlockHeight));
      for (std::uint32_t bx = 0; bx < blocksX; ++bx) {
        const Span i = reduce(columns, bx * kDrawBlockWidth, std::min(width, (bx + 1) * kDrawBlockWidth));
        // The sum over a rectangle from its four corners. For columns 2 to 4 and rows 1 to 3 it
        // reads table columns 5 and 2 at table rows 4 and 1. The unsigned steps may wrap on the
        // way, but the result is a true count and comes out right.
        const std::uint32_t count = others[(j.high + 1) * stride + i.high + 1] - others[j.low * stride + i.high + 1] -
                                    others[(j.high + 1) * stride + i.low] + others[j.low * stride + i.low];
        // Zero means that every texel the block can sample is the key, so one black colour and one
        // alpha hold for all its pixels.
        constant[std::size_t{by} * blocksX + bx] = count == 0 ? 1 : 0;
      }
    }
  }

  // Runs of blocks of one kind along each row of blocks; a run in the same place and of the same
  // kind as one in the row above grows that rectangle downwards.
  struct Open {
    DrawRect rect;
    bool constant;
  };
  // Rectangles that end at the bottom of the previous row of blocks and may still grow, and those
  // of the row being scanned. Both are in order of x without overlap, so a single index moving
  // forward through the first list is enough.
  std::vector<Open> above;
  std::vector<Open> current;
  const auto close = [&plan](const Open& open) {
    (open.constant ? plan.constantRects : plan.shadedRects).push_back(open.rect);
  };
  for (std::uint32_t by = 0; by < blocksY; ++by) {
    const auto y0 = static_cast<std::uint16_t>(by * kDrawBlockHeight);
    const auto y1 = static_cast<std::uint16_t>(std::min(height, (by + 1) * kDrawBlockHeight));
    current.clear();
    std::size_t k = 0;  // runs of the row above, in order of x
    // The header has no increment: each pass takes a whole run and moves bx to its end.
    for (std::uint32_t bx = 0; bx < blocksX;) {
      const bool kind = constant[std::size_t{by} * blocksX + bx] != 0;
      std::uint32_t end = bx + 1;
      while (end < blocksX && (constant[std::size_t{by} * blocksX + end] != 0) == kind) ++end;
      const auto x0 = static_cast<std::uint16_t>(bx * kDrawBlockWidth);
      const auto x1 = static_cast<std::uint16_t>(std::min(width, end * kDrawBlockWidth));
      while (k < above.size() && above[k].rect.x0 < x0) close(above[k++]);
      // Growth needs the same start, end and kind, or the result would not be a rectangle of one
      // kind. If blocks 0 to 3 above are constant but only 0 to 2 here, a new rectangle opens for
      // 0 to 2, and the old one closes when the next run, at block 3, passes its start.
      if (k < above.size() && above[k].rect.x0 == x0 && above[k].rect.x1 == x1 && above[k].constant == kind) {
        current.push_back(above[k++]);
        // y0 keeps the top of the row where the rectangle began; only its lower edge moves.
        current.back().rect.y1 = y1;
      } else {
        current.push_back({{x0, y0, x1, y1}, kind});
      }
      bx = end;
    }
    while (k < above.size()) close(above[k++]);
    // This row becomes the one above; the old list is cleared at the start of the next pass and
    // keeps its storage.
    std::swap(above, current);
  }
  // Rectangles that reach the bottom of the frame have no later row to close them.
  for (const Open& open : above) close(open);
  return plan;
}

// Builds the pipelines only if the device can draw into linear images of this format, since
// prepare lays such an image over the frame's memory.
BlendingDraw::BlendingDraw(VkDevice device, VkPhysicalDevice physicalDevice, VkSampler sampler)
    : device_(device), physicalDevice_(physicalDevice), sampler_(sampler) {
  VkFormatProperties properties;
  vkGetPhysicalDeviceFormatProperties(physicalDevice_, kFormat, &properties);
  constexpr VkFormatFeatureFlags kNeeded = VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
  // createPipeline can fail with one of the two pipelines already made. Both are then destroyed
  // and set to null, so that none is left to draw with and the destructor does not destroy one a
  // second time. The other objects stay in their members until the destructor.
  if ((properties.linearTilingFeatures & kNeeded) == kNeeded && !createPipeline()) {
    vkDestroyPipeline(device_, pipeline_, nullptr);
    vkDestroyPipeline(device_, constantPipeline_, nullptr);
    pipeline_ = VK_NULL_HANDLE;
    constantPipeline_ = VK_NULL_HANDLE;
  }
}

// The device must have finished with these objects. Null handles are ignored by the destroy calls,
// so a partly built object can be torn down the same way. The descriptor set goes with its pool,
// and the sampler is not destroyed here.
BlendingDraw::~BlendingDraw() {
  releaseFrame();
  vireon_plugin::destroyBufferWithMemory(device_, rects_, rectsMemory_);
  vkDestroyPipeline(device_, constantPipeline_, nullptr);
  vkDestroyPipeline(device_, pipeline_, nullptr);
  vkDestroyPipelineLayout(device_, layout_, nullptr);
  vkDestroyDescriptorPool(device_, pool_, nullptr);
  vkDestroyDescriptorSetLayout(device_, setLayout_, nullptr);
  vkDestroyRenderPass(device_, renderPass_, nullptr);
}

// Builds in order of dependence: render pass, set layout, pool and set, pipeline layout, then the
// two pipelines. An early return leaves what was made so far in the members, for the destructor to
// destroy.
bool BlendingDraw::createPipeline() {
  // The frame's contents are kept and drawn over; the frame stays in the general layout, in which
  // the buffer copies of the buffer manager see the same bytes. Earlier writes of the frame finish
  // before the draw, and the draw's writes before any later work.
  VkAttachmentDescription attachment{};
  attachment.format = kFormat;
  attachment.samples = VK_SAMPLE_COUNT_1_BIT;
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  attachment.initialLayout = VK_IMAGE_LAYOUT_GENERAL;
  attachment.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
  // The frame is both the colour output and an input: each fragment reads its own pixel once.
  const VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_GENERAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.inputAttachmentCount = 1;
  subpass.pInputAttachments = &reference;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &reference;
  // There is no dependency of the subpass on itself: the plan's rectangles do not overlap, so no
  // rectangle has to read what another one wrote in the same pass.
  const VkSubpassDependency dependencies[2] = {
      {VK_SUBPASS_EXTERNAL, 0, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
       VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
       VK_ACCESS_MEMORY_WRITE_BIT,
       VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
           VK_ACCESS_INPUT_ATTACHMENT_READ_BIT | VK_ACCESS_SHADER_READ_BIT,
       0},
      {0, VK_SUBPASS_EXTERNAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
       VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT, 0}};
  VkRenderPassCreateInfo passInfo{};
  passInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  passInfo.attachmentCount = 1;
  passInfo.pAttachments = &attachment;
  passInfo.subpassCount = 1;
  passInfo.pSubpasses = &subpass;
  passInfo.dependencyCount = 2;
  passInfo.pDependencies = dependencies;
  if (vkCreateRenderPass(device_, &passInfo, nullptr, &renderPass_) != VK_SUCCESS) {
    // A failed create call does not promise a usable handle value, so it is set to null before the
    // destructor can see it. The same holds for the handles below.
    renderPass_ = VK_NULL_HANDLE;
    return false;
  }

  // The fore picture with the compositor's sampler, the frame as input; the parameters as push
  // constants.
  const VkDescriptorSetLayoutBinding bindings[2] = {
      {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
      {1, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
  VkDescriptorSetLayoutCreateInfo setInfo{};
  setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  setInfo.bindingCount = 2;
  setInfo.pBindings = bindings;
  if (vkCreateDescriptorSetLayout(device_, &setInfo, nullptr, &setLayout_) != VK_SUCCESS) {
    setLayout_ = VK_NULL_HANDLE;
    return false;
  }
  // Room for exactly one set, which is rewritten in place: prepare sets the frame at binding 1,
  // record the fore picture at binding 0.
  const VkDescriptorPoolSize poolSizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1},
                                             {VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1}};
  VkDescriptorPoolCreateInfo poolInfo{};
  poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  poolInfo.maxSets = 1;
  poolInfo.poolSizeCount = 2;
  poolInfo.pPoolSizes = poolSizes;
  if (vkCreateDescriptorPool(device_, &poolInfo, nullptr, &pool_) != VK_SUCCESS) {
    pool_ = VK_NULL_HANDLE;
    return false;
  }
  VkDescriptorSetAllocateInfo allocateInfo{};
  allocateInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  allocateInfo.descriptorPool = pool_;
  allocateInfo.descriptorSetCount = 1;
  allocateInfo.pSetLayouts = &setLayout_;
  if (vkAllocateDescriptorSets(device_, &allocateInfo, &set_) != VK_SUCCESS) {
    return false;
  }
  // The whole parameter struct from offset 0, so its memory layout must match the push constant
  // block that the shaders declare.
  const VkPushConstantRange range{kPushStages, 0, sizeof(BlendingParameters)};
  VkPipelineLayoutCreateInfo layoutInfo{};
  layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  layoutInfo.setLayoutCount = 1;
  layoutInfo.pSetLayouts = &setLayout_;
  layoutInfo.pushConstantRangeCount = 1;
  layoutInfo.pPushConstantRanges = &range;
  if (vkCreatePipelineLayout(device_, &layoutInfo, nullptr, &layout_) != VK_SUCCESS) {
    layout_ = VK_NULL_HANDLE;
    return false;
  }

  const VkShaderModule vertex = createModule(device_, blending_draw_vert, sizeof blending_draw_vert);
  const VkShaderModule shaded = createModule(device_, blending_draw_frag, sizeof blending_draw_frag);
  const VkShaderModule constant =
      createModule(device_, blending_draw_constant_frag, sizeof blending_draw_constant_frag);
  if (vertex != VK_NULL_HANDLE && shaded != VK_NULL_HANDLE && constant != VK_NULL_HANDLE) {
    pipeline_ = createGraphicsPipeline(vertex, shaded, false);
    constantPipeline_ = createGraphicsPipeline(vertex, constant, true);
  }
  // Modules are needed only while pipelines are created, so they go whether or not that succeeded.
  vkDestroyShaderModule(device_, vertex, nullptr);
  vkDestroyShaderModule(device_, shaded, nullptr);
  vkDestroyShaderModule(device_, constant, nullptr);
  return ready();
}

// Makes one of the two pipelines, which differ in the fragment shader and the blend state. layout_
// and renderPass_ must exist already. As both share layout_, record can push the parameters once,
// before it binds either.
VkPipeline BlendingDraw::createGraphicsPipeline(VkShaderModule vertex, VkShaderModule fragment, bool constantBlend) {
  VkPipelineShaderStageCreateInfo stages[2]{};
  stages[0].sType = stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vertex;
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = fragment;
  stages[1].pName = "main";
  // One rectangle per instance.
  const VkVertexInputBindingDescription binding{0, sizeof(DrawRect), VK_VERTEX_INPUT_RATE_INSTANCE};
  // The rectangle reaches the vertex stage as one vector of four 16-bit integers, in the order x0,
  // y0, x1, y1. Changing the order or width of DrawRect's fields means changing this format and
  // the shader with it.
  const VkVertexInputAttributeDescription attribute{0, 0, VK_FORMAT_R16G16B16A16_UINT, 0};
  VkPipelineVertexInputStateCreateInfo vertexInput{};
  vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  vertexInput.vertexBindingDescriptionCount = 1;
  vertexInput.pVertexBindingDescriptions = &binding;
  vertexInput.vertexAttributeDescriptionCount = 1;
  vertexInput.pVertexAttributeDescriptions = &attribute;
  VkPipelineInputAssemblyStateCreateInfo assembly{};
  assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo viewport{};
  viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{};
  raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // With no culling, the winding of the triangles does not matter.
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{};
  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  // The frame's alpha stays. The shaded pixels are blended by the shader (alpha not written); the
  // others are the frame times the blend constant (1 - the fore alpha), rounded as the shader's
  // blend rounds over a black texel, and their alpha the frame's times one: a full write mask keeps
  // the rasteriser off its masked stores.
  VkPipelineColorBlendAttachmentState blend{};
  blend.blendEnable = constantBlend ? VK_TRUE : VK_FALSE;
  blend.srcColorBlendFactor = VK_BLEND_FACTOR_ZERO;
  blend.dstColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_COLOR;
  blend.colorBlendOp = VK_BLEND_OP_ADD;
  blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
  blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.alphaBlendOp = VK_BLEND_OP_ADD;
  blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT;
  if (constantBlend) blend.colorWriteMask |= VK_COLOR_COMPONENT_A_BIT;  // alpha: 0 + frame x 1
  VkPipelineColorBlendStateCreateInfo blendState{};
  blendState.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  blendState.attachmentCount = 1;
  blendState.pAttachments = &blend;
  // The blend constants must stay last: the shaded pipeline does not blend and takes only the
  // first two states through the count below.
  const VkDynamicState dynamics[3] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                      VK_DYNAMIC_STATE_BLEND_CONSTANTS};
  VkPipelineDynamicStateCreateInfo dynamic{};
  dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dynamic.dynamicStateCount = constantBlend ? 3 : 2;
  dynamic.pDynamicStates = dynamics;
  VkGraphicsPipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertexInput;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pColorBlendState = &blendState;
  info.pDynamicState = &dynamic;
  info.layout = layout_;
  info.renderPass = renderPass_;
  info.subpass = 0;
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline) != VK_SUCCESS) {
    return VK_NULL_HANDLE;
  }
  return pipeline;
}

// Drops the image laid over the frame but not the memory beneath it, which was only bound.
// Clearing initialised_ makes the next image go through its first layout change, and clearing the
// serial and size makes prepare build anew.
void BlendingDraw::releaseFrame() {
  vkDestroyFramebuffer(device_, framebuffer_, nullptr);
  vkDestroyImageView(device_, view_, nullptr);
  vkDestroyImage(device_, image_, nullptr);
  framebuffer_ = VK_NULL_HANDLE;
  view_ = VK_NULL_HANDLE;
  image_ = VK_NULL_HANDLE;
  serial_ = 0;
  width_ = height_ = 0;
  initialised_ = false;
}

// Lays an image over the frame buffer's memory so that the draw writes straight into it. It must
// succeed before record, which returns false without a framebuffer. On false no frame is held,
// unless the arguments were refused at the first check, which leaves an earlier one in place.
bool BlendingDraw::prepare(const FrameMemory& memory, std::uint32_t width, std::uint32_t height,
                           std::uint64_t rowBytes) {
  if (!ready() || memory.memory == VK_NULL_HANDLE || width == 0 || height == 0) {
    return false;
  }
  // The same memory at the same size keeps its image, and with it initialised_, so the first
  // layout change is not repeated.
  if (image_ != VK_NULL_HANDLE && serial_ == memory.serial && width_ == width && height_ == height) {
    return true;
  }
  releaseFrame();
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = kFormat;
  info.extent = {width, height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  // Only linear tiling has a row pitch that can be queried and compared with the buffer's; the
  // texel order of optimal tiling is up to the device.
  info.tiling = VK_IMAGE_TILING_LINEAR;
  info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_PREINITIALIZED;  // the bytes already in the memory count
  // Asked before creation, because an image beyond the device's limits for this format, tiling and
  // usage must not be created at all.
  VkImageFormatProperties limits;
  if (vkGetPhysicalDeviceImageFormatProperties(physicalDevice_, kFormat, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_LINEAR,
                                               info.usage, 0, &limits) != VK_SUCCESS ||
      width > limits.maxExtent.width || height > limits.maxExtent.height ||
      vkCreateImage(device_, &info, nullptr, &image_) != VK_SUCCESS) {
    image_ = VK_NULL_HANDLE;
    return false;
  }
  // The image's rows must lie where the buffer's rows lie.
  const VkImageSubresource level{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
  VkSubresourceLayout layout;
  vkGetImageSubresourceLayout(device_, image_, &level, &layout);
  VkMemoryRequirements requirements;
  vkGetImageMemoryRequirements(device_, image_, &requirements);
  // Any mismatch would shift or skew the picture or reach past the buffer. A frame 1366 pixels
  // wide has 5464 bytes a row; a device that pads linear rows to multiples of 256 reports 5632,
  // and the frame is refused unless rowBytes is 5632 too. The memory must also be large enough and
  // of a type the image accepts.
  if (layout.offset != 0 || layout.rowPitch != rowBytes || layout.size > std::uint64_t{height} * rowBytes ||
      requirements.size > memory.size || (requirements.memoryTypeBits & (1u << memory.typeIndex)) == 0 ||
      vkBindImageMemory(device_, image_, memory.memory, 0) != VK_SUCCESS) {
    releaseFrame();
    return false;
  }
  view_ = vireon_plugin::createImageView2D(device_, image_, kFormat);
  VkFramebufferCreateInfo frameInfo{};
  frameInfo.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  frameInfo.renderPass = renderPass_;
  frameInfo.attachmentCount = 1;
  frameInfo.pAttachments = &view_;
  frameInfo.width = width;
  frameInfo.height = height;
  frameInfo.layers = 1;
  if (view_ == VK_NULL_HANDLE || vkCreateFramebuffer(device_, &frameInfo, nullptr, &framebuffer_) != VK_SUCCESS) {
    // Set to null first, as releaseFrame hands this member to the destroy call.
    framebuffer_ = VK_NULL_HANDLE;
    releaseFrame();
    return false;
  }
  // The set is not in use: the compositor waits for each batch within its render.
  vireon_plugin::writeDescriptors(
      device_, {{set_, 1, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, {VK_NULL_HANDLE, view_, VK_IMAGE_LAYOUT_GENERAL}, {}}});
  // Noted only once everything has succeeded, so that a failed attempt is made again on the next
  // call instead of being taken for a match.
  serial_ = memory.serial;
  width_ = width;
  height_ = height;
  return true;
}

// Writes the plan's rectangles into the vertex buffer, constant ones first and shaded ones after
// them; record relies on this order when it picks the first instance of each draw.
bool BlendingDraw::uploadPlan() {
  const std::size_t count = plan_.constantRects.size() + plan_.shadedRects.size();
  // At least one rectangle's worth, since Vulkan allows neither a buffer nor a mapping of size
  // zero.
  const VkDeviceSize bytes = std::max<std::size_t>(count, 1) * sizeof(DrawRect);
  // The buffer only grows; a smaller plan reuses it and leaves the tail unread.
  if (bytes > rectsCapacity_) {
    // Not in use: the compositor waits for each batch within its render.
    vireon_plugin::destroyBufferWithMemory(device_, rects_, rectsMemory_);
    // Cleared before the attempt, so that a failure makes the next call try again rather than
    // trust the old size.
    rectsCapacity_ = 0;
    if (!vireon_plugin::createBufferWithMemory(
            device_, physicalDevice_, bytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, rects_, rectsMemory_)) {
      return false;
    }
    rectsCapacity_ = bytes;
  }
  void* mapped = nullptr;
  // The memory is host coherent, so the copies need no flush before the commands are submitted.
  if (vkMapMemory(device_, rectsMemory_, 0, bytes, 0, &mapped) != VK_SUCCESS) {
    return false;
  }
  auto* out = static_cast<DrawRect*>(mapped);
  out = std::copy(plan_.constantRects.begin(), plan_.constantRects.end(), out);
  std::copy(plan_.shadedRects.begin(), plan_.shadedRects.end(), out);
  vkUnmapMemory(device_, rectsMemory_);
  return true;
}

// To be called with the new texels before record draws them. Clearing picturePlanned_ forces a new
// plan even if the parameters are unchanged, because the old rectangles were chosen from the old
// texels.
void BlendingDraw::pictureUploaded(const std::uint8_t* texels, int width, int height) {
  picture_ = describePicture(texels, width, height);
  picturePlanned_ = false;
}

// Records a complete command buffer, from begin to end, that draws the overlay over the prepared
// frame; submitting it is left to the caller. On false the buffer must not be submitted, as it may
// be unrecorded or incomplete.
bool BlendingDraw::record(VkCommandBuffer commands, VkImage foreImage, VkImageView fore, bool foreUploaded,
                          const BlendingParameters& parameters) {
  if (framebuffer_ == VK_NULL_HANDLE || fore == VK_NULL_HANDLE) {
    return false;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&parameters);
  // The plan depends only on the picture and the parameters, so it is kept while both stay the
  // same. The comparison is by bytes and includes the length, so the emptied list never matches; a
  // difference in padding alone would merely cost a new plan.
  if (!picturePlanned_ || rects_ == VK_NULL_HANDLE ||
      !std::equal(bytes, bytes + sizeof parameters, plannedParameters_.begin(), plannedParameters_.end())) {
    // Forgotten before planning, so that a failure below cannot leave the old parameters paired
    // with a new plan that was not uploaded.
    plannedParameters_.clear();
    picturePlanned_ = false;
    plan_ = planDraw(picture_, parameters);
    if (plan_.constantRects.empty() && plan_.shadedRects.empty()) {
      return false;
    }
    if (!uploadPlan()) {
      return false;
    }
    plannedParameters_.assign(bytes, bytes + sizeof parameters);
    picturePlanned_ = true;
  }
  if (foreUploaded || fore != boundFore_) {
    // A new upload may come with a new image whose view has the old view's handle. The set is
    // not in use, as above.
    vireon_plugin::writeDescriptors(
        device_, {{set_, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, {sampler_, fore, VK_IMAGE_LAYOUT_GENERAL}, {}}});
    boundFore_ = fore;
  }
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (vkBeginCommandBuffer(commands, &begin) != VK_SUCCESS) {
    return false;
  }
  // The copy into the fore image must be finished and visible before fragments sample it. The
  // layout stays general on both sides, so this is purely a memory dependency.
  if (foreUploaded) {
    const VkImageMemoryBarrier barrier =
        vireon_plugin::imageBarrier(foreImage, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
                                    VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT);
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr,
                         0, nullptr, 1, &barrier);
  }
  if (!initialised_) {
    // Out of the pre-initialised layout once; the bytes stay.
    const VkImageMemoryBarrier barrier = vireon_plugin::imageBarrier(
        image_, VK_IMAGE_LAYOUT_PREINITIALIZED, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_MEMORY_WRITE_BIT,
        VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
            VK_ACCESS_INPUT_ATTACHMENT_READ_BIT);
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                         VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &barrier);
  }
  VkRenderPassBeginInfo pass{};
  pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  pass.renderPass = renderPass_;
  pass.framebuffer = framebuffer_;
  pass.renderArea = {{0, 0}, {width_, height_}};
  vkCmdBeginRenderPass(commands, &pass, VK_SUBPASS_CONTENTS_INLINE);
  const VkViewport viewport{0.0f, 0.0f, static_cast<float>(width_), static_cast<float>(height_), 0.0f, 1.0f};
  vkCmdSetViewport(commands, 0, 1, &viewport);
  vkCmdSetScissor(commands, 0, 1, &pass.renderArea);
  // The parameters go in before any pipeline is bound and hold for both draws, as both pipelines
  // were made with layout_.
  vkCmdPushConstants(commands, layout_, kPushStages, 0, sizeof parameters, &parameters);
  const VkDeviceSize offset = 0;
  vkCmdBindVertexBuffers(commands, 0, 1, &rects_, &offset);
  const auto constantCount = static_cast<std::uint32_t>(plan_.constantRects.size());
  const auto shadedCount = static_cast<std::uint32_t>(plan_.shadedRects.size());
  // A transparent surround leaves its blocks as they are: nothing to draw there.
  if (constantCount > 0 && plan_.alpha != 0) {
    // The share of the frame that remains under black of this alpha: with alpha 128 it is 127 /
    // 255, about 0.498, so a channel of 200 becomes about 99.6 before rounding.
    const float keep = static_cast<float>(255 - plan_.alpha) / 255.0f;
    const float constants[4] = {keep, keep, keep, 1.0f};
    vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, constantPipeline_);
    vkCmdSetBlendConstants(commands, constants);
    // Six vertices make the two triangles of a rectangle, and each instance takes one rectangle
    // from the buffer.
    vkCmdDraw(commands, 6, constantCount, 0, 0);
  }
  if (shadedCount > 0) {
    vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_);
    vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &set_, 0, nullptr);
    // The shaded rectangles start after the constant ones: with 3 constant and 5 shaded, this
    // draws instances 3 to 7. The offset holds even when the constant draw was skipped for alpha
    // 0, as those rectangles are in the buffer all the same.
    vkCmdDraw(commands, 6, shadedCount, 0, constantCount);
  }
  vkCmdEndRenderPass(commands);
  if (vkEndCommandBuffer(commands) != VK_SUCCESS) {
    return false;
  }
  // Set only after the recording has ended well, so a failed one leaves the layout change to the
  // next call. It also means that a buffer recorded with success has to be submitted, since later
  // ones no longer contain that change.
  initialised_ = true;
  return true;
}

}  // namespace arvo::vulkan
