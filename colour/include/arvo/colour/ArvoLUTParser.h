// The look table a clip embeds in its binary non-real-time item 0: a KLV local set with a flag
// item (0xFE00) and a block item (0xFE01) holding a 256-byte header, the table's file name and
// N x N x N x 3 big-endian floats.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Result codes of the parser.
enum ArvoLUTResult : std::uint32_t {
  ARVO_LUT_OK = 0,
  ARVO_LUT_NO_METADATA = 2,
  ARVO_LUT_OUT_OF_RANGE = 3,
  ARVO_LUT_BUFFER_TOO_SMALL = 4,
  ARVO_LUT_NULL_ARGUMENT = 5,
  ARVO_LUT_NO_VALID_SET = 99,
};

class IArvoLUTParser {
 public:
  virtual ~IArvoLUTParser() = default;
  // Reads the look table of the clip at `path` (UTF-8).
  virtual std::uint32_t initialize(const char* path) = 0;
  virtual std::uint32_t getLUTElementsCount(std::uint32_t& count) = 0;
  virtual std::uint32_t get3DLUT(float* buffer, std::uint32_t capacity) = 0;
  // The table's file name with a terminating NUL.
  virtual std::uint32_t getCubeFilePath(char* buffer, std::uint32_t capacity) = 0;

  static IArvoLUTParser* create();
  static void destroy(IArvoLUTParser* parser);
};

class ArvoLUTParser : public IArvoLUTParser {
 public:
  ArvoLUTParser() = default;
  explicit ArvoLUTParser(const char* path);

  std::uint32_t initialize(const char* path) override;
  std::uint32_t getLUTElementsCount(std::uint32_t& count) override;
  std::uint32_t get3DLUT(float* buffer, std::uint32_t capacity) override;
  std::uint32_t getCubeFilePath(char* buffer, std::uint32_t capacity) override;

  std::uint32_t initialize(const std::vector<std::uint8_t>& bytes);
  // The clip's item 0 through a clip reader for the stored path.
  std::uint32_t readELUT();
  // Parses the item's bytes. Never throws; a table found before a later fault stays stored.
  std::uint32_t readELUT(const std::vector<std::uint8_t>& bytes);

  std::size_t getLUTElementsCount() const { return table_.size(); }
  std::vector<float> get3DLUT() const { return table_; }
  const std::string& cubeFileName() const { return name_; }
  bool lutMetaExists() const { return metadataPresent_; }

 private:
  bool metadataPresent_ = false;
  std::wstring clipPath_;
  std::string name_;
  std::vector<float> table_;
};

namespace ostrel {

// The look table of a clip, by path.
class lut_parser {
 public:
  virtual ~lut_parser() = default;
  bool has_lut() const { return do_has_lut(); }
  std::vector<float> get_lut() const { return do_get_lut(); }
  std::string lut_name() const { return do_lut_name(); }

 private:
  virtual bool do_has_lut() const = 0;
  virtual std::vector<float> do_get_lut() const = 0;
  virtual std::string do_lut_name() const = 0;
};

lut_parser* create_lut_parser(const char* path);
void delete_lut_parser(lut_parser* parser);

}  // namespace ostrel
