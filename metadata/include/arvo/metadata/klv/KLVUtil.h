// Small KLV read functions: BER lengths, keys, big-endian numbers.
#pragma once

#include <cstdint>
#include <istream>
#include <utility>

#include "arvo/metadata/klv/KLVKey.h"

class KLVErrorHandler;

namespace klvutil {

// Reads a BER length. Returns (length, form): form 01h for the short form, else the first byte
// (81h-88h). A failed read is a parse_error "unsuccessful read()" (stream_error_id); a long form
// with 0 or more than 8 length bytes is "invalid BER long form - 0xNN" (ber_length_error_id).
// Both go to errorHandler->fatalError first when one is given.
std::pair<std::uint64_t, std::uint8_t> readBERLength(std::istream& in, KLVErrorHandler* errorHandler = nullptr);

// As above, then refuses a length above `available` (the bytes the caller knows to follow) with
// parse_error "BER length exceeds the data available" (length_error_id).
std::pair<std::uint64_t, std::uint8_t> readBERLength(std::istream& in, std::uint64_t available,
                                                     KLVErrorHandler* errorHandler);

// Number of bytes a BER length of the given form occupied.
inline unsigned berLengthSize(std::uint8_t form) { return (form & 0x80) ? 1u + (form & 0x7Fu) : 1u; }

// Reads 16 bytes; util::assertion_failure "successful read()" when the stream is not good after.
void readKey(std::istream& in, KLVKey& key);

// Reads four bytes, most significant first; util::assertion_failure "successful get()" when the
// stream is not good after.
void readUInt32BE(std::istream& in, std::uint32_t& value);

// Index of the stream word slot whose low byte gives the expected version of fill item keys
// (0: versions 1 and 2 accepted). Allocated once per process.
int fillItemVersionIndex();

}  // namespace klvutil
