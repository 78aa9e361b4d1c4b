// Fuzz target: the host's image reader (PNG, PPM, PAM, chosen by content) over a file holding the
// input. A picture it reads is as large as its size says, and writes and reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/FuzzInputFile.h"
#include "vop/host/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kvtest::FuzzInputFile input("image");
  static const kvtest::FuzzInputFile written("image-written.pam");
  input.write(data, size);
  vop::host::Image image;
  std::string error;
  if (!vop::host::readImage(input.path(), image, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
    std::abort();
  vop::host::Image back;
  if (!vop::host::writeImage(written.path(), image, error) || !vop::host::readImage(written.path(), back, error) ||
      back.width != image.width || back.height != image.height || back.pixels != image.pixels)
    std::abort();
  return 0;
}
