// One rectangle of frame pixels per instance, as two triangles; the fragment stages work from the
// pixel coordinates.
#version 450

layout(location = 0) in uvec4 rect;  // columns [x, z), memory rows [y, w)
layout(push_constant, std430) uniform Parameters {
    layout(offset = 28) uint back_size_x;
    uint back_size_y;
} p;

void main() {
    const uint corner = uint[6](0u, 1u, 2u, 1u, 3u, 2u)[gl_VertexIndex];
    const vec2 pixel = vec2((corner & 1u) != 0u ? rect.z : rect.x, (corner & 2u) != 0u ? rect.w : rect.y);
    gl_Position = vec4(pixel / vec2(p.back_size_x, p.back_size_y) * 2.0 - 1.0, 0.0, 1.0);
}
