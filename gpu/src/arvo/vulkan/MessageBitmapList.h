// The eleven message bitmaps: file name (without ".bmp"), message, width and height. Read by the
// tool that draws them at build time and by the table that embeds them.
#pragma once

// X(name, message, width, height); message is NotAnalyzed, NotAnalyzedSelect or ReAnalyzed.
#define VOP_MESSAGE_BITMAPS(X)                                        \
  X(previewnotanalyzed1280x720, NotAnalyzed, 1280, 720)               \
  X(previewnotanalyzed1920x1080, NotAnalyzed, 1920, 1080)             \
  X(previewnotanalyzed2048x1556, NotAnalyzed, 2048, 1556)             \
  X(previewnotanalyzedselect1280x720, NotAnalyzedSelect, 1280, 720)   \
  X(previewnotanalyzedselect1920x1080, NotAnalyzedSelect, 1920, 1080) \
  X(previewnotanalyzedselect2048x1556, NotAnalyzedSelect, 2048, 1556) \
  X(previewnotanalyzedselect3840x2160, NotAnalyzedSelect, 3840, 2160) \
  X(reanalyzed1280x720, ReAnalyzed, 1280, 720)                        \
  X(reanalyzed1920x1080, ReAnalyzed, 1920, 1080)                      \
  X(reanalyzed2048x1556, ReAnalyzed, 2048, 1556)                      \
  X(reanalyzed3840x2160, ReAnalyzed, 3840, 2160)

// Every file: a 14-byte file header and a 124-byte version 5 information header, then 32-bit
// pixels with no row padding.
#define VOP_MESSAGE_BITMAP_HEADER_BYTES 138
