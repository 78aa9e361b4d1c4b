// The colour effect's exposure pass: RGB times `exposure`, alpha unchanged; with `apply_lut`, RGB
// clamped to [0, 1] and mapped through the N x N x N table of RGB triples (red index fastest) with
// trilinear interpolation. Component orders: 0 RGBA, 1 BGRA, on read and on write. Ranges: 0 the
// image format's own, 1 the host's 16-bit range (white at 32768 of 65535): read into 0..1, written
// clamped to 0..1 and back into that range.
#version 450

layout(local_size_x_id = 0, local_size_y_id = 1, local_size_z_id = 2) in;

layout(set = 0, binding = 0) uniform sampler2D inputTexels;  // the input image, nearest, unnormalised
layout(set = 1, binding = 0) uniform texture2D inputImage;
layout(set = 1, binding = 1) uniform writeonly image2D outputImage;
layout(set = 1, binding = 2, std430) readonly buffer Lut { float plut[]; };
layout(set = 1, binding = 3, std140) uniform Parameters {
    uint width;
    uint height;
    float exposure;
    uint apply_lut;
    uint lattice;
    uint src_component;
    uint dst_component;
    uint src_range;
    uint dst_range;
} p;

// A 16-bit channel's host white (32768) read as UNORM (of 65535).
const float kHost16 = 65535.0 / 32768.0;

vec3 entry(ivec3 at) {
    const int n = int(p.lattice);
    const int index = 3 * ((at.b * n + at.g) * n + at.r);
    return vec3(plut[index], plut[index + 1], plut[index + 2]);
}

vec3 lookUp(vec3 rgb) {
    const float last = float(p.lattice - 1u);
    const vec3 position = clamp(rgb, 0.0, 1.0) * last;
    const ivec3 low = min(ivec3(position), ivec3(int(p.lattice) - 2));
    const vec3 f = position - vec3(low);
    const vec3 c000 = entry(low);
    const vec3 c100 = entry(low + ivec3(1, 0, 0));
    const vec3 c010 = entry(low + ivec3(0, 1, 0));
    const vec3 c110 = entry(low + ivec3(1, 1, 0));
    const vec3 c001 = entry(low + ivec3(0, 0, 1));
    const vec3 c101 = entry(low + ivec3(1, 0, 1));
    const vec3 c011 = entry(low + ivec3(0, 1, 1));
    const vec3 c111 = entry(low + ivec3(1, 1, 1));
    const vec3 c00 = mix(c000, c100, f.r);
    const vec3 c10 = mix(c010, c110, f.r);
    const vec3 c01 = mix(c001, c101, f.r);
    const vec3 c11 = mix(c011, c111, f.r);
    return mix(mix(c00, c10, f.g), mix(c01, c11, f.g), f.b);
}

void main() {
    const uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= p.width || g.y >= p.height) {
        return;
    }
    // Inside the input even when it is smaller than the output.
    const ivec2 at = min(ivec2(g), textureSize(inputTexels, 0) - 1);
    vec4 texel = texelFetch(inputTexels, at, 0);
    if (p.src_range == 1u) {
        texel *= kHost16;
    }
    vec3 rgb = p.src_component == 1u ? texel.bgr : texel.rgb;
    rgb *= p.exposure;
    if (p.apply_lut != 0u) {
        rgb = lookUp(rgb);
    }
    vec4 result = p.dst_component == 1u ? vec4(rgb.bgr, texel.a) : vec4(rgb, texel.a);
    if (p.dst_range == 1u) {
        result = clamp(result, 0.0, 1.0) / kHost16;
    }
    imageStore(outputImage, ivec2(g), result);
}
