// The message bitmaps, embedded from the files drawn at build time into VOP_MESSAGE_BITMAP_DIR,
// and the table that finds them by name.
#include <filesystem>
#include <sstream>

#include "kv/KvCommon.h"
#include "arvo/vulkan/AnalyzeMessageImageImpl.h"
#include "arvo/vulkan/MessageBitmapList.h"

#ifndef VOP_MESSAGE_BITMAP_DIR
#error "VOP_MESSAGE_BITMAP_DIR names the folder of the drawn message bitmaps"
#endif

// Each file as read-only data under a symbol of its own (the drawing tool writes each at the size
// of its row; the tests check every size).
#define VOP_EMBED_BITMAP(name, message, width, height)             \
  __asm__(                                                         \
      ".pushsection .rodata.vop_message_bitmaps,\"a\",@progbits\n" \
      ".balign 16\n"                                               \
      ".globl vop_message_" #name                                  \
      "\n"                                                         \
      ".hidden vop_message_" #name                                 \
      "\n"                                                         \
      ".type vop_message_" #name                                   \
      ", @object\n"                                                \
      "vop_message_" #name                                         \
      ":\n"                                                        \
      ".incbin \"" VOP_MESSAGE_BITMAP_DIR "/" #name                \
      ".bmp\"\n"                                                   \
      ".size vop_message_" #name ", . - vop_message_" #name        \
      "\n"                                                         \
      ".popsection\n");
VOP_MESSAGE_BITMAPS(VOP_EMBED_BITMAP)

namespace arvo::vulkan {

#define VOP_DECLARE_BITMAP(name, message, width, height)                                               \
  extern const unsigned char name##_bmp[VOP_MESSAGE_BITMAP_HEADER_BYTES + 4 * width * height] __asm__( \
      "vop_message_" #name);
VOP_MESSAGE_BITMAPS(VOP_DECLARE_BITMAP)

#define VOP_TABLE_ROW(name, message, width, height) {#name ".bmp", {sizeof name##_bmp, name##_bmp}},
const std::map<std::string, std::pair<std::uint64_t, const std::uint8_t*>> analyze_rc_map{
    VOP_MESSAGE_BITMAPS(VOP_TABLE_ROW)};

namespace {

// Lower-cased, then only the file-name part.
std::string tableKey(const std::string& name) {
  return std::filesystem::path(get_analyze_path(name)).filename().string();
}

}  // namespace

std::string get_analyze_path(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return name;
}

std::pair<std::uint64_t, const std::uint8_t*> get_analyze_bin_resource(const std::string& name) {
  const auto found = analyze_rc_map.find(tableKey(name));
  if (found == analyze_rc_map.end()) {
    return {0, nullptr};
  }
  return found->second;
}

bool analyze_resource_exists(const std::string& name) { return analyze_rc_map.count(tableKey(name)) != 0; }

std::unique_ptr<std::stringstream> get_analyze_resource(const std::string& name) {
  const auto [size, bytes] = get_analyze_bin_resource(name);
  if (bytes == nullptr) {
    return nullptr;
  }
  auto stream = std::make_unique<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
  stream->write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  return stream;
}

}  // namespace arvo::vulkan
