// The eleven message bitmaps, embedded deflated from the files drawn at build time into
// VOP_MESSAGE_BITMAP_DIR.
#include "arvo/vulkan/MessageBitmapList.h"
#include "arvo/vulkan/MessageBitmaps.h"

#ifndef VOP_MESSAGE_BITMAP_DIR
#error "VOP_MESSAGE_BITMAP_DIR names the folder of the drawn message bitmaps"
#endif

// Each deflated file as read-only data under a symbol of its own, with its end.
#define VOP_EMBED_BITMAP(name, message, width, height)             \
  __asm__(                                                         \
      ".pushsection .rodata.vop_message_bitmaps,\"a\",@progbits\n" \
      ".globl vop_message_" #name                                  \
      "\n"                                                         \
      ".hidden vop_message_" #name                                 \
      "\n"                                                         \
      ".globl vop_message_" #name                                  \
      "_end\n"                                                     \
      ".hidden vop_message_" #name                                 \
      "_end\n"                                                     \
      "vop_message_" #name                                         \
      ":\n"                                                        \
      ".incbin \"" VOP_MESSAGE_BITMAP_DIR "/" #name                \
      ".bmp.z\"\n"                                                 \
      "vop_message_" #name                                         \
      "_end:\n"                                                    \
      ".popsection\n");
VOP_MESSAGE_BITMAPS(VOP_EMBED_BITMAP)

#define VOP_DECLARE_BITMAP(name, message, width, height)                            \
  extern "C" const std::uint8_t vop_message_##name[] __asm__("vop_message_" #name); \
  extern "C" const std::uint8_t vop_message_##name##_end[] __asm__("vop_message_" #name "_end");
VOP_MESSAGE_BITMAPS(VOP_DECLARE_BITMAP)

namespace arvo::vulkan {

#define VOP_TABLE_ROW(name, message, width, height)                                                             \
  {#name ".bmp", vop_message_##name, static_cast<std::uint64_t>(vop_message_##name##_end - vop_message_##name), \
   VOP_MESSAGE_BITMAP_HEADER_BYTES + 4ull * width * height},

void embedMessageBitmaps() {
  // Made on the first call (not by a static initialiser, which a caller's own could precede).
  static const EmbeddedMessageBitmap rows[] = {VOP_MESSAGE_BITMAPS(VOP_TABLE_ROW)};
  registerMessageBitmaps(rows, sizeof rows / sizeof rows[0]);
}

}  // namespace arvo::vulkan
