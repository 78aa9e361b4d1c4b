/*
 * Tests the icon store and the locale reader. Pictures are written into a scratch Resources folder
 * by ffmpeg or libpng, loaded through ResourceManager and compared byte for byte with ffmpeg's own
 * decoding, while damaged files are made by patching the bytes of a good one. The locale tests set
 * environment variables and read back the codes and the country flag. The current folder and the
 * plug-in folder steps belong to the whole process, so a test that changes them puts the old value
 * back before its checks.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "EnvTestSupport.h"
#include "me_plugin/Resource.h"
#include "me_plugin/ResourceLimits.h"
#include "zenoth/module/PluginFolderSteps.h"

namespace {

namespace fs = std::filesystem;
using me_plugin::Icon;
using me_plugin::ResourceManager;

// A file that cannot be opened gives an empty string rather than an error, so a caller that needs
// the content has to check its size.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the bytes are on file before the
// next statement reads them. An empty string still creates a file of length zero.
void writeAll(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Makes a 37×23 test picture with ffmpeg through the given filter or pixel format.
void makePng(const fs::path& path, const std::vector<std::string>& encodeArgs) {
  // The order matters to ffmpeg: options apply to the next file named, so encodeArgs go between
  // the input and the output path. The -y lets a test write the same path twice.
  std::vector<std::string> argv{
      "ffmpeg",    "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=37x23:rate=1:duration=1",
      "-frames:v", "1"};
  argv.insert(argv.end(), encodeArgs.begin(), encodeArgs.end());
  argv.push_back(path.string());
  // A fatal assertion returns from this helper only; the calling test goes on after it.
  ASSERT_EQ(envtest::runProgram(argv).exitCode, 0) << "ffmpeg could not make " << path;
}

// ffmpeg's own decoding of the file as raw pixels (8-bit BGRA unless told otherwise).
std::string ffmpegRaw(const fs::path& path, const char* pixelFormat = "bgra") {
  // Raw video on standard output has no header or row padding, so the result is exactly width ×
  // height × bytes per pixel: 37 × 23 × 4 = 3404 for BGRA.
  const envtest::RunResult r = envtest::runProgram(
      {"ffmpeg", "-nostdin", "-v", "error", "-i", path.string(), "-f", "rawvideo", "-pix_fmt", pixelFormat, "-"});
  // An ASSERT macro needs a function that returns void, so a failed run is recorded here and the
  // output is returned all the same.
  EXPECT_EQ(r.exitCode, 0);
  return r.out;
}

// Copies the pixels, so the result can still be compared after later loads.
std::string iconBytes(const me_plugin::IIcon& icon) {
  return {reinterpret_cast<const char*>(icon.pixels()), std::size_t{icon.rowBytes()} * icon.height()};
}

// Writes 8-bit RGB or RGBA rows with libpng, for the kinds that ffmpeg does not write: Adam7
// interlacing and an RGB transparency key.
void writePng(const fs::path& path, std::uint32_t width, std::uint32_t height, int colourType, bool interlaced,
              const std::string& pixels, const png_color_16* transparentKey = nullptr) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, colourType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // For RGB the transparent colour goes in the last argument; the alpha table and its count serve
  // palette images, hence null and 0.
  if (transparentKey != nullptr) png_set_tRNS(png, info, nullptr, 0, const_cast<png_color_16*>(transparentKey));
  // The row length comes from the data, so no channel count is needed: 3404 / 23 = 148 bytes for
  // RGBA and 2553 / 23 = 111 for RGB. The height must not be zero and pixels must hold whole rows.
  const std::size_t rowBytes = pixels.size() / height;
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y)
    rows[y] = reinterpret_cast<png_bytep>(const_cast<char*>(pixels.data())) + y * rowBytes;
  // Only pointers into pixels are handed over, so both rows and pixels must live until
  // png_write_png has returned. That call writes the header, the rows and the end chunk, and does
  // the interlacing itself.
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

class IconTest : public ::testing::Test {
 protected:
  envtest::ScratchFolder scratch;
  fs::path folder() const { return scratch.path() / "Resources"; }
  // ffmpeg does not create missing folders, so this one must exist before a test makes its first
  // picture.
  void SetUp() override { fs::create_directories(folder()); }
};

// The name serves as file name and as the key in the icon store. The first of encodeArgs also
// decides whether the kind gets an ffmpeg run of its own.
struct PngKind {
  const char* name;
  std::vector<std::string> encodeArgs;
};

// Alpha changes from pixel to pixel, so a decoder that multiplied colour by alpha or dropped it
// would show. At X=36, Y=22 it is (252 + 242) mod 256 = 238.
const std::vector<std::string> kRgbaArgs{"-vf",
                                         "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X*7+Y*11,256)'"};

// Each kind of 8-bit PNG that the encoder writes: straight alpha, no alpha, grey, grey with
// alpha, 1-bit grey and a palette with a transparency chunk.
const PngKind kPngKinds[] = {
    {"rgba.png", kRgbaArgs},
    {"rgb24.png", {"-pix_fmt", "rgb24"}},
    {"gray.png", {"-pix_fmt", "gray"}},
    {"ya8.png", {"-vf", "format=ya8,geq=lum='lum(X,Y)':a='mod(X*13+Y*3,256)'"}},
    {"mono.png", {"-pix_fmt", "monob"}},
    {"palette.png",
     {"-filter_complex",
      "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,10),0,255)',split[a][b];"
      "[a]palettegen=reserve_transparent=1:max_colors=64[p];[b][p]paletteuse=alpha_threshold=128"}},
};

TEST_F(IconTest, PixelsEqualFfmpegBgraDecoding) {
  // One ffmpeg run writes the kinds made by a pixel format or a simple filter (the palette needs
  // a run of its own), one more decodes them all.
  std::vector<std::string> encodeArgs;
  std::vector<std::string> decode{"ffmpeg", "-nostdin", "-v", "error", "-y"};
  for (const PngKind& kind : kPngKinds) {
    if (kind.encodeArgs.front() == "-filter_complex") {
      makePng(folder() / kind.name, kind.encodeArgs);
    } else {
      // Separates one output from the next: makePng gives the frame limit for the first output
      // only, and ffmpeg needs it again for each further one.
      if (!encodeArgs.empty()) encodeArgs.insert(encodeArgs.end(), {"-frames:v", "1"});
      encodeArgs.insert(encodeArgs.end(), kind.encodeArgs.begin(), kind.encodeArgs.end());
      encodeArgs.push_back((folder() / kind.name).string());
    }
    // Inputs are added in table order, which lets the loop below use the table position as the
    // -map index.
    decode.insert(decode.end(), {"-i", (folder() / kind.name).string()});
  }
  encodeArgs.pop_back();  // makePng appends the last output itself
  // mono.png is the last kind in the table outside the palette's own run, so its path is the one
  // just removed. A new kind placed after it has to take its place here.
  makePng(folder() / "mono.png", encodeArgs);
  int index = 0;
  for (const PngKind& kind : kPngKinds) {
    decode.insert(decode.end(), {"-map", std::to_string(index++), "-f", "rawvideo", "-pix_fmt", "bgra",
                                 (folder() / (std::string(kind.name) + ".bgra")).string()});
  }
  ASSERT_EQ(envtest::runProgram(decode).exitCode, 0);

  for (const PngKind& kind : kPngKinds) {
    SCOPED_TRACE(kind.name);
    ResourceManager holder;
    ASSERT_TRUE(holder.loadFrom(folder().string(), kind.name));
    const me_plugin::IIcon* icon = holder.icon(kind.name);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->width(), 37u);
    EXPECT_EQ(icon->height(), 23u);
    EXPECT_EQ(icon->rowBytes(), 37u * 4);
    const std::string expected = readAll(folder() / (std::string(kind.name) + ".bgra"));
    ASSERT_EQ(expected.size(), 37u * 23 * 4);
    // Comparing inside EXPECT_TRUE keeps thousands of binary bytes out of the failure message.
    EXPECT_TRUE(iconBytes(*icon) == expected) << "pixels differ from ffmpeg's";
  }
}

// ffmpeg dithers when it reduces 16 bits to 8, so the 16-bit values are taken from ffmpeg and each
// must come out rounded to the nearest 8-bit value.
TEST_F(IconTest, SixteenBitChannelsAreRoundedToEightBits) {
  const fs::path path = folder() / "rgba64.png";
  makePng(path, {"-vf", "format=rgba64be,geq=r='r(X,Y)*257':g='g(X,Y)*256+X':b='b(X,Y)*200':a='X*1700+Y*7'"});
  // Four 16-bit samples make 8 bytes per pixel, low byte first, which is how the loop below puts
  // each value together.
  const std::string wide = ffmpegRaw(path, "rgba64le");
  ASSERT_EQ(wide.size(), 37u * 23 * 8);
  ResourceManager holder;
  ASSERT_TRUE(holder.loadFrom(folder().string(), "rgba64.png"));
  const std::string ours = iconBytes(*holder.icon("rgba64.png"));
  ASSERT_EQ(ours.size(), 37u * 23 * 4);
  std::size_t mismatches = 0;
  for (std::size_t pixel = 0; pixel < 37u * 23; ++pixel) {
    const int order[4] = {2, 1, 0, 3};  // BGRA from RGBA
    for (int c = 0; c < 4; ++c) {
      // Finds the sample for output channel c. For pixel 2 and c = 0 the offset is 16 + 2 × 2 =
      // 20, the low byte of blue.
      const auto* w = reinterpret_cast<const unsigned char*>(wide.data()) + pixel * 8 + order[c] * 2;
      const unsigned value = w[0] | (w[1] << 8);
      // Adding half the divisor rounds to the nearest value: 128 gives 65407 / 65535 = 0, while
      // 129 gives 65662 / 65535 = 1. Just keeping the high byte would turn 129 into 0. The largest
      // sum, 16744192, fits in 32 bits.
      const unsigned expected = (value * 255 + 32767) / 65535;
      if (static_cast<unsigned char>(ours[pixel * 4 + c]) != expected) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST_F(IconTest, InterlacedAndColourKeyedPixelsEqualFfmpegBgraDecoding) {
  const fs::path source = folder() / "source.png";
  makePng(source, kRgbaArgs);
  const std::string rgba = ffmpegRaw(source, "rgba");
  const std::string rgb = ffmpegRaw(source, "rgb24");
  ASSERT_EQ(rgba.size(), 37u * 23 * 4);
  ASSERT_EQ(rgb.size(), 37u * 23 * 3);
  writePng(folder() / "interlaced.png", 37, 23, PNG_COLOR_TYPE_RGB_ALPHA, true, rgba);
  // The colour of the first pixel becomes transparent.
  png_color_16 key{};
  // Without the cast a byte above 127 could be sign-extended, 0xF0 becoming 0xFFF0, and the key
  // would match no 8-bit sample.
  key.red = static_cast<unsigned char>(rgb[0]);
  key.green = static_cast<unsigned char>(rgb[1]);
  key.blue = static_cast<unsigned char>(rgb[2]);
  writePng(folder() / "keyed.png", 37, 23, PNG_COLOR_TYPE_RGB, false, rgb, &key);

  ResourceManager holder;
  ASSERT_TRUE(holder.loadFrom(folder().string(), "interlaced.png"));
  EXPECT_TRUE(iconBytes(*holder.icon("interlaced.png")) == ffmpegRaw(folder() / "interlaced.png"));
  ASSERT_TRUE(holder.loadFrom(folder().string(), "keyed.png"));
  const std::string keyed = iconBytes(*holder.icon("keyed.png"));
  EXPECT_EQ(keyed[3], 0);  // the key colour is transparent
  EXPECT_TRUE(keyed == ffmpegRaw(folder() / "keyed.png"));
}

// Builds a file whose IHDR claims another size, with a correct chunk checksum.
std::string withSize(std::string png, std::uint32_t width, std::uint32_t height) {
  // Signature (8), length (4), "IHDR" (4), then width and height at offsets 16 and 20.
  for (int i = 0; i < 4; ++i) png[16 + i] = static_cast<char>(width >> (24 - 8 * i));
  // PNG stores numbers with the high byte first: 4000 is 0x0FA0 and is written as 00 00 0F A0.
  for (int i = 0; i < 4; ++i) png[20 + i] = static_cast<char>(height >> (24 - 8 * i));
  // The checksum covers the chunk type and its 13 data bytes, 17 in all from offset 12, but not
  // the length field. It is renewed so that a refusal is due to the size and not to a wrong
  // checksum.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  return png;
}

TEST_F(IconTest, BadFilesAreRefusedAndStoreNothing) {
  makePng(folder() / "good.png", kRgbaArgs);
  const std::string good = readAll(folder() / "good.png");
  writeAll(folder() / "truncated.png", good.substr(0, good.size() / 2));
  // 33 bytes are the signature (8) and the whole IHDR chunk (4 + 4 + 13 + 4), with no image data
  // after them.
  writeAll(folder() / "header-only.png", good.substr(0, 33));
  writeAll(folder() / "empty.png", "");
  writeAll(folder() / "text.png", "this is not a picture at all, just some text");
  writeAll(folder() / "wide.png", withSize(good, me_plugin::kMaxIconWidth + 1, 23));
  writeAll(folder() / "zero-width.png", withSize(good, 0, 23));
  std::string badCrc = good;
  // Skips the four letters of the chunk type and flips bits six bytes into the compressed data,
  // leaving the stored checksum as it was.
  badCrc[good.find("IDAT") + 10] ^= 0x55;
  writeAll(folder() / "bad-crc.png", badCrc);
  // Within the size limits, but far more pixels than 1.7 KB of deflated data can hold.
  writeAll(folder() / "too-short.png", withSize(good, 4000, 4000));
  fs::create_directories(folder() / "folder.png");
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a loader
  // that simply opened it would hang the test.
  ASSERT_EQ(mkfifo((folder() / "fifo.png").c_str(), 0600), 0);

  ResourceManager holder;
  for (const char* name : {"truncated.png", "header-only.png", "empty.png", "text.png", "wide.png", "zero-width.png",
                           "too-short.png", "bad-crc.png", "folder.png", "fifo.png", "missing.png"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(holder.loadFrom(folder().string(), name));
    EXPECT_EQ(holder.icon(name), nullptr);
  }
  // The reader says why; the unpatched file decodes.
  Icon icon;
  std::string error;
  const std::string wide = withSize(good, me_plugin::kMaxIconWidth + 1, 23);
  EXPECT_FALSE(me_plugin::decodePngIcon(reinterpret_cast<const std::uint8_t*>(wide.data()), wide.size(), icon, &error));
  EXPECT_FALSE(error.empty());
  // A refused file leaves the caller's icon empty.
  EXPECT_EQ(icon.width(), 0u);
  const std::string tooShort = withSize(good, 4000, 4000);
  EXPECT_FALSE(
      me_plugin::decodePngIcon(reinterpret_cast<const std::uint8_t*>(tooShort.data()), tooShort.size(), icon, &error));
  // 4000 × 4000 BGRA pixels take 64,000,000 bytes, while deflate can expand its input by about
  // 1032 times at most.
  EXPECT_EQ(error, "file is too short for its image");
  EXPECT_TRUE(me_plugin::decodePngIcon(reinterpret_cast<const std::uint8_t*>(good.data()), good.size(), icon, &error));
  EXPECT_EQ(icon.width(), 37u);
}

TEST_F(IconTest, OversizedFileIsNotRead) {
  makePng(folder() / "good.png", kPngKinds[1].encodeArgs);
  std::string big = readAll(folder() / "good.png");
  // The picture in front of the padding is complete, so the file size, one byte over the limit, is
  // the only reason to refuse it.
  big.resize(me_plugin::kMaxIconFileBytes + 1, '\0');  // trailing bytes after IEND
  writeAll(folder() / "big.png", big);
  ResourceManager holder;
  EXPECT_FALSE(holder.loadFrom(folder().string(), "big.png"));
  EXPECT_TRUE(holder.loadFrom(folder().string(), "good.png"));
}

TEST_F(IconTest, FirstIconLoadedUnderANameStays) {
  makePng(folder() / "a.png", kPngKinds[1].encodeArgs);
  ResourceManager holder;
  ASSERT_TRUE(holder.loadFrom(folder().string(), "a.png"));
  const me_plugin::IIcon* first = holder.icon("a.png");
  const std::string firstBytes = iconBytes(*first);
  // Replaces the file on disk with a 5×4 grey picture, so a store that took the second load would
  // show another width.
  makePng(folder() / "a.png", {"-vf", "scale=5:4", "-pix_fmt", "gray"});
  EXPECT_TRUE(holder.loadFrom(folder().string(), "a.png"));  // decodes, but is not stored
  // The same address shows that a pointer from icon() stays good when the name is loaded again.
  EXPECT_EQ(holder.icon("a.png"), first);
  EXPECT_EQ(first->width(), 37u);
  EXPECT_TRUE(iconBytes(*first) == firstBytes);
}

TEST_F(IconTest, NoResourceFolderMeansNothingIsReadFromTheCurrentFolder) {
  makePng(folder() / "here.png", kPngKinds[1].encodeArgs);
  const fs::path saved = fs::current_path();
  // Makes the bare name a valid relative path, so a loader that joined an empty folder with the
  // name would find the picture.
  fs::current_path(folder());
  ResourceManager holder;
  const bool loadedByCurrentFolder = holder.loadFrom("", "here.png");
  const zenoth::module::PluginFolderSteps previous = zenoth::module::setPluginFolderSteps({});
  const bool loadedWithoutSteps = holder.load("here.png");
  zenoth::module::setPluginFolderSteps(previous);
  fs::current_path(saved);
  EXPECT_FALSE(loadedByCurrentFolder);
  EXPECT_FALSE(loadedWithoutSteps);
  EXPECT_EQ(holder.icon("here.png"), nullptr);
}

TEST(IconCreate, SizesPixelsAndKeepsExistingBytes) {
  Icon icon;
  EXPECT_EQ(icon.width(), 0u);
  icon.create(0, 0);
  EXPECT_EQ(icon.byteCount(), 0u);
  std::uint8_t* p = icon.create(2, 1);
  ASSERT_EQ(icon.byteCount(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], 0);
  p[0] = 7;
  // The pointer is taken again from the second call. The icon grows from 2 × 1 × 4 = 8 to 3 × 2 ×
  // 4 = 24 bytes: the first byte survives and the last new one is zero.
  p = icon.create(3, 2);
  EXPECT_EQ(icon.rowBytes(), 12u);
  ASSERT_EQ(icon.byteCount(), 24u);
  EXPECT_EQ(p[0], 7);
  EXPECT_EQ(p[23], 0);
}

// Null and the empty string are different cases: null is passed on as nullopt, "" as a value.
struct LocaleCase {
  const char* lcAll;
  const char* lcMessages;
  const char* lang;
  const char* language;
  const char* country;
  bool flag;  // country outside {RU, BY}
};

// LC_ALL comes before LC_MESSAGES, and that before LANG, with an empty LC_ALL passed over. An
// encoding or an @ suffix is cut off. A missing country counts as outside the list.
const LocaleCase kLocaleCases[] = {
    {"ru_RU.UTF-8", nullptr, nullptr, "ru", "RU", false},
    {"be_BY", nullptr, nullptr, "be", "BY", false},
    {"ja_JP.UTF-8", nullptr, nullptr, "ja", "JP", true},
    {"en_US", nullptr, nullptr, "en", "US", true},
    {"sr_RS@latin", nullptr, nullptr, "sr", "RS", true},
    {"es_419.UTF-8", nullptr, nullptr, "es", "419", true},
    {"de", nullptr, nullptr, "de", "", true},
    {"C", nullptr, nullptr, "", "", true},
    {"C.UTF-8", nullptr, nullptr, "", "", true},
    {"POSIX", nullptr, nullptr, "", "", true},
    {"ru_ru", nullptr, nullptr, "", "", true},  // not the system's form: no codes
    {"", "fr_FR.UTF-8", "ru_RU", "fr", "FR", true},
    {nullptr, nullptr, "ru_RU.UTF-8", "ru", "RU", false},
    {nullptr, nullptr, nullptr, "", "", true},
};

TEST(SystemLocale, CodesAndCountryFlagFollowTheEnvironment) {
  // One holder serves all rows, so each setLocale must also clear old codes: "de" follows "es_419"
  // and must leave no country.
  ResourceManager holder;
  for (const LocaleCase& c : kLocaleCases) {
    SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "-") + " " + (c.lcMessages ? c.lcMessages : "-") + " " +
                 (c.lang ? c.lang : "-"));
    envtest::ScopedEnv all("LC_ALL", c.lcAll ? std::optional<std::string>(c.lcAll) : std::nullopt);
    envtest::ScopedEnv messages("LC_MESSAGES", c.lcMessages ? std::optional<std::string>(c.lcMessages) : std::nullopt);
    envtest::ScopedEnv lang("LANG", c.lang ? std::optional<std::string>(c.lang) : std::nullopt);
    holder.setLocale({"RU", "BY"});
    EXPECT_EQ(holder.locale()->language(), c.language);
    EXPECT_EQ(holder.locale()->country(), c.country);
    EXPECT_EQ(holder.locale()->countryFlag(), c.flag);
  }
}

TEST(SystemLocale, SetReadsCodesButKeepsTheFlag) {
  me_plugin::Locale locale;
  envtest::ScopedEnv all("LC_ALL", std::string("ja_JP.UTF-8"));
  locale.init({"JP"});
  EXPECT_FALSE(locale.countryFlag());
  envtest::ScopedEnv other("LC_ALL", std::string("de_DE.UTF-8"));
  // DE is not in the list given to init, so a flag worked out again here would be true.
  locale.set();
  EXPECT_EQ(locale.country(), "DE");
  EXPECT_FALSE(locale.countryFlag());
}

// testResourceFolder takes no arguments, so the test hands it the folder through this variable,
// which must be set before resource_init runs.
std::string g_resourceFolder;
std::string testResourceFolder() { return g_resourceFolder; }

TEST(ResourceInit, LoadsTheWarningIconAndReadsTheLocale) {
  envtest::ScratchFolder scratch;
  g_resourceFolder = (scratch.path() / "P.plugin/Contents/Resources").string();
  fs::create_directories(g_resourceFolder);
  makePng(fs::path(g_resourceFolder) / "warning.png", kRgbaArgs);
  zenoth::module::PluginFolderSteps steps;
  steps.resourceFolder = testResourceFolder;
  const zenoth::module::PluginFolderSteps previous = zenoth::module::setPluginFolderSteps(steps);
  envtest::ScopedEnv all("LC_ALL", std::string("ru_RU.UTF-8"));

  ResourceManager& holder = me_plugin::getResourceManager();
  EXPECT_EQ(&holder, &me_plugin::getResourceManagerInstance());
  // The manager is shared by the process, so this holds only while no earlier test has loaded
  // warning.png into it.
  EXPECT_EQ(holder.icon("warning.png"), nullptr);
  arvo::resource_init();
  // Restored before the checks, because a failing ASSERT_NE would leave the test early.
  zenoth::module::setPluginFolderSteps(previous);

  const me_plugin::IIcon* icon = holder.icon("warning.png");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->width(), 37u);
  EXPECT_EQ(icon->height(), 23u);
  EXPECT_EQ(icon->rowBytes(), 4 * icon->width());
  EXPECT_TRUE(iconBytes(*icon) == ffmpegRaw(fs::path(g_resourceFolder) / "warning.png"));
  EXPECT_EQ(holder.locale()->language(), "ru");
  EXPECT_FALSE(holder.locale()->countryFlag());
  EXPECT_EQ(holder.icon("other.png"), nullptr);
}

}  // namespace
