// Pixels darkened by the fixed-function blend alone: black, weighted by zero, over the frame
// weighted by the blend constant.
#version 450

layout(location = 0) out vec4 colour;

void main() { colour = vec4(0.0); }
