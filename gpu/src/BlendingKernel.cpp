// The compositing kernel, compiled from shaders/blending.comp at build time.
#include <cstdint>

#include "arvo/vulkan/BlendingImpl.h"

namespace arvo::vulkan {
namespace {
using std::uint32_t;
#include "blending_Kernels_source.h"
}  // namespace

const vireon_plugin::SpirV blending_Kernels{
    blending_Kernels_source,
    sizeof blending_Kernels_source,
    "blending_Kernels",
    {vireon_plugin::SpirV::Sampler{VK_FILTER_NEAREST, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, true, 0, 0}},
};

}  // namespace arvo::vulkan
