// Blends the fore picture over a frame held in a storage buffer of packed rows, in place: the
// arithmetic of blending.comp without copies of the frame into and out of images (16-bit frames
// are in the host's range, white at 32768). One invocation
// per frame pixel; rows count from the bottom. The pixel layout is a specialisation constant, so
// each pipeline carries the loads and stores of its own layout only.
#version 450

layout(local_size_x_id = 0, local_size_y_id = 1, local_size_z_id = 2) in;
// 0: four 8-bit unorm channels; 1: four 16-bit unorm; 2: four 16-bit float; 3: four 32-bit float.
layout(constant_id = 3) const uint kLayout = 0u;
// Pixels of one row blended by one invocation, one after the other.
layout(constant_id = 4) const uint kRun = 1u;

layout(set = 0, binding = 0) uniform sampler texelSampler;  // nearest, unnormalised
layout(set = 1, binding = 0) uniform texture2D fore;
layout(set = 1, binding = 1, std430) buffer Frame {
    uint words[];
} frame;
layout(set = 1, binding = 2, std140) uniform Parameters {
    float scale;
    float angle_sin;
    float angle_cos;
    uint fore_size_x;
    uint fore_size_y;
    float fore_center_x;
    float fore_center_y;
    uint back_size_x;
    uint back_size_y;
    float back_center_x;
    float back_center_y;
    uint fore_flip;
    uint back_flip;
    uint fore_range;
    uint back_range;
    uint output_range;
} p;

// A 16-bit channel's host white (32768) read as UNORM (of 65535).
const float kHost16 = 65535.0 / 32768.0;

// The 16-bit float nearest v toward zero, as the image stores of the image kernel convert.
uint halfTowardZero(float v) {
    uint h = packHalf2x16(vec2(v, 0.0)) & 0xffffu;
    if (abs(unpackHalf2x16(h).x) > abs(v)) {
        h -= 1u;  // rounded away from zero: one step back
    }
    return h;
}

void blend(uvec2 g) {
    const vec2 d = (vec2(g) + 0.5 - vec2(p.back_center_x, p.back_center_y)) / p.scale;
    const vec2 r = vec2(d.x * p.angle_cos - d.y * p.angle_sin, d.x * p.angle_sin + d.y * p.angle_cos);
    ivec2 f = ivec2(vec2(p.fore_center_x, p.fore_center_y) + r);  // truncation toward zero
    if (p.fore_flip != 0u) {
        f.y = int(p.fore_size_y) - 1 - f.y;
    }
    f = clamp(f, ivec2(0), ivec2(int(p.fore_size_x) - 1, int(p.fore_size_y) - 1));
    const uint backRow = p.back_flip != 0u ? p.back_size_y - 1u - g.y : g.y;
    const uint pixel = backRow * p.back_size_x + g.x;

    vec4 F = texelFetch(sampler2D(fore, texelSampler), f, 0);
    if (p.fore_range != 0u) {
        F = min(F * kHost16, vec4(1.0));
    }
    const float keep = 1.0 - F.a;
    const vec3 over = F.rgb * F.a;
    // Straight alpha: fore colour over back colour; the back alpha stays.
    if (kLayout == 0u) {
        const vec4 B = unpackUnorm4x8(frame.words[pixel]);
        frame.words[pixel] = packUnorm4x8(vec4(fma(B.rgb, vec3(keep), over), B.a));
    } else if (kLayout == 1u || kLayout == 2u) {
        const uint at = pixel * 2u;
        const uint rg = frame.words[at];
        const uint ba = frame.words[at + 1u];
        if (kLayout == 1u) {
            // The host's 16-bit range, as the image kernel computes it.
            const vec4 B = vec4(unpackUnorm2x16(rg), unpackUnorm2x16(ba));
            const vec3 c = fma(B.rgb * kHost16, vec3(keep), over) / kHost16;
            frame.words[at] = packUnorm2x16(c.rg);
            frame.words[at + 1u] = packUnorm2x16(vec2(c.b, B.a));
        } else {
            const vec4 B = vec4(unpackHalf2x16(rg), unpackHalf2x16(ba));
            const vec3 c = fma(B.rgb, vec3(keep), over);
            frame.words[at] = halfTowardZero(c.r) | halfTowardZero(c.g) << 16;
            frame.words[at + 1u] = halfTowardZero(c.b) | (ba & 0xffff0000u);
        }
    } else {
        const uint at = pixel * 4u;
        const vec3 B = uintBitsToFloat(uvec3(frame.words[at], frame.words[at + 1u], frame.words[at + 2u]));
        const uvec3 c = floatBitsToUint(fma(B, vec3(keep), over));
        frame.words[at] = c.r;
        frame.words[at + 1u] = c.g;
        frame.words[at + 2u] = c.b;
    }
}

void main() {
    const uint y = gl_GlobalInvocationID.y;
    const uint x0 = gl_GlobalInvocationID.x * kRun;
    if (y >= p.back_size_y || x0 >= p.back_size_x) {
        return;
    }
    const uint x1 = min(x0 + kRun, p.back_size_x);
    for (uint x = x0; x < x1; ++x) {
        blend(uvec2(x, y));
    }
}
