// The plug-in's resources: images that it draws itself, decoded from PNG files in its resource
// folder and looked up by file name, and a record of the system's language and country.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace me_plugin {

// A decoded image: rows one after another, four bytes a pixel in the order blue, green, red,
// alpha (8 bits each, alpha not premultiplied).
class IIcon {
 public:
  virtual ~IIcon() = default;
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  virtual std::uint32_t rowBytes() const = 0;
  virtual const std::uint8_t* pixels() const = 0;
};

class Icon : public IIcon {
 public:
  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  // width × 4, in 32 bits.
  std::uint32_t rowBytes() const override { return width_ * 4u; }
  const std::uint8_t* pixels() const override { return pixels_.data(); }

  // Stores the size and resizes the pixels to height × rowBytes bytes (in 32 bits): added bytes
  // are zero, existing ones stay. Returns the first pixel byte.
  std::uint8_t* create(std::uint32_t width, std::uint32_t height);
  std::size_t byteCount() const { return pixels_.size(); }

 private:
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<std::uint8_t> pixels_;
};

// Decodes a PNG image held in memory into icon (8-bit BGRA, straight alpha; palette, grey,
// 16-bit and transparency-key images are expanded, no gamma is applied). Sizes are checked
// against ResourceLimits.h before allocation. On failure icon is left as it was, error (when
// given) says why, and the result is false.
bool decodePngIcon(const std::uint8_t* data, std::size_t size, Icon& icon, std::string* error = nullptr);

class ILocale {
 public:
  virtual ~ILocale() = default;
  virtual std::string language() const = 0;
  virtual std::string country() const = 0;
  virtual bool countryFlag() const = 0;
};

// The operating system's language and country codes. On this platform they come from the
// process environment: the first non-empty of LC_ALL, LC_MESSAGES and LANG, read as
// language[_COUNTRY][.codeset][@modifier]; "C", "POSIX" and texts of another form give empty codes.
class Locale : public ILocale {
 public:
  std::string language() const override { return language_; }
  std::string country() const override { return country_; }
  // True when the country was not one of the set given to the last init.
  bool countryFlag() const override { return countryFlag_; }

  // Reads the system's language and country; the flag is not touched.
  void set();
  // set(), then the flag becomes true when the country is not in countries (exact comparison).
  void init(const std::set<std::string>& countries);

 private:
  std::string language_;
  std::string country_;
  bool countryFlag_ = false;
};

class IResourceManager {
 public:
  virtual ~IResourceManager() = default;
  // The icon loaded under name, or null. The pointer stays valid while the holder lives.
  virtual const IIcon* icon(const std::string& name) const = 0;
  virtual const ILocale* locale() const = 0;
};

// The process-wide holder. Not synchronised: it is filled before it is read.
class ResourceManager : public IResourceManager {
 public:
  const IIcon* icon(const std::string& name) const override;
  const ILocale* locale() const override { return &locale_; }
  void setLocale(const std::set<std::string>& countries) { locale_.init(countries); }

  // Decodes the PNG file name in the plug-in's resource folder and stores it under name unless an
  // icon of that name is already there (then the first one stays). Returns true when the file
  // decoded as an image. No resource folder known gives false: nothing is read from the current
  // folder.
  bool load(const std::string& name);
  // The same with the folder given.
  bool loadFrom(const std::string& folder, const std::string& name);

 private:
  std::map<std::string, Icon> icons_;
  Locale locale_;
};

// The holder, made on first use of either.
ResourceManager& getResourceManager();
ResourceManager& getResourceManagerInstance();

}  // namespace me_plugin

namespace arvo {

// Loads "warning.png" into the holder and reads the system locale, flagging a country other than
// "RU" and "BY".
void resource_init();

}  // namespace arvo
