// clipinfo: prints what the clip readers find in an MXF or MP4 clip (see ClipInfoRun.cpp).
#include <cstdio>

#include "ClipInfoRun.h"

int main(int argc, char** argv) { return clipinfo::main(argc, argv, stdout, stderr); }
