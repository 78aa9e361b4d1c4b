// Blends the fore picture over the back frame into the output, the fore picture scaled and turned
// about the centres of both. One invocation per output pixel; rows count from the bottom.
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
} p;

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

    const vec4 F = texelAt(fore, f);
    const vec4 B = texelAt(back, ivec2(int(g.x), backRow));
    // Straight alpha: fore colour over back colour; the back alpha stays.
    const vec3 c = fma(B.rgb, vec3(1.0 - F.a), F.rgb * F.a);
    imageStore(outputImage, ivec2(int(g.x), backRow), vec4(c, B.a));
}
