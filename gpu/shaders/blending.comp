// Blends the fore picture over the back frame into the output, the fore picture scaled and turned
// about the centres of both. One invocation per output pixel; rows count from the bottom. Each of
// the three pictures is in its format's own range (0) or in the host's 16-bit range (1: white at
// 32768 of 65535); the blend itself works in 0..1.
#version 450

layout(local_size_x_id = 0, local_size_y_id = 1, local_size_z_id = 2) in;

layout(set = 0, binding = 0) uniform sampler texelSampler;  // nearest, unnormalised, clamp to border
layout(set = 1, binding = 0) uniform texture2D fore;
layout(set = 1, binding = 1) uniform texture2D back;
layout(set = 1, binding = 2) uniform writeonly image2D outputImage;
layout(set = 1, binding = 3, std140) uniform Parameters {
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

// The texel at integer coordinates: exactly what the nearest, unnormalised sampler selects there.
vec4 texelAt(texture2D picture, ivec2 at) {
    return texelFetch(sampler2D(picture, texelSampler), at, 0);
}

void main() {
    const uvec2 g = gl_GlobalInvocationID.xy;
    if (g.x >= p.back_size_x || g.y >= p.back_size_y) {
        return;
    }
    const vec2 d = (vec2(g) + 0.5 - vec2(p.back_center_x, p.back_center_y)) / p.scale;
    const vec2 r = vec2(d.x * p.angle_cos - d.y * p.angle_sin, d.x * p.angle_sin + d.y * p.angle_cos);
    ivec2 f = ivec2(vec2(p.fore_center_x, p.fore_center_y) + r);  // truncation toward zero
    if (p.fore_flip != 0u) {
        f.y = int(p.fore_size_y) - 1 - f.y;
    }
    f = clamp(f, ivec2(0), ivec2(int(p.fore_size_x) - 1, int(p.fore_size_y) - 1));
    const int backRow = p.back_flip != 0u ? int(p.back_size_y) - 1 - int(g.y) : int(g.y);

    vec4 F = texelAt(fore, f);
    if (p.fore_range != 0u) {
        F = min(F * kHost16, vec4(1.0));
    }
    const vec4 B = texelAt(back, ivec2(int(g.x), backRow));
    const vec3 back01 = p.back_range != 0u ? B.rgb * kHost16 : B.rgb;
    // Straight alpha: fore colour over back colour; the back alpha stays (in the output's range).
    vec3 c = fma(back01, vec3(1.0 - F.a), F.rgb * F.a);
    float a = B.a;
    if (p.back_range != p.output_range) {
        a = p.back_range != 0u ? min(a * kHost16, 1.0) : a / kHost16;
    }
    if (p.output_range != 0u) {
        c /= kHost16;
    }
    imageStore(outputImage, ivec2(int(g.x), backRow), vec4(c, a));
}
