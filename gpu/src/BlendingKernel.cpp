// The compositing kernels, compiled from shaders/blending.comp and shaders/blending_frame.comp at
// build time.
#include <cstdint>

#include "arvo/vulkan/BlendingImpl.h"

namespace arvo::vulkan {
namespace {
using std::uint32_t;
#include "blending_Kernels_source.h"
#include "blending_frame_Kernels_source.h"
}  // namespace

// sizeof gives the length in bytes, not in words, and compiles only while the generated source is
// a complete array in this file. The nearest filter keeps texels unmixed, and reads outside the
// image give the border colour.
const vireon_plugin::SpirV blending_Kernels{
    blending_Kernels_source,
    sizeof blending_Kernels_source,
    "blending_Kernels",
    {vireon_plugin::SpirV::Sampler{VK_FILTER_NEAREST, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, true, 0, 0}},
};

}  // namespace arvo::vulkan

namespace arvo::vulkan {

// Same sampler settings as blending_Kernels, so reads behave alike in both kernels.
const vireon_plugin::SpirV blending_frame_Kernels{
    blending_frame_Kernels_source,
    sizeof blending_frame_Kernels_source,
    "blending_frame_Kernels",
    {vireon_plugin::SpirV::Sampler{VK_FILTER_NEAREST, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, true, 0, 0}},
};

}  // namespace arvo::vulkan
