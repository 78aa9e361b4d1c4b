/*
 * Decodes PNG files from the plug-in's resource folder into four-byte pixel icons, keeps them by
 * name, and works out language and country from the environment. A load reads the whole file into
 * memory, checks the PNG signature, lets libpng decode into a heap-held job and moves the finished
 * icon into the manager's map. Size limits are applied before the pixel buffer is allocated.
 * Failures come back as false, and a caller's icon is written only after a full decode.
 */
#include "me_plugin/Resource.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/path.hpp>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kv/KvCommon.h"
#include "PngIconDecoder.h"
#include "me_plugin/ResourceLimits.h"
#include "zenoth/module/PluginFolderSteps.h"

namespace me_plugin {
namespace {

// Everything that the PNG reader touches between setjmp and a libpng error lives here, on the
// heap, so that its values are well defined after the long jump.
struct PngReadJob {
  // Borrowed from the caller, so the buffer must outlive the job.
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t position = 0;
  char message[160] = {};
  png_structp png = nullptr;
  png_infop info = nullptr;
  Icon decoded;
  // Row pointers into the pixels of decoded, which must not be resized while libpng is writing
  // through them.
  std::vector<png_bytep> rows;

  // Covers every exit, including a reader created without its info struct.
  ~PngReadJob() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

void pngError(png_structp png, png_const_charp message) {
  auto* job = static_cast<PngReadJob*>(png_get_error_ptr(png));
  // Copied into the job because libpng may build the text in a stack buffer that the jump
  // discards. Anything beyond 159 characters is cut off.
  std::snprintf(job->message, sizeof job->message, "%s", message != nullptr ? message : "PNG error");
  png_longjmp(png, 1);
}

// An empty handler is passed because libpng prints warnings to stderr when it is given none.
void pngWarning(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep target, png_size_t length) {
  auto* job = static_cast<PngReadJob*>(png_get_io_ptr(png));
  // position never passes size, so the subtraction cannot wrap. With size 100 and position 90, a
  // request for 20 exceeds the 10 left, and png_error does not return.
  if (length > job->size - job->position) png_error(png, "file is truncated");
  std::memcpy(target, job->data + job->position, length);
  job->position += length;
}

bool fail(std::string* error, const char* message) {
  if (error != nullptr) *error = message;
  return false;
}

// Runs the decoding; libpng reports errors by a long jump back here. No object with a destructor
// is created between setjmp and the end of this function.
bool runPngJob(PngReadJob* job) {
  // Both locals are set before setjmp and not changed afterwards, so they stay well defined after
  // a jump.
  png_structp png = job->png;
  png_infop info = job->info;
  if (setjmp(png_jmpbuf(png))) return false;

  // Set before png_read_info, so that an oversized header or chunk is refused while it is being
  // parsed.
  png_set_user_limits(png, kMaxIconWidth, kMaxIconHeight);
  png_set_chunk_malloc_max(png, kMaxPngChunkBytes);
  png_set_read_fn(png, job, pngRead);
  png_read_info(png, info);

  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int colourType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  // The product is taken in 64 bits. Width and height can each be within their limit while the
  // pixels together exceed kMaxIconPixelBytes.
  if (width == 0 || height == 0 || width > kMaxIconWidth || height > kMaxIconHeight ||
      std::uint64_t{width} * height * 4 > kMaxIconPixelBytes)
    png_error(png, "image is larger than an icon may be");
  // Size of the image data before the conversions below: 16 by 16 RGBA at 8 bits gives 16 * 16 * 4
  // * 8 / 8 = 1024 bytes. A file that could not inflate to that much is refused before create()
  // allocates, so a tiny file cannot claim a large buffer.
  const std::uint64_t packedPixelBytes = std::uint64_t{width} * height * png_get_channels(png, info) * bitDepth / 8;
  if (std::uint64_t{job->size} * kMaxDeflateRatio < packedPixelBytes) png_error(png, "file is too short for its image");

  // From here to png_read_update_info, every colour type and depth is brought to 8-bit blue,
  // green, red, alpha. Palette and grey images become RGB, transparency chunks become alpha, and
  // 16-bit samples are scaled down.
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (bitDepth == 16) png_set_scale_16(png);
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_bgr(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);  // opaque alpha for images without one
  // Must precede png_read_update_info, so that png_read_image runs all the passes of an interlaced
  // file.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The rows below are spaced width * 4 bytes apart, so a longer libpng row would write past its
  // slot.
  if (png_get_rowbytes(png, info) != std::size_t{width} * 4) png_error(png, "unexpected pixel layout");

  std::uint8_t* pixels = job->decoded.create(width, height);
  job->rows.resize(height);
  // For a width of 32, row 2 starts at byte 2 * 32 * 4 = 256.
  for (png_uint_32 y = 0; y < height; ++y) job->rows[y] = pixels + std::size_t{y} * width * 4;
  png_read_image(png, job->rows.data());
  return true;
}

// Reads a regular file of at most kMaxIconFileBytes. Opened without blocking, so that a FIFO or
// device under the name cannot stall the caller.
bool readFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat info {};
  // Checks the open descriptor rather than the path, so the file measured is the file read.
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
            static_cast<std::uint64_t>(info.st_size) <= kMaxIconFileBytes;
  if (ok) {
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // Zero means the file shrank after fstat, and a partial file counts as a failure. An empty
      // file skips the loop and succeeds with no bytes; decodePngIcon then rejects it.
      if (n <= 0)
        ok = false;
      else
        done += static_cast<std::size_t>(n);
    }
  }
  close(fd);
  return ok;
}

// True for empty text, so callers check the length themselves.
bool allOf(const std::string& text, bool (*test)(char)) {
  for (char c : text)
    if (!test(c)) return false;
  return true;
}
// Plain ASCII ranges, which the C locale does not influence as it does islower().
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The first non-empty of LC_ALL, LC_MESSAGES and LANG; empty when none is set.
std::string environmentLocaleName() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset: an empty LC_ALL with LANG=de_DE yields de_DE.
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

std::uint8_t* Icon::create(std::uint32_t width, std::uint32_t height) {
  width_ = width;
  height_ = height;
  pixels_.resize(static_cast<std::uint32_t>(height * rowBytes()));
  return pixels_.data();
}

bool decodePngIcon(const std::uint8_t* data, std::size_t size, Icon& icon, std::string* error) {
  return detail::decodePngIcon(data, size, icon, error, nullptr);
}

bool detail::decodePngIcon(const std::uint8_t* data, std::size_t size, Icon& icon, std::string* error,
                           PngReaderAdjust adjust) {
  // The signature is only inspected, not consumed; libpng reads it again from position 0.
  if (data == nullptr || size < 8 || png_sig_cmp(data, 0, 8) != 0) return fail(error, "not a PNG file");
  auto job = std::make_unique<PngReadJob>();
  job->data = data;
  job->size = size;
  job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job.get(), pngError, pngWarning);
  if (job->png == nullptr) return fail(error, "cannot create the PNG reader");
  job->info = png_create_info_struct(job->png);
  if (job->info == nullptr) return fail(error, "cannot create the PNG reader");
  // Runs before runPngJob calls setjmp, so adjust must not raise a libpng error: there is nowhere
  // to jump back to yet.
  if (adjust != nullptr) adjust(job->png);
  if (!runPngJob(job.get())) return fail(error, job->message[0] != '\0' ? job->message : "PNG error");
  icon = std::move(job->decoded);
  return true;
}

void Locale::set() {
  language_.clear();
  country_.clear();
  // language[_COUNTRY][.codeset][@modifier]: two or three lower-case letters, then two upper-case
  // letters or three digits.
  std::string name = environmentLocaleName();
  // Without either character the find gives npos and min keeps the full length. "de_DE.UTF-8"
  // becomes "de_DE", then "de" and "DE".
  name.resize(std::min(name.size(), name.find_first_of(".@")));
  const std::size_t underscore = name.find('_');
  const std::string language = name.substr(0, underscore);
  const std::string country = underscore == std::string::npos ? std::string() : name.substr(underscore + 1);
  const bool languageValid = (language.size() == 2 || language.size() == 3) && allOf(language, isLower);
  const bool countryValid = country.empty() || (country.size() == 2 && allOf(country, isUpper)) ||
                            (country.size() == 3 && allOf(country, isDigit));
  // One bad part rejects both, leaving the two fields empty as cleared above. "C" ends here, while
  // "es_419" passes.
  if (!languageValid || !countryValid) return;
  language_ = language;
  country_ = country;
}

void Locale::init(const std::set<std::string>& countries) {
  set();
  // True when the country is not in the set, which includes an empty country from an unset or
  // rejected locale name.
  countryFlag_ = countries.find(country_) == countries.end();
}

// The returned pointer refers to the icon inside icons_, which keeps ownership; null means no icon
// has that name.
const IIcon* ResourceManager::icon(const std::string& name) const {
  const auto found = icons_.find(name);
  return found != icons_.end() ? &found->second : nullptr;
}

bool ResourceManager::load(const std::string& name) { return loadFrom(zenoth::module::pluginResourceFolder(), name); }

bool ResourceManager::loadFrom(const std::string& folder, const std::string& name) {
  if (folder.empty()) return false;
  boost::filesystem::path path(folder);
  path /= name;
  std::vector<std::uint8_t> bytes;
  if (!readFile(path.string(), bytes)) return false;
  Icon decoded;
  if (!decodePngIcon(bytes.data(), bytes.size(), decoded, nullptr)) return false;
  icons_.emplace(name, std::move(decoded));  // a name already loaded keeps its first icon
  // True means the file was decoded, even when the map already held the name and stayed unchanged.
  return true;
}

ResourceManager& getResourceManager() {
  // Built on the first call and shared by all later ones.
  static ResourceManager manager;
  return manager;
}

ResourceManager& getResourceManagerInstance() { return getResourceManager(); }

}  // namespace me_plugin

namespace arvo {

void resource_init() {
  me_plugin::ResourceManager& manager = me_plugin::getResourceManager();
  // The result is ignored, so the locale is set even when the picture cannot be loaded.
  manager.load("warning.png");
  static const std::set<std::string> countries{"RU", "BY"};
  manager.setLocale(countries);
}

}  // namespace arvo
