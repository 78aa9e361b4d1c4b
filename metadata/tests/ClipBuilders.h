// Small MP4 and MXF clips built in memory, for the clip reader tests: only the structures the
// readers walk, each one adjustable so a test can break exactly one thing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "AcquisitionPackets.h"
#include "KlvTestSupport.h"

namespace cliptest {

using klvtest::be;
using klvtest::ber;
using klvtest::Bytes;
using klvtest::cat;

// Assembles complete MP4 and MXF clips as byte vectors, from small helpers that wrap a payload in
// its header and length. Packet builders make the per-frame metadata, which a test puts in
// Mp4::payloads or, through ancElement, in Mxf::anc before calling build(). Both build() methods
// lay out the media data while recording its offsets, then write the tables that refer to it.
// Field defaults give an ordinary clip, and changing a field alters one structure.
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A camera unit set with exposure index and ISO (32-bit items when given, 16-bit otherwise).
inline Bytes cameraPacket(std::optional<std::uint16_t> ei16, std::optional<std::uint32_t> ei32,
                          std::optional<std::uint16_t> iso16 = std::nullopt,
                          std::optional<std::uint32_t> iso32 = std::nullopt) {
  Bytes items;
  // Each item is a two-byte tag, a two-byte length and the value: an exposure index of 800 gives
  // 81 15 00 02 03 20. Items not given are left out altogether, not written as zero.
  auto item = [&](std::uint16_t tag, const Bytes& v) { items = cat({items, be(tag, 2), be(v.size(), 2), v}); };
  if (ei16) item(0x8115, be(*ei16, 2));
  if (ei32) item(0x8119, be(*ei32, 4));
  if (iso16) item(0x810B, be(*iso16, 2));
  if (iso32) item(0x811E, be(*iso32, 4));
  return cat({acqtest::hex(acqtest::kCameraSetKey), ber(items.size()), items});
}

// The rotation set with the given rotation item value.
inline Bytes rotationPacket(const Bytes& rotationValue) {
  Bytes items = cat({be(0xE000, 2), be(16, 2), acqtest::hex("851008004678031C515E1A1933F911E0")});
  // The length follows the value passed in, so a test can supply a rotation item of an unexpected
  // size.
  items = cat({items, be(0x8417, 2), be(rotationValue.size(), 2), rotationValue});
  return cat({acqtest::hex(acqtest::kUserSetKey), ber(items.size()), items});
}

// ---- MP4 ----

inline Bytes box(const char* type, const Bytes& payload) {
  // The size field counts its own eight header bytes, so a 10-byte payload gives 18. Exactly four
  // characters of type are taken, which keeps the trailing space in "xml ".
  return cat({be(payload.size() + 8, 4), text(std::string(type, 4)), payload});
}
inline Bytes box64(const char* type, const Bytes& payload) {
  // A 32-bit size of 1 tells the reader that the real size follows the type as 64 bits, which
  // makes the header 16 bytes.
  return cat({be(1, 4), text(std::string(type, 4)), be(payload.size() + 16, 8), payload});
}
inline Bytes fullbox(const char* type, std::uint8_t version, const Bytes& payload) {
  // The version is the top byte of the 32-bit word and the flags below it stay zero: version 1
  // gives 01 00 00 00.
  return box(type, cat({be(std::uint64_t{version} << 24, 4), payload}));
}

struct Mp4 {
  std::vector<Bytes> payloads;  // one metadata sample payload per frame
  // Must be at least 1, because build() divides by it to find where chunks start.
  std::uint32_t samplesPerChunk = 1;
  bool co64 = false;
  bool stcoToo = false;       // with co64: an stco of zeros after it
  bool constantSize = false;  // one sample size for all (payloads padded)
  std::uint8_t tkhdVersion = 0;
  // First two entries of the track matrix in 16.16 fixed point, so 0x00010000 is 1.0. The video
  // and metadata tracks share them.
  std::uint32_t matrixA = 0x00010000, matrixB = 0;
  bool videoTrack = true;
  bool metaTrack = true;
  bool earlierMetaTrack = false;  // a first metadata track whose samples are all zero
  bool mdat64 = false;
  bool topMeta = true;  // a top-level 'meta' full box with 'xml ', 'LPIF', 'ELUT'
  std::string xml = "<NonRealTimeMeta/>";
  Bytes lpif{1, 2, 3};
  Bytes elut{4, 5};

  static Bytes sample(const Bytes& payload, std::size_t size) {
    // The length field holds the payload's own size, not the padded one. A 20-byte payload padded
    // to 30 has a 6-byte prefix, 20 bytes of data and 4 zeros, and still declares 20. A size
    // smaller than the sample never cuts it.
    Bytes s = cat({be(6, 2), be(1, 2), be(payload.size(), 2), payload});
    s.resize(std::max(s.size(), size), 0);
    return s;
  }

  Bytes tkhd() const {
    // Version 1 widens the two times and the duration to 64 bits, which moves the matrix 12 bytes
    // further on: 48 bytes after the version and flags instead of 36.
    Bytes body = tkhdVersion == 1 ? cat({be(0, 8), be(0, 8), be(1, 4), be(0, 4), be(0, 8)})
                                  : cat({be(0, 4), be(0, 4), be(1, 4), be(0, 4), be(0, 4)});
    body = cat({body, be(0, 8), be(0, 2), be(0, 2), be(0, 2), be(0, 2)});
    body = cat({body, be(matrixA, 4), be(matrixB, 4), be(0, 4), be(0, 4), be(0x00010000, 4), be(0, 4), be(0, 4),
                be(0, 4), be(0x40000000, 4), be(64 << 16, 4), be(36 << 16, 4)});
    return fullbox("tkhd", tkhdVersion, body);
  }

  static Bytes hdlr(const char* type) {
    return fullbox("hdlr", 0, cat({be(0, 4), text(type), Bytes(12, 0), Bytes{0}}));
  }

  Bytes metaTrak(const std::vector<std::uint64_t>& chunkOffsets, const std::vector<std::uint32_t>& sizes) const {
    const std::uint32_t n = static_cast<std::uint32_t>(sizes.size());
    Bytes stts = fullbox("stts", 0, cat({be(1, 4), be(n, 4), be(1, 4)}));
    // One entry covers every chunk from the first on. With five samples and two per chunk the last
    // chunk holds one, and the sample count in stsz is what ends the walk.
    Bytes stsc = fullbox("stsc", 0, cat({be(1, 4), be(1, 4), be(samplesPerChunk, 4), be(1, 4)}));
    // A nonzero first field is the size of all samples and no table follows; zero means that a
    // size per sample comes next.
    Bytes stszBody = constantSize ? cat({be(sizes.empty() ? 0 : sizes[0], 4), be(n, 4)}) : cat({be(0, 4), be(n, 4)});
    if (!constantSize) {
      for (auto s : sizes) stszBody = cat({stszBody, be(s, 4)});
    }
    Bytes offsets;
    for (auto o : chunkOffsets) offsets = cat({offsets, be(o, co64 ? 8 : 4)});
    Bytes tables = cat({stts, stsc, fullbox("stsz", 0, stszBody),
                        fullbox(co64 ? "co64" : "stco", 0, cat({be(chunkOffsets.size(), 4), offsets}))});
    // The zero offsets come after the real ones, so a reader that lets the later table win would
    // look for its samples at the start of the file.
    if (co64 && stcoToo) {
      Bytes zeros;
      for (std::size_t i = 0; i < chunkOffsets.size(); ++i) zeros = cat({zeros, be(0, 4)});
      tables = cat({tables, fullbox("stco", 0, cat({be(chunkOffsets.size(), 4), zeros}))});
    }
    return box("trak", cat({tkhd(), box("mdia", cat({hdlr("meta"), box("minf", box("stbl", tables))}))}));
  }

  Bytes build() const {
    Bytes head = box("ftyp", cat({text("isom"), be(0, 4), text("isom")}));
    if (topMeta) {
      head = cat({head, fullbox("meta", 0,
                                cat({hdlr("mdta"), fullbox("xml ", 0, text(xml)), fullbox("LPIF", 0, lpif),
                                     fullbox("ELUT", 0, elut)}))});
    }
    std::size_t maxSize = 0;
    for (const auto& p : payloads) maxSize = std::max(maxSize, p.size() + 6);
    Bytes samples;
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint64_t> chunkOffsets;
    // Chunk offsets are absolute file positions, so everything before the media data must be
    // complete here. Without the top-level meta box the head is 20 bytes and the first sample lies
    // at 28, or at 36 with the 64-bit header. Writing moov last keeps its size out of these
    // offsets.
    const std::uint64_t dataStart = head.size() + (mdat64 ? 16 : 8);
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      // With two samples per chunk and five payloads, offsets are recorded for samples 0, 2 and 4.
      if (i % samplesPerChunk == 0) chunkOffsets.push_back(dataStart + samples.size());
      const Bytes s = sample(payloads[i], constantSize ? maxSize : 0);
      sizes.push_back(static_cast<std::uint32_t>(s.size()));
      samples = cat({samples, s});
    }
    Bytes moov;
    if (videoTrack) {
      moov = box("trak", cat({tkhd(), box("mdia", cat({hdlr("vide"), box("minf", box("stbl", Bytes{}))}))}));
    }
    // The decoy precedes the real metadata track, so a reader that settles for the first one finds
    // only samples of size zero.
    if (earlierMetaTrack) {
      std::vector<std::uint64_t> zeros(chunkOffsets.size(), dataStart);
      Mp4 other = *this;
      other.co64 = false;
      moov = cat({moov, other.metaTrak(zeros, std::vector<std::uint32_t>(sizes.size(), 0))});
    }
    if (metaTrack) moov = cat({moov, metaTrak(chunkOffsets, sizes)});
    return cat({head, mdat64 ? box64("mdat", samples) : box("mdat", samples), box("moov", moov)});
  }
};

// ---- MXF ----

inline KLVKey ul(std::string_view hex) {
  // The text must give at most 16 bytes, as the copy goes into a fixed-size key; fewer leave the
  // rest zero.
  const Bytes b = acqtest::hex(hex);
  KLVKey k{};
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

inline const KLVKey kPictureElement = ul("060e2b34.01020101.0d010301.15010501");
inline const KLVKey kDataElement = ul("060e2b34.01020101.0d010301.17010201");
inline const KLVKey kPrimer = ul("060e2b34.02050101.0d010201.01050100");
inline const KLVKey kSequence = ul("060e2b34.02530101.0d010101.01010f00");
inline const KLVKey kIndexSegment = ul("060e2b34.02530101.0d010201.01100100");
inline const KLVKey kTextSet = ul("060e2b34.02530101.0d010401.04020200");
inline const KLVKey kXmlText = ul("060e2b34.0101010d.03010220.03010000");
inline const KLVKey kRip = ul("060e2b34.02050101.0d010201.01110100");
inline const KLVKey kFill = ul("060e2b34.01010102.03010210.01000000");
inline const KLVKey kPictureDD = ul("060e2b34.04010101.01030202.01000000");

// The 16-bit length limits a value to 65535 bytes, which is why the index is split into segments.
inline Bytes localItem(std::uint16_t tag, const Bytes& value) { return cat({be(tag, 2), be(value.size(), 2), value}); }

// One ANC packet: line, wrapping, coding, sample count, array count, element length, elements.
inline Bytes ancPacket(std::uint8_t coding, const Bytes& payload, std::uint32_t elementLength = 1) {
  Bytes elements;
  // Each payload byte starts an element and 0xEE fills the rest: bytes 01 02 with length 3 become
  // 01 EE EE 02 EE EE. A reader that ignores the element length picks up the filler.
  for (std::uint8_t b : payload) {
    elements.push_back(b);
    for (std::uint32_t k = 1; k < elementLength; ++k) elements.push_back(0xEE);
  }
  return cat(
      {be(9, 2), Bytes{1, coding}, be(payload.size(), 2), be(payload.size(), 4), be(elementLength, 4), elements});
}

// An acquisition packet piece: DID 43h, SDID 05h, DC, sequence number, the bytes.
inline Bytes acquisitionPiece(std::uint8_t sequence, const Bytes& bytes) {
  // The data count includes the sequence byte and must fit in one byte, so a piece may hold at
  // most 254 bytes.
  return cat({Bytes{0x43, 0x05, static_cast<std::uint8_t>(bytes.size() + 1), sequence}, bytes});
}

// An ANC data element value carrying `packet` in pieces of at most `piece` bytes.
inline Bytes ancElement(const Bytes& packet, std::size_t piece = 254) {
  std::vector<Bytes> packets;
  std::uint8_t seq = 0;
  for (std::size_t at = 0; at < packet.size(); at += piece) {
    const std::size_t n = std::min(piece, packet.size() - at);
    packets.push_back(ancPacket(4, acquisitionPiece(++seq, Bytes(packet.begin() + at, packet.begin() + at + n))));
  }
  Bytes out = be(packets.size(), 2);
  for (const auto& p : packets) out = cat({out, p});
  return out;
}

struct Mxf {
  enum class IndexKind { None, Vbe, Cbe };
  std::vector<Bytes> anc;  // data element value per frame; empty: no data element
  IndexKind index = IndexKind::Vbe;
  bool rip = true;
  // Setting this lets the header state a length that differs from the frames really present.
  std::optional<std::uint64_t> duration;  // default: the number of frames
  std::string xml = "<NonRealTimeMeta/>";
  std::size_t pictureBytes = 24;
  Bytes headerExtra;                  // items after the header metadata
  bool partitionPerEditUnit = false;  // a body partition of its own for each edit unit
  // Filled by build(): file position of each partition pack.
  mutable std::vector<std::uint64_t> partitionPositions;

  static Bytes partitionPack(std::uint8_t kind, std::uint64_t self, std::uint64_t bodyOffset, std::uint32_t bodySID,
                             std::uint32_t indexSID) {
    // The previous and footer positions and the header and index byte counts are written as zero
    // in every pack, so partitions can't be found by following these fields.
    Bytes v = cat({be(1, 2), be(3, 2), be(1, 4), be(self, 8), be(0, 8), be(0, 8), be(0, 8), be(0, 8), be(indexSID, 4),
                   be(bodyOffset, 8), be(bodySID, 4), Bytes(16, 0), be(0, 4), be(16, 4)});
    KLVKey key = ul("060e2b34.02050101.0d010201.01020400");
    // Byte 13 of the key tells the partitions apart: 2 for the header, 3 for a body and 4 for the
    // footer.
    key[13] = kind;
    return klvtest::klv(key, v);
  }

  Bytes headerMetadata() const {
    // The primer's single 18-byte entry maps local tag 0x8001 to the XML text key. The text set
    // below uses that tag, so the two must change together.
    const Bytes primer = klvtest::klv(kPrimer, cat({be(1, 4), be(18, 4), be(0x8001, 2), klvtest::keyBytes(kXmlText)}));
    const Bytes seq = klvtest::klv(kSequence, cat({localItem(0x0201, klvtest::keyBytes(kPictureDD)),
                                                   localItem(0x0202, be(duration.value_or(anc.size()), 8))}));
    const Bytes textSet = klvtest::klv(kTextSet, cat({localItem(0x3C0A, Bytes(16, 7)), localItem(0x8001, text(xml))}));
    return cat({primer, seq, textSet});
  }

  Bytes editUnit(std::size_t i) const {
    // The picture is filled with the low byte of the frame number, which makes neighbouring edit
    // units distinguishable.
    Bytes eu = klvtest::klv(kPictureElement, Bytes(pictureBytes, static_cast<std::uint8_t>(i)));
    if (!anc[i].empty()) eu = cat({eu, klvtest::klv(kDataElement, anc[i])});
    return eu;
  }

  Bytes build() const {
    partitionPositions.clear();
    // Appends in place, since joining with cat would copy the whole clip again for every frame.
    auto append = [](Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); };
    Bytes out = partitionPack(0x02, 0, 0, 0, 0);
    partitionPositions.push_back(0);
    append(out, headerMetadata());
    append(out, headerExtra);
    const std::uint64_t body = out.size();
    partitionPositions.push_back(body);
    append(out, partitionPack(0x03, body, 0, 1, 0));
    std::vector<std::uint64_t> offsets;
    std::uint64_t stream = 0;
    for (std::size_t i = 0; i < anc.size(); ++i) {
      if (partitionPerEditUnit && i > 0) {
        partitionPositions.push_back(out.size());
        // The pack states two positions: where it lies in the file, and how many essence bytes
        // precede it.
        append(out, partitionPack(0x03, out.size(), stream, 1, 0));
      }
      const Bytes eu = editUnit(i);
      // Index offsets count essence bytes alone. With units of 100 bytes the second is at 100,
      // even when a partition pack lies between them in the file.
      offsets.push_back(stream);
      stream += eu.size();
      append(out, eu);
    }
    const std::uint64_t footer = out.size();
    partitionPositions.push_back(footer);
    out = cat({out, partitionPack(0x04, footer, 0, 0, index == IndexKind::None ? 0 : 2)});
    if (index == IndexKind::Vbe) {
      // Segments of at most 5,000 entries (an item's length has 16 bits).
      for (std::size_t first = 0; first < offsets.size() || first == 0; first += 5000) {
        const std::size_t n = std::min<std::size_t>(5000, offsets.size() - first);
        Bytes entries;
        for (std::size_t k = first; k < first + n; ++k) {
          // Two zero offsets and a flags byte, then the 8-byte stream offset, make up the 11 bytes
          // declared as the entry length below.
          append(entries, Bytes{0, 0, 0x80});
          append(entries, be(offsets[k], 8));
        }
        append(out, klvtest::klv(kIndexSegment, cat({localItem(0x3F0C, be(first, 8)), localItem(0x3F0D, be(n, 8)),
                                                     localItem(0x3F05, be(0, 4)), localItem(0x3F07, be(1, 4)),
                                                     localItem(0x3F0A, cat({be(n, 4), be(11, 4), entries}))})));
        if (offsets.empty()) break;
      }
    } else if (index == IndexKind::Cbe) {
      // One byte count stands for all edit units, so this needs at least one frame and frames of
      // equal size. The repeated header metadata puts other sets between the footer pack and the
      // index segment.
      out = cat({out, headerMetadata(),
                 klvtest::klv(kIndexSegment,
                              cat({localItem(0x3F0C, be(0, 8)), localItem(0x3F0D, be(0, 8)),
                                   localItem(0x3F05, be(editUnit(0).size(), 4)), localItem(0x3F07, be(1, 4))}))});
    }
    if (rip) {
      Bytes entries;
      for (std::size_t k = 0; k < partitionPositions.size(); ++k) {
        // The first position is the header and the last the footer; both get stream number 0, and
        // those between get 1.
        const bool isBody = k > 0 && k + 1 < partitionPositions.size();
        append(entries, be(isBody ? 1 : 0, 4));
        append(entries, be(partitionPositions[k], 8));
      }
      // The pack ends with its own full length: key, length field, entries and these last four
      // bytes. A reader can thus take the final four bytes of the file and step back to the start
      // of the pack.
      const std::size_t total = 16 + ber(entries.size() + 4).size() + entries.size() + 4;
      out = cat({out, klvtest::keyBytes(kRip), ber(entries.size() + 4), entries, be(total, 4)});
    }
    return out;
  }
};

}  // namespace cliptest
