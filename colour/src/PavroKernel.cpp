// The exposure kernel, compiled from shaders/exposure.comp at build time.
#include <cstdint>

#include "arvo/vulkan/PavroImpl.h"

namespace arvo::vulkan {
namespace {
using std::uint32_t;
#include "pavro_Kernels_source.h"
}  // namespace

const vireon_plugin::VulkanShader::Source pavro_Kernels{
    pavro_Kernels_source,
    sizeof pavro_Kernels_source,
    "pavro_Kernels",
    {vireon_plugin::SpirV::Sampler{VK_FILTER_NEAREST, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, true, 0, 0}},
};

}  // namespace arvo::vulkan
