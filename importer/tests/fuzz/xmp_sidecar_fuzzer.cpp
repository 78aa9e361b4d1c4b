// Fuzz target of XMP sidecars: any sidecar text either parses into the handler or throws (the
// entry's 5); a parsed packet takes a rating and a marker track and serialises again. The clip
// beside it is a file the toolkit cannot update, so nothing is ever written.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "me_plugin/XmpHandler.h"

namespace {

const std::string& clipPath() {
  static const std::string path = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "vop-xmp-fuzz-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    const std::string clip = dir + "/clip.mxf";
    std::ofstream(clip, std::ios::binary) << std::string(16, '\0');
    return clip;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& clip = clipPath();
  std::ofstream(clip + ".xmp", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const std::u16string path(clip.begin(), clip.end());  // ASCII temporary path
  try {
    me_plugin::XmpHandler xmp(path);
    xmp.setStatus(1);
    xmp.setShotMarks({{1, "a"}, {3, "b"}}, 29.97, me_plugin::XmpHandler::kBlue);
    (void)xmp.packet();
    if (xmp.save() != 2) std::abort();  // the sidecar route never writes
  } catch (const std::exception&) {}
  return 0;
}
