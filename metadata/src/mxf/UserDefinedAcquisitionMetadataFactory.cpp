// The user-defined acquisition metadata set factory and the table of known set identifiers.
#include "arvo/metadata/mxf/UserDefinedAcquisitionMetadataFactory.h"

#include "AcquisitionItemCodec.h"
#include "arvo/metadata/mxf/UserDefinedAcquisitionMetadata.h"

using acquisitionkeys::ul;
using acquisitionkeys::userDefinedItems;

// Moves the user-defined acquisition set between its object form and its items, and works out
// which keys its item list names. Reading either fills an existing object from a record or builds
// a new set from a parser's views, and both ways share one template for the identifier and
// version. Writing looks the set's identifier up in a table whose matching rows add their local
// tags to the list. A row is compared either without byte 7, or without bytes 10 and 11 but with
// byte 7.
bool UserDefinedItemListRow::matches(const KLVKey& other) const {
  for (std::size_t i = 0; i < identifier.size(); ++i) {
    const bool skipped = match == Match::Pattern ? (i == 10 || i == 11) : i == 7;
    if (!skipped && identifier[i] != other[i]) return false;
  }
  return true;
}

// Spells out the ranges tag by tag, both ends included, in the order the row gives them; nothing
// is sorted or merged. {0xE001, 0xE005} gives five tags.
std::vector<std::uint16_t> UserDefinedItemListRow::localTags() const {
  std::vector<std::uint16_t> out;
  for (const TagRange& range : tags) {
    // The counter is wider than the 16-bit tags. A 16-bit one would wrap to 0 after 0xFFFF, and a
    // range ending there would never finish.
    for (unsigned tag = range.first; tag <= range.last; ++tag) out.push_back(static_cast<std::uint16_t>(tag));
  }
  return out;
}

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. The order of ranges carries through to the item list: one row puts 0xE42F before 0xE425,
// and sorting it would change what is written.
const std::vector<UserDefinedItemListRow>& UserDefinedAcquisitionMetadataFactory::itemListRows() {
  using Match = UserDefinedItemListRow::Match;
  constexpr Match exact = Match::IgnoringVersion;
  constexpr Match pattern = Match::Pattern;  // bytes 10 and 11 are free (zero here)
  static const std::vector<UserDefinedItemListRow> rows{
      {ul("85.10.08.00.46.78.03.1c.57.ea.e0.3d.33.f9.11.e0"), exact, {{0xE001, 0xE005}}},
      {ul("96.69.08.00.46.78.03.1c.20.4f.00.00.f0.c0.11.81"),
       pattern,
       {{0xE20A, 0xE20D},
        {0xE210, 0xE214},
        {0xE203, 0xE203},
        {0xE201, 0xE201},
        {0xE208, 0xE208},
        {0xE209, 0xE209},
        {0xE207, 0xE207},
        {0xE215, 0xE215},
        {0xE202, 0xE202},
        {0x8007, 0x8007}}},
      {ul("96.69.08.00.46.78.03.1c.20.50.00.00.f0.c0.11.81"),
       pattern,
       {{0xE101, 0xE101},
        {0xE102, 0xE102},
        {0xE116, 0xE119},
        {0xE10F, 0xE10F},
        {0xE110, 0xE110},
        {0xE103, 0xE103},
        {0xE104, 0xE104},
        {0xE10A, 0xE10A},
        {0xE105, 0xE107},
        {0xE10B, 0xE10B},
        {0xE10C, 0xE10C},
        {0xE111, 0xE115},
        {0xE108, 0xE108},
        {0xE10D, 0xE10D},
        {0xE10E, 0xE10E},
        {0xE109, 0xE109}}},
      {ul("85.10.08.00.46.78.03.1c.f1.a5.ba.cd.33.f9.11.e0"), exact, {{0xE011, 0xE012}}},
      {ul("85.1d.08.00.46.78.03.1c.e8.1f.06.f5.a8.84.11.e2"),
       exact,
       {{0xE021, 0xE021}, {0x8500, 0x8512}, {0x851D, 0x851E}}},
      {ul("96.69.08.00.46.78.03.1c.20.51.00.00.f0.c0.11.81"), pattern, {{0xE300, 0xE304}}},
      {ul("85.10.08.00.46.78.03.1c.51.5e.1a.19.33.f9.11.e0"), exact, {{0x8410, 0x8419}}},
      {ul("85.10.08.00.46.78.03.1c.50.54.5a.4d.33.f9.11.e0"), exact, {{0x8420, 0x8421}}},
      {ul("96.69.08.00.46.78.03.1c.20.53.00.00.f0.c0.11.81"), exact, {{0xE400, 0xE40F}, {0xE450, 0xE450}}},
      {ul("96.69.08.00.46.78.03.1c.20.53.00.01.f0.c0.11.81"), exact, {{0xE410, 0xE416}}},
      {ul("96.69.08.00.46.78.03.1c.20.53.00.02.f0.c0.11.81"),
       exact,
       {{0xE420, 0xE424}, {0xE42F, 0xE42F}, {0xE425, 0xE425}}},
      {ul("96.69.08.00.46.78.03.1c.20.53.00.03.f0.c0.11.81"),
       exact,
       {{0xE430, 0xE436}, {0xE438, 0xE43B}, {0xE437, 0xE437}, {0xE43C, 0xE43E}}},
      {ul("96.69.08.00.46.78.03.1c.20.53.00.04.f0.c0.11.81"),
       exact,
       {{0xE440, 0xE446}, {0xE448, 0xE44B}, {0xE447, 0xE447}, {0xE44C, 0xE44C}}},
      {ul("96.69.08.00.46.78.03.1c.20.54.00.00.f0.c0.11.81"), exact, {{0xE500, 0xE504}}},
      {ul("96.69.08.00.46.78.03.1c.20.54.00.01.f0.c0.11.81"), exact, {{0xE510, 0xE52A}}},
      {ul("96.69.08.00.46.78.03.1c.20.54.00.02.f0.c0.11.81"), exact, {{0xE530, 0xE539}}},
      {ul("96.69.08.00.46.78.03.1c.20.54.00.03.f0.c0.11.81"), exact, {{0xE540, 0xE564}}},
      {ul("96.69.08.00.46.78.03.1c.20.54.00.04.f0.c0.11.81"), exact, {{0xE570, 0xE57B}}},
      {ul("96.69.08.00.46.78.03.1c.20.54.00.05.f0.c0.11.81"), exact, {{0xE580, 0xE583}}},
      {ul("96.69.08.00.46.78.03.1c.20.54.00.06.f0.c0.11.81"), exact, {{0xE590, 0xE593}}},
      {ul("81.30.08.00.46.78.03.1c.c9.63.00.00.c3.15.11.bc"), exact, {{0xEF00, 0xEF05}}},
      {ul("96.69.08.00.46.78.03.1c.20.54.00.07.f0.c0.11.81"), exact, {{0xE5A0, 0xE5A0}}},
      {ul("8a.39.08.00.46.78.03.1c.2f.54.90.00.95.33.11.ef"), exact, {{0xEE00, 0xEE00}}},
  };
  return rows;
}

// Starts from the fixed items and appends a dark key for each tag of each matching row; the search
// does not stop at the first match. An identifier like the second row's but with 20.4f.01.02 in
// bytes 8 to 11 still matches it and gains 17 keys. One that matches no row keeps the fixed items
// alone.
std::vector<KLVKey> UserDefinedAcquisitionMetadataFactory::itemListFor(const KLVKey& identifier) {
  std::vector<KLVKey> keys = acqdetail::itemListOf(userDefinedItems);
  for (const UserDefinedItemListRow& row : itemListRows()) {
    if (!row.matches(identifier)) continue;
    for (const std::uint16_t tag : row.localTags()) keys.push_back(acquisitionkeys::darkKey(tag));
  }
  return keys;
}

namespace {
// The positions follow the order of userDefinedItems, identifier at 0 and version at 1.
// readUserDefinedItems passes the same numbers beside these keys, so reordering the table means
// changing both places.
const KLVKey& identifierKey() { return userDefinedItems[0].key; }
const KLVKey& versionKey() { return userDefinedItems[1].key; }
}  // namespace

UserDefinedAcquisitionMetadataFactory::UserDefinedAcquisitionMetadataFactory() {
  static const LocalTagMap tags = localTagsWith(userDefinedItems);  // built once
  useLocalTags(tags);
}

UserDefinedAcquisitionMetadataFactory::~UserDefinedAcquisitionMetadataFactory() = default;

std::shared_ptr<MetadataRoot> UserDefinedAcquisitionMetadataFactory::newObject() const {
  return UserDefinedAcquisitionMetadata::create();
}

const std::type_info& UserDefinedAcquisitionMetadataFactory::objectType() const {
  return typeid(UserDefinedAcquisitionMetadata);
}

KLVKey UserDefinedAcquisitionMetadataFactory::setKey() const { return acquisitionkeys::userDefinedSetKey; }

namespace {
// The identifier (a missing one reported) and the version, from a record's items or a parser's
// collection.
template <class Items, class Missing, class Report>
void readUserDefinedItems(const Items& items, UserDefinedAcquisitionMetadata& set, const Missing& missing,
                          const Report& report) {
  static constexpr const char* identifierName = "UserDefinedAcquisitionMetadata.udamSetIdentifier";
  // Only the identifier is reported when absent, and if the callback returns, the reads below
  // still run. A set may lack a version, which is why writeProperties passes hasUdamSetVersion
  // along with the getter.
  if (acqdetail::findItem(items, 0, identifierKey()) == nullptr) missing(identifierName);
  acqdetail::readItem<KLVKey>(items, 0, identifierKey(), set, &UserDefinedAcquisitionMetadata::setUdamSetIdentifier,
                              identifierName, report);
  acqdetail::readItem<std::uint16_t>(items, 1, versionKey(), set,
                                     acqdetail::MoveSetter<std::uint16_t, UserDefinedAcquisitionMetadata>(
                                         &UserDefinedAcquisitionMetadata::setUdamSetVersion),
                                     "UserDefinedAcquisitionMetadata.udamSetVersion", report);
}
}  // namespace

void UserDefinedAcquisitionMetadataFactory::readProperties(
    const MetadataSetRecord::Items& items, const std::shared_ptr<MetadataRoot>& object,
    MetadataCreateResult::UnresolvedReferences& unresolved) const {
  // The cast gives null for a null object as well as for one of another type, so the check below
  // stops both.
  const auto set = std::dynamic_pointer_cast<UserDefinedAcquisitionMetadata>(object);
  util::require(set != nullptr, "object is a UserDefinedAcquisitionMetadata");
  readUserDefinedItems(
      items, *set, [this](const char* name) { reportMissingValue(name); },
      [this](const char* name, const util::assertion_failure& failure) { reportInvalidValue(name, failure); });
  // Neither item read above refers to another object, so unresolved reaches the base class
  // untouched.
  AcquisitionMetadataObjectFactory::readProperties(items, object, unresolved);
}

std::shared_ptr<AcquisitionMetadataObject> UserDefinedAcquisitionMetadataFactory::createSet(
    const ItemViews& items) const {
  const auto set = acqdetail::newSet<UserDefinedAcquisitionMetadata>(items);
  readUserDefinedItems(
      items, *set, [this](const char* name) { reportMissingValue(name); },
      [this](const char* name, const util::assertion_failure& failure) { reportInvalidValue(name, failure); });
  readRootProperties(items, *set, true);  // newSet took a valid instance UID
  return set;
}

void UserDefinedAcquisitionMetadataFactory::writeProperties(
    const std::shared_ptr<MetadataRoot>& object, MetadataSetRecord::Items& items,
    std::vector<std::shared_ptr<MetadataRoot>>& references) const {
  const auto set = std::dynamic_pointer_cast<UserDefinedAcquisitionMetadata>(object);
  util::require(set != nullptr, "object is a UserDefinedAcquisitionMetadata");
  AcquisitionMetadataObjectFactory::writeProperties(object, items, references);
  // The list depends on the identifier alone: tags are listed whether or not the set has items for
  // them, and a changed identifier changes the list at the next write.
  acqdetail::writeItemList(items, itemListFor(set->getUdamSetIdentifier()));
  acqdetail::ItemCodec<KLVKey>::encode(items[identifierKey()], set->getUdamSetIdentifier());
  acqdetail::writeItem(items, versionKey(), *set, &UserDefinedAcquisitionMetadata::hasUdamSetVersion,
                       &UserDefinedAcquisitionMetadata::getUdamSetVersion);
}
