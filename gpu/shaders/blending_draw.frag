// One frame pixel with the fore picture blended over it, read and written in place through the
// frame's own attachment: the texel chosen and the arithmetic as in blending.comp (the frame has
// four 8-bit channels: its own range).
#version 450

layout(set = 0, binding = 0) uniform sampler2D fore;  // nearest, unnormalised
layout(input_attachment_index = 0, set = 0, binding = 1) uniform subpassInput frame;
layout(push_constant, std430) uniform Parameters {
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
} p;

// A 16-bit channel's host white (32768) read as UNORM (of 65535).
const float kHost16 = 65535.0 / 32768.0;

layout(location = 0) out vec4 colour;

void main() {
    // The pixel, its row counted in memory order; the kernel's rows count from the bottom.
    const uvec2 at = uvec2(gl_FragCoord.xy);
    const uvec2 g = uvec2(at.x, p.back_flip != 0u ? p.back_size_y - 1u - at.y : at.y);
    const vec2 d = (vec2(g) + 0.5 - vec2(p.back_center_x, p.back_center_y)) / p.scale;
    const vec2 r = vec2(d.x * p.angle_cos - d.y * p.angle_sin, d.x * p.angle_sin + d.y * p.angle_cos);
    ivec2 f = ivec2(vec2(p.fore_center_x, p.fore_center_y) + r);  // truncation toward zero
    if (p.fore_flip != 0u) {
        f.y = int(p.fore_size_y) - 1 - f.y;
    }
    f = clamp(f, ivec2(0), ivec2(int(p.fore_size_x) - 1, int(p.fore_size_y) - 1));
    // The frame's view names its first channel blue: the fore texel's channels line up with it.
    vec4 F = texelFetch(fore, f, 0).bgra;
    if (p.fore_range != 0u) {
        F = min(F * kHost16, vec4(1.0));
    }
    const vec4 B = subpassLoad(frame);
    // Straight alpha: fore colour over back colour; the back alpha stays.
    colour = vec4(fma(B.rgb, vec3(1.0 - F.a), F.rgb * F.a), B.a);
}
