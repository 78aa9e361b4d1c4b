// Value codecs of the acquisition sets' own types, and the item-list entry.
#include "AcquisitionItemCodec.h"

namespace acqdetail {

// The appenders here only add bytes and never clear the item, because the batch codec runs them
// once per element; FixedCodec clears the item before calling them.
void appendUInt8(Bytes& bytes, const std::uint8_t& value) { bytes.push_back(value); }

void appendBoolean(Bytes& bytes, const bool& value) { bytes.push_back(value ? 0x01 : 0x00); }

void appendUInt16(Bytes& bytes, const std::uint16_t& value) { klvutil::appendUInt16BE(bytes, value, false); }

// The conversion to unsigned keeps the two's complement bits, so -2 is written as FF FE.
void appendInt16(Bytes& bytes, const std::int16_t& value) { klvutil::appendUInt16BE(bytes, value, false); }

void appendUInt32(Bytes& bytes, const std::uint32_t& value) { klvutil::appendUInt32BE(bytes, value, false); }

void appendKey(Bytes& bytes, const KLVKey& value) { bytes.insert(bytes.end(), value.begin(), value.end()); }

void appendRational(Bytes& bytes, const Rational& value) {
  klvutil::appendUInt32BE(bytes, value.numerator, false);
  klvutil::appendUInt32BE(bytes, value.denominator, false);
}

// Masks each part to its field before packing: sign 1, exponent 15 and fraction 0x200 give 0xBE00.
void appendHalfValue(Bytes& bytes, const HalfValue& value) {
  const auto bits =
      static_cast<std::uint16_t>((value.sign ? 0x8000 : 0) | (value.exponent & 0x1F) << 10 | (value.fraction & 0x3FF));
  klvutil::appendUInt16BE(bytes, bits, false);
}

// The mask keeps the low four bits of a negative exponent: exponent -2 with mantissa 5 gives
// 0xE005.
void appendDecimal16(Bytes& bytes, const Decimal16& value) {
  const auto word = static_cast<std::uint16_t>((value.exponent() & 0xF) << 12 | (value.mantissa() & 0xFFF));
  klvutil::appendUInt16BE(bytes, word, false);
}

void appendExifRational(Bytes& bytes, const ExifRational& value) {
  klvutil::appendUInt32BE(bytes, value.numerator, false);
  klvutil::appendUInt32BE(bytes, value.denominator, false);
}

// Three parts of 8 bytes make the 24 bytes the codec expects.
void appendExifRationalTriple(Bytes& bytes, const ExifRationalTriple& value) {
  for (const ExifRational& part : value.values) appendExifRational(bytes, part);
}

void writeItemList(MetadataSetRecord::Items& items, const std::vector<KLVKey>& keys) {
  klvutil::appendBatch(items[acquisitionkeys::itemListKey], keys, 16, appendKey, true);
}

}  // namespace acqdetail
