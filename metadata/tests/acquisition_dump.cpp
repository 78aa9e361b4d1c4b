// Prints, as JSON, the test packets of AcquisitionPackets.h in hexadecimal together with what the
// parser made of them: per set object its class, instance UID, every present property and the
// dark properties. acquisition_crosscheck.py decodes the same bytes on its own and compares.
//
// Value forms: numbers as numbers, Booleans as true/false, keys and texts as hexadecimal strings,
// rationals as [numerator, denominator], Decimal16 as [exponent, mantissa], HalfValue as
// [sign, exponent, fraction], batches and triples as lists.
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "AcquisitionPackets.h"
#include "arvo/metadata/mxf/CameraUnitMetadata.h"
#include "arvo/metadata/mxf/ExifGPSMetadata.h"
#include "arvo/metadata/mxf/LensUnitMetadata.h"
#include "arvo/metadata/mxf/MXFAcquisitionMetadataModelParser.h"
#include "arvo/metadata/mxf/UserDefinedAcquisitionMetadata.h"

namespace {

using nlohmann::json;

std::string hexOf(const std::uint8_t* data, std::size_t size) {
  std::string out;
  // Two hexadecimal digits and the NUL that snprintf writes after them.
  char digits[3];
  for (std::size_t i = 0; i < size; ++i) {
    // The zero-padded width keeps each byte at two digits, so 0x0A gives "0a" and the string is
    // twice as long as the data; no bytes give an empty string.
    std::snprintf(digits, sizeof digits, "%02x", data[i]);
    out += digits;
  }
  return out;
}

// The overloads are chosen by the static type a getter returns: a std::uint8_t becomes a JSON
// number, not a character, while a bool has its own overload and stays true or false.
json value(std::uint8_t v) { return v; }
json value(bool v) { return v; }
json value(std::uint16_t v) { return v; }
json value(std::int16_t v) { return v; }
json value(std::uint32_t v) { return v; }
json value(const KLVKey& v) { return hexOf(v.data(), v.size()); }
// Hexadecimal keeps whatever bytes a text holds: the JSON library's dump throws on a string that
// is not valid UTF-8.
json value(const std::string& v) { return hexOf(reinterpret_cast<const std::uint8_t*>(v.data()), v.size()); }
json value(const Rational& v) { return json::array({v.numerator, v.denominator}); }
json value(const HalfValue& v) { return json::array({v.sign, v.exponent, v.fraction}); }
json value(const Decimal16& v) { return json::array({v.exponent(), v.mantissa()}); }
json value(const ExifRational& v) { return json::array({v.numerator, v.denominator}); }
json value(const ExifRationalTriple& v) {
  json out = json::array();
  for (const auto& part : v.values) out.push_back(value(part));
  return out;
}
// The element call looks up overloads for built-in types only among those declared above this
// template, so a new one, say for a wider integer, must be placed before it.
template <class T, class Allocator>
json value(const std::vector<T, Allocator>& v) {
  // Starts as an array because a default json is null: an empty batch prints as [] and not as
  // null.
  json out = json::array();
  for (const auto& element : v) out.push_back(value(element));
  return out;
}

// Expects locals called set and properties where it is expanded, and ignores Type. A property that
// is not present adds no key, so absence differs from a value of zero.
#define ARVO_DUMP_PROPERTY(Type, name, Name) \
  if (set.has##Name()) properties[#name] = value(set.get##Name());

// The casts try one class after another, and each branch names its reference set for the macro. An
// object of none of the four classes gets no "set" entry, but still its instance UID and dark
// properties.
json describe(const AcquisitionMetadataObject& object) {
  json out;
  json properties = json::object();
  if (const auto* lens = dynamic_cast<const LensUnitMetadata*>(&object)) {
    const LensUnitMetadata& set = *lens;
    out["set"] = "LensUnitMetadata";
    ARVO_LENS_UNIT_PROPERTIES(ARVO_DUMP_PROPERTY)
  } else if (const auto* camera = dynamic_cast<const CameraUnitMetadata*>(&object)) {
    const CameraUnitMetadata& set = *camera;
    out["set"] = "CameraUnitMetadata";
    ARVO_CAMERA_UNIT_PROPERTIES(ARVO_DUMP_PROPERTY)
  } else if (const auto* gps = dynamic_cast<const ExifGPSMetadata*>(&object)) {
    const ExifGPSMetadata& set = *gps;
    out["set"] = "ExifGPSMetadata";
    ARVO_EXIF_GPS_PROPERTIES(ARVO_DUMP_PROPERTY)
  } else if (const auto* user = dynamic_cast<const UserDefinedAcquisitionMetadata*>(&object)) {
    const UserDefinedAcquisitionMetadata& set = *user;
    out["set"] = "UserDefinedAcquisitionMetadata";
    // Written without a presence check, unlike the version below it.
    properties["udamSetIdentifier"] = value(set.getUdamSetIdentifier());
    ARVO_DUMP_PROPERTY(std::uint16_t, udamSetVersion, UdamSetVersion)
  }
  out["properties"] = properties;
  out["instanceUID"] = hexOf(object.instanceUID().data(), object.instanceUID().size());
  json dark = json::object();
  for (const auto& [key, property] : object.darkProperties()) {
    const auto& bytes = object.darkProperty(key);
    // JSON member names must be strings, so the key is written in hexadecimal like the bytes.
    dark[hexOf(key.data(), key.size())] = hexOf(bytes.data(), bytes.size());
  }
  out["dark"] = dark;
  return out;
}

#undef ARVO_DUMP_PROPERTY

}  // namespace

int main() {
  const std::vector<std::pair<const char*, acqtest::Bytes>> packets{
      {"typical", acqtest::typicalFrame()},
      {"gps", acqtest::gpsSet()},
      {"bad",
       acqtest::join({acqtest::badLensSet(), acqtest::badCameraSet(), acqtest::badUserSet(), acqtest::badGpsSet()})},
  };
  json out = json::array();
  for (const auto& [name, bytes] : packets) {
    json packet;
    packet["name"] = name;
    packet["hex"] = hexOf(bytes.data(), bytes.size());
    // A packet that yields no objects still prints an empty list.
    json sets = json::array();
    for (const auto& object : MXFAcquisitionMetadataModelParser::create()->parse(bytes))
      sets.push_back(describe(*object));
    packet["sets"] = sets;
    out.push_back(packet);
  }
  // Printed once after all packets are parsed, so an exception from a parse leaves no partial JSON
  // on the output.
  std::cout << out.dump(1) << '\n';
  return 0;
}
