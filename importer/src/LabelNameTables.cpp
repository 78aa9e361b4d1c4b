/*
 * Pairs 16-byte labels with ids and display names for three families: capture gamma, colour
 * primaries and coding equations. Each family's row function lists label, id and name; pairs()
 * keeps the label with one of the two texts, and LabelNameTable loads the result into a bimap that
 * can be searched from either side. All six tables live in one static Tables object, built on the
 * first call to an accessor or by importerLoadTimeSetup, and are only read afterwards.
 */
#include "arvo/importer/LabelNameTables.h"

#include <boost/bimap.hpp>
#include <boost/bimap/set_of.hpp>

#include <iostream>

#include "arvo/importer/ImporterCommon.h"
#include "arvo/metadata/klv/KLVKey.h"

namespace arvo::importer {
namespace {

// Kind bytes of the labels.
constexpr std::uint8_t kTransfer = 0x01;
constexpr std::uint8_t kCoding = 0x02;
constexpr std::uint8_t kPrimaries = 0x03;

// 06.0E.2B.34.04.01.01.vv.04.01.01.01.kind.entry.00.00
Label registered(std::uint8_t version, std::uint8_t kind, std::uint8_t entry) {
  // The version goes into the eighth byte; kind and entry come thirteenth and fourteenth, whereas
  // privateLabel puts its kind one byte later.
  return {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, version, 0x04, 0x01, 0x01, 0x01, kind, entry, 0x00, 0x00};
}

// One row of a label family: the label with its id and its display name.
struct Row {
  Label label;
  std::string id;
  std::string name;
};

// Writes each number into the label's last byte and onto the end of both texts. Kind 1, group 1,
// entry 6 with the prefixes "omnel-std" and "Omnel Standard " gives a label ending 01 01 06, the
// id omnel-std6 and the name "Omnel Standard 6". A space before the number has to come from the
// prefix.
void addNumbered(std::vector<Row>& rows, std::uint8_t kind, std::uint8_t group, std::initializer_list<int> entries,
                 const std::string& idPrefix, const std::string& namePrefix) {
  for (int entry : entries) {
    rows.push_back({privateLabel(kind, group, static_cast<std::uint8_t>(entry)), idPrefix + std::to_string(entry),
                    namePrefix + std::to_string(entry)});
  }
}

std::vector<Row> gammaRows() {
  std::vector<Row> rows = {
      {registered(0x01, kTransfer, 0x03), "smpte240m", "SMPTE240M"},
      {registered(0x01, kTransfer, 0x02), "rec709", "ITU-R BT.709-5"},
      {registered(0x06, kTransfer, 0x06), "scene-linear", "SceneLinear"},
      {registered(0x0D, kTransfer, 0x08), "rec709-xvycc", "xvYCC"},
      {registered(0x0E, kTransfer, 0x09), "rec2020", "ITU-R Rec. BT.2020"},
      {registered(0x0D, kTransfer, 0x0A), "smpte2084", "SMPTE ST 2084 Inverse EOTF"},
      {registered(0x0D, kTransfer, 0x0B), "rec2100-hlg", "ITU-R Rec. BT.2100 Hybrid Log-Gamma"},
      {privateLabel(kTransfer, 0x01, 0x7F), "unknown-std", "reproduced unknown label"},
  };
  addNumbered(rows, kTransfer, 0x04, {1, 2, 3, 4, 5, 6, 7, 8, 9}, "user", "User defined curve");
  // The camera's own curves, one family per group.
  addNumbered(rows, kTransfer, 0x01, {1, 2, 3, 6, 7, 8, 9}, "omnel-std", "Omnel Standard ");
  addNumbered(rows, kTransfer, 0x02, {1, 2, 3, 4, 5, 6, 7, 8}, "omnel-cine", "Omnel Cine ");
  addNumbered(rows, kTransfer, 0x03, {1, 2, 3, 4, 5, 6, 7, 8, 9}, "omnel-still", "Omnel Still ");
  // Entry 5 has no row, so omnel-log5 finds no label; the numbers are listed one by one because
  // they are not continuous.
  addNumbered(rows, kTransfer, 0x05, {1, 2, 3, 4, 6, 7, 8, 9}, "omnel-log", "Omnel Log ");
  addNumbered(rows, kTransfer, 0x06, {1, 2, 4, 5}, "omnel-hdr", "Omnel HDR ");
  addNumbered(rows, kTransfer, 0x07, {1, 2, 4, 5, 6, 7}, "omnel-flat", "Omnel Flat ");
  return rows;
}

std::vector<Row> primariesRows() {
  std::vector<Row> rows = {
      {privateLabel(kPrimaries, 0x7F, 0x00), "default", "default"},
      {registered(0x06, kPrimaries, 0x03), "rec709", "Rec.709"},
      {registered(0x0D, kPrimaries, 0x04), "rec2020", "Rec.2020"},
      {registered(0x0D, kPrimaries, 0x07), "aces-ap0", "aces-ap0"},
      {Label{}, "aces-ap1", "aces-ap1"},
      {registered(0x0D, kPrimaries, 0x06), "p3d65", "p3d65"},
  };
  addNumbered(rows, kPrimaries, 0x04, {1, 2, 3, 4, 5, 6, 7, 8, 9}, "user", "user");
  rows.push_back({privateLabel(kPrimaries, 0x01, 0x7F), "unknown", "unknown"});
  // The camera's own gamuts.
  rows.push_back({privateLabel(kPrimaries, 0x01, 0x03), "omnel-gamut", "Omnel Gamut"});
  rows.push_back({privateLabel(kPrimaries, 0x01, 0x04), "omnel-gamut-cine", "Omnel Gamut Cine"});
  rows.push_back({privateLabel(kPrimaries, 0x01, 0x05), "omnel-gamut-wide", "Omnel Gamut Wide"});
  rows.push_back({privateLabel(kPrimaries, 0x02, 0x01), "omnel-gamut-hdr", "Omnel Gamut HDR"});
  return rows;
}

std::vector<Row> codingRows() {
  return {
      {privateLabel(kCoding, 0x7F, 0x00), "default", "default"},
      {registered(0x01, kCoding, 0x01), "rec601", "Rec.601"},
      {registered(0x01, kCoding, 0x02), "rec709", "Rec.709"},
      {registered(0x06, kCoding, 0x03), "smpte240m", "smpte240m"},
      {registered(0x0D, kCoding, 0x05), "gbr-direct", "gbr-direct"},
      {registered(0x0D, kCoding, 0x06), "rec2020ncl", "Rec.2020ncl"},
      {privateLabel(kCoding, 0x01, 0x7F), "unknown", "unknown"},
  };
}

// Keeps row order, which decides the winner when two rows clash, since the table's constructor
// keeps the first pair inserted.
std::vector<std::pair<Label, std::string>> pairs(const std::vector<Row>& rows, bool ids) {
  std::vector<std::pair<Label, std::string>> out;
  out.reserve(rows.size());
  for (const Row& row : rows) out.emplace_back(row.label, ids ? row.id : row.name);
  return out;
}

// Built in this order: gamma names, gamma ids, primaries ids, coding ids, primaries names,
// coding names.
struct Tables {
  Tables()
      : gammaNames(pairs(gammaRows(), false)),
        gammaIds(pairs(gammaRows(), true)),
        primariesIds(pairs(primariesRows(), true)),
        codingIds(pairs(codingRows(), true)),
        primariesNames(pairs(primariesRows(), false)),
        codingNames(pairs(codingRows(), false)) {}
  // Members are initialised in this declaration order, whatever the constructor's list says, so a
  // change to the build order has to be made here too.
  LabelNameTable gammaNames;
  LabelNameTable gammaIds;
  LabelNameTable primariesIds;
  LabelNameTable codingIds;
  LabelNameTable primariesNames;
  LabelNameTable codingNames;
};

const Tables& tables() {
  // A function-local static is built once even when threads race to it; if building throws, it
  // stays unbuilt and the next call tries again.
  static const Tables built;
  return built;
}

}  // namespace

Label privateLabel(std::uint8_t kind, std::uint8_t group, std::uint8_t entry) {
  return {0x06, 0x0E, 0x2B, 0x34, 0x04,  0x01, 0x01, 0x06, kPrivateLabelNode[0], kPrivateLabelNode[1],
          0x04, 0x01, 0x01, kind, group, entry};
}

// The label side is ordered by KLVKeyVersionlessLess, so two labels that this comparator ranks
// equal count as one key, even if their bytes differ.
struct LabelNameTable::Map {
  using Bimap = boost::bimap<boost::bimaps::set_of<Label, KLVKeyVersionlessLess>, boost::bimaps::set_of<std::string>>;
  Bimap entries;
};

LabelNameTable::LabelNameTable(const std::vector<std::pair<Label, std::string>>& pairs)
    : map_(std::make_unique<Map>()) {
  for (const auto& [label, name] : pairs) {
    // A bimap insert refuses a pair whose label or name is already present.
    map_->entries.insert(Map::Bimap::value_type(label, name));
  }
}

// Defined here because the unique_ptr needs the complete Map type to delete it.
LabelNameTable::~LabelNameTable() = default;

std::optional<Label> LabelNameTable::findLabel(const std::string& name) const {
  const auto it = map_->entries.right.find(name);
  if (it == map_->entries.right.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> LabelNameTable::findName(const Label& label) const {
  const auto it = map_->entries.left.find(label);
  if (it == map_->entries.left.end()) return std::nullopt;
  return it->second;
}

// Counts the pairs kept, which is lower than the number passed in when some were refused as
// duplicates.
std::size_t LabelNameTable::size() const { return map_->entries.size(); }

const LabelNameTable& captureGammaNameTable() { return tables().gammaNames; }
const LabelNameTable& captureGammaIdTable() { return tables().gammaIds; }
const LabelNameTable& colorPrimariesIdTable() { return tables().primariesIds; }
const LabelNameTable& codingEquationsIdTable() { return tables().codingIds; }
const LabelNameTable& colorPrimariesNameTable() { return tables().primariesNames; }
const LabelNameTable& codingEquationsNameTable() { return tables().codingNames; }

int importerLoadTimeSetup() noexcept {
  // The static makes this run once. A std::exception is logged and swallowed, so the result is 1
  // even if the tables were not built; the accessors then retry the build and can throw to their
  // caller. Another kind of exception would end the program, because the function is noexcept.
  static const int done = [] {
    try {
      tables();
    } catch (const std::exception& error) {
      std::cerr << "label tables: " << error.what() << std::endl;
    }
    return 1;
  }();
  return done;
}

}  // namespace arvo::importer
