// The tables that pair the 16-byte labels of capture gamma, colour primaries and coding equations
// with short ids ("rec709") and display names ("ITU-R BT.709-5").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace arvo::importer {

using Label = std::array<std::uint8_t, 16>;

// Organisation node of the maker's private labels (bytes 8 and 9).
inline constexpr std::uint8_t kPrivateLabelNode[2] = {0x0E, 0x06};

// 06.0E.2B.34.04.01.01.06.<node>.04.01.01.kind.group.entry
Label privateLabel(std::uint8_t kind, std::uint8_t group, std::uint8_t entry);

// A two-way map, unique on both sides. Labels compare without byte 7 (the registry version);
// names compare byte by byte, case-sensitively.
class LabelNameTable {
 public:
  // Filled in list order; a pair whose label or name is already present is skipped.
  explicit LabelNameTable(const std::vector<std::pair<Label, std::string>>& pairs);
  ~LabelNameTable();
  LabelNameTable(const LabelNameTable&) = delete;
  LabelNameTable& operator=(const LabelNameTable&) = delete;

  std::optional<Label> findLabel(const std::string& name) const;
  std::optional<std::string> findName(const Label& label) const;
  std::size_t size() const;

 private:
  struct Map;
  std::unique_ptr<Map> map_;
};

// Built once before first use (the importer's load-time set-up builds them); read-only after.
const LabelNameTable& captureGammaNameTable();
const LabelNameTable& captureGammaIdTable();
const LabelNameTable& colorPrimariesIdTable();
const LabelNameTable& codingEquationsIdTable();
const LabelNameTable& colorPrimariesNameTable();
const LabelNameTable& codingEquationsNameTable();

}  // namespace arvo::importer

namespace arvo::importer {

// The camera's own gamma and gamut names as the acquisition record writes them for the CDL gamma.
inline constexpr const char* kCdlLogGamma1 = "O-Log";         // code 2
inline constexpr const char* kCdlLogGamma2 = "O-Log2";        // code 4
inline constexpr const char* kCdlLogGamma3 = "O-Log3";        // with a gamut: codes 7 and 8
inline constexpr const char* kCdlWideGamut = "O-Gamut";       // code 7
inline constexpr const char* kCdlCineGamut = "O-Gamut.Cine";  // code 8

}  // namespace arvo::importer
