// Value codecs of the acquisition sets' own types, and the item-list entry.
#include "AcquisitionItemCodec.h"

namespace acqdetail {

void readRational(std::istream& in, Rational& value) {
  klvutil::readInt32BE(in, value.numerator);
  klvutil::readInt32BE(in, value.denominator);
}

void appendUInt8(Bytes& bytes, const std::uint8_t& value) { bytes.push_back(value); }

void appendBoolean(Bytes& bytes, const bool& value) { bytes.push_back(value ? 0x01 : 0x00); }

void appendUInt16(Bytes& bytes, const std::uint16_t& value) { klvutil::appendUInt16BE(bytes, value, false); }

void appendInt16(Bytes& bytes, const std::int16_t& value) { klvutil::appendUInt16BE(bytes, value, false); }

void appendUInt32(Bytes& bytes, const std::uint32_t& value) { klvutil::appendUInt32BE(bytes, value, false); }

void appendKey(Bytes& bytes, const KLVKey& value) { bytes.insert(bytes.end(), value.begin(), value.end()); }

void appendRational(Bytes& bytes, const Rational& value) {
  klvutil::appendUInt32BE(bytes, value.numerator, false);
  klvutil::appendUInt32BE(bytes, value.denominator, false);
}

// Bit 15 the sign, bits 14-10 the exponent, bits 9-0 the fraction.
void readHalfValue(std::istream& in, HalfValue& value) {
  std::uint16_t bits = 0;
  klvutil::readUInt16BE(in, bits);
  value.sign = static_cast<std::uint8_t>(bits >> 15);
  value.exponent = static_cast<std::uint8_t>((bits >> 10) & 0x1F);
  value.fraction = static_cast<std::uint16_t>(bits & 0x3FF);
}

void appendHalfValue(Bytes& bytes, const HalfValue& value) {
  const auto bits =
      static_cast<std::uint16_t>((value.sign ? 0x8000 : 0) | (value.exponent & 0x1F) << 10 | (value.fraction & 0x3FF));
  klvutil::appendUInt16BE(bytes, bits, false);
}

// Bits 15-12 the exponent (two's complement), bits 11-0 the mantissa.
void readDecimal16(std::istream& in, Decimal16& value) {
  std::int16_t word = 0;
  klvutil::readInt16BE(in, word);
  value.setExponent(static_cast<std::int8_t>(word >> 12));
  value.setMantissa(static_cast<unsigned>(word) & 0xFFFu);
}

void appendDecimal16(Bytes& bytes, const Decimal16& value) {
  const auto word = static_cast<std::uint16_t>((value.exponent() & 0xF) << 12 | (value.mantissa() & 0xFFF));
  klvutil::appendUInt16BE(bytes, word, false);
}

void readExifRational(std::istream& in, ExifRational& value) {
  klvutil::readUInt32BE(in, value.numerator);
  klvutil::readUInt32BE(in, value.denominator);
}

void readExifRationalTriple(std::istream& in, ExifRationalTriple& value) {
  for (ExifRational& part : value.values) readExifRational(in, part);
}

void appendExifRational(Bytes& bytes, const ExifRational& value) {
  klvutil::appendUInt32BE(bytes, value.numerator, false);
  klvutil::appendUInt32BE(bytes, value.denominator, false);
}

void appendExifRationalTriple(Bytes& bytes, const ExifRationalTriple& value) {
  for (const ExifRational& part : value.values) appendExifRational(bytes, part);
}

void writeItemList(MetadataSetRecord::Items& items, const std::vector<KLVKey>& keys) {
  klvutil::appendBatch(items[acquisitionkeys::itemListKey], keys, 16, appendKey, true);
}

}  // namespace acqdetail
