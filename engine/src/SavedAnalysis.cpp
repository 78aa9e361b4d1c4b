/*
 * Turns an analysed clip into one flat byte record and back. Encoding appends the header, the
 * frame samples, the calculation settings and a checksum through Writer; decoding walks the same
 * order with Reader, so both must change together with the layout version. Reader does not check
 * bounds, so decoding fixes the exact size and the checksum before it reads past the header. The
 * result is built in a local object and handed over only when everything holds. sameSamples
 * compares a freshly parsed clip with a decoded one, limited to what the record can hold.
 */
#include "SavedAnalysis.h"

#include "Limits.h"

#include <cmath>
#include <cstring>

namespace velm_engine {
namespace {

constexpr char kMagic[8] = {'V', 'O', 'P', 'V', 'E', 'L', 'M', '1'};
constexpr std::uint32_t kLayoutVersion = 1;
// 8 bytes of magic and eight 32-bit words: 8 + 8 x 4 = 40. A frame is five words (20 bytes), a
// calculation two (8 bytes).
constexpr std::size_t kHeaderBytes = 40;
constexpr std::size_t kFrameBytes = 20;
constexpr std::size_t kCalcBytes = 8;
constexpr std::uint8_t kKnownSampleFlags =
    FrameSample::kMotion | FrameSample::kLens | FrameSample::kNotGuaranteed | FrameSample::kSensor;

// The byte is mixed in before the multiplication, and the product wraps modulo 2^32. Any change
// here makes decoding refuse every record already written.
std::uint32_t fnv1a32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t h = 0x811c9dc5u;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x01000193u;
  return h;
}

class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : m_out(out) {}
  // Shifts instead of a memory copy give the low byte first on any host: 1 becomes 01 00 00 00.
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) m_out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // Stores the bit pattern, so a float comes back exactly as it was.
  void f32(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    u32(bits);
  }

 private:
  std::vector<std::uint8_t>& m_out;
};

// Cursor over the bytes without an end check: the caller must know that the bytes it asks for
// exist.
class Reader {
 public:
  explicit Reader(const std::uint8_t* p) : m_p(p) {}
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(m_p[m_pos + i]) << (8 * i);
    m_pos += 4;
    return v;
  }
  float f32() {
    std::uint32_t bits = u32();
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
  }
  std::uint8_t u8() { return m_p[m_pos++]; }
  void skip(std::size_t n) { m_pos += n; }

 private:
  const std::uint8_t* m_p;
  std::size_t m_pos = 0;
};

}  // namespace

// Checks no limits itself. Decoding refuses a record with 0 frames, so only a clip with frames
// gives bytes that load again.
std::vector<std::uint8_t> encodeSavedAnalysis(const SavedAnalysis& saved) {
  const auto& frames = saved.clip.frames;
  std::vector<std::uint8_t> out;
  // The exact final size, so the buffer is allocated once: 1 frame and 2 calculations take 40 + 20
  // + 16 + 4 = 80 bytes.
  out.reserve(kHeaderBytes + frames.size() * kFrameBytes +
              (saved.stabilizeCalcs.size() + saved.breathingCalcs.size()) * kCalcBytes + 4);
  for (char c : kMagic) out.push_back(static_cast<std::uint8_t>(c));
  Writer w(out);
  w.u32(kLayoutVersion);
  w.u32(static_cast<std::uint32_t>(frames.size()));
  w.u32((saved.stabilizeAnalysed ? 1u : 0u) | (saved.breathingAnalysed ? 2u : 0u));
  w.u32(saved.clip.format);
  // A rotation of -1 is written as 0xFFFFFFFF and cast back to signed on decoding.
  w.u32(static_cast<std::uint32_t>(saved.clip.rotation));
  w.f32(static_cast<float>(saved.clip.aspect));
  w.u32(static_cast<std::uint32_t>(saved.stabilizeCalcs.size()));
  w.u32(static_cast<std::uint32_t>(saved.breathingCalcs.size()));
  for (const FrameSample& f : frames) {
    // Written as a whole word, which gives the flag byte and its three zero bytes. The sensor bit
    // is dropped because width and height are not stored: flags 0x0B become 0x03.
    w.u32(f.flags & kKnownSampleFlags & ~FrameSample::kSensor);
    w.f32(f.roll);
    w.f32(f.x);
    w.f32(f.y);
    w.f32(f.imageDistance);
  }
  for (const auto* list : {&saved.stabilizeCalcs, &saved.breathingCalcs}) {
    for (const CalcKey& k : *list) {
      w.u32(k.flag);
      w.u32(static_cast<std::uint32_t>(k.strength));
    }
  }
  // The sum is worked out before its own four bytes are appended, so it covers everything from the
  // magic to the last calculation.
  w.u32(fnv1a32(out.data(), out.size()));
  return out;
}

bool sameSamples(const ParsedClip& parsed, const ParsedClip& saved) {
  // The aspect ratio is compared as float because the record keeps only a float: 16.0 / 9 as a
  // double differs from its stored value, and a plain comparison would never match.
  if (parsed.format != saved.format || parsed.rotation != saved.rotation ||
      static_cast<float>(parsed.aspect) != static_cast<float>(saved.aspect) ||
      parsed.frames.size() != saved.frames.size()) {
    return false;
  }
  constexpr std::uint8_t kStored = kKnownSampleFlags & ~FrameSample::kSensor;
  for (std::size_t i = 0; i < parsed.frames.size(); ++i) {
    const FrameSample& a = parsed.frames[i];
    const FrameSample& b = saved.frames[i];
    // Exact comparison is enough since floats are stored bit for bit. A NaN in either sample makes
    // the clips differ.
    if ((a.flags & kStored) != (b.flags & kStored) || a.roll != b.roll || a.x != b.x || a.y != b.y ||
        a.imageDistance != b.imageDistance) {
      return false;
    }
  }
  return true;
}

velm::Result decodeSavedAnalysis(const std::uint8_t* bytes, std::size_t size, SavedAnalysis& saved) {
  // The size is tested before the magic, so that neither memcmp nor the header reads below run
  // past the end.
  if (!bytes || size < kHeaderBytes + 4 || std::memcmp(bytes, kMagic, 8) != 0) return velm::kErrInvalidData;
  Reader r(bytes);
  r.skip(8);
  const std::uint32_t version = r.u32();
  const std::uint32_t n = r.u32();
  const std::uint32_t analysed = r.u32();
  const std::uint32_t format = r.u32();
  const auto rotation = static_cast<std::int32_t>(r.u32());
  const float aspect = r.f32();
  const std::uint32_t a = r.u32();
  const std::uint32_t b = r.u32();
  if (version != kLayoutVersion || n == 0 || n > kMaxFrames || (analysed & ~3u) || format > velm::kFormatOther ||
      !(rotation == -1 || rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270) ||
      !std::isfinite(aspect) || aspect < 0.01f || aspect > 100.0f || a > kMaxStoredCalculations ||
      b > kMaxStoredCalculations) {
    return velm::kErrInvalidData;
  }
  // Worked out in 64 bits from counts already limited above. The size must match exactly, so
  // trailing bytes are refused as well as missing ones.
  const std::uint64_t expected = kHeaderBytes + std::uint64_t(n) * kFrameBytes + std::uint64_t(a + b) * kCalcBytes + 4;
  if (size != expected) return velm::kErrInvalidData;
  // A second reader, because r must stay at byte 40, where the frames begin.
  Reader tail(bytes + size - 4);
  if (tail.u32() != fnv1a32(bytes, size - 4)) return velm::kErrInvalidData;

  SavedAnalysis result;
  result.clip.format = format;
  result.clip.rotation = rotation;
  result.clip.frames.resize(n);
  for (FrameSample& f : result.clip.frames) {
    const std::uint32_t flags = r.u32();
    f.roll = r.f32();
    f.x = r.f32();
    f.y = r.f32();
    f.imageDistance = r.f32();
    // Refuses every bit but the three stored ones, which also forces the three padding bytes to be
    // zero.
    if (flags & ~std::uint32_t(kKnownSampleFlags & ~FrameSample::kSensor)) return velm::kErrInvalidData;
    f.flags = static_cast<std::uint8_t>(flags);
    // Values are checked only where their flag says they are set; the others are kept as read.
    if ((f.flags & FrameSample::kMotion) &&
        !(std::isfinite(f.roll) && std::isfinite(f.x) && std::isfinite(f.y) && std::fabs(f.roll) <= 180.0f &&
          std::fabs(f.x) <= 1.0f && std::fabs(f.y) <= 1.0f)) {
      return velm::kErrInvalidData;
    }
    // The distance must be above zero because the breathing zoom divides by it.
    if ((f.flags & FrameSample::kLens) && !(std::isfinite(f.imageDistance) && f.imageDistance > 0)) {
      return velm::kErrInvalidData;
    }
  }
  // One loop reads both lists, which lie one after the other: with a = 2 and b = 1, items 0 and 1
  // go to stabilisation and item 2 to lens breathing.
  for (std::uint32_t i = 0; i < a + b; ++i) {
    CalcKey k;
    k.flag = r.u32();
    k.strength = static_cast<std::int32_t>(r.u32());
    if (k.strength < 0 || k.strength > 100) return velm::kErrInvalidData;
    (i < a ? result.stabilizeCalcs : result.breathingCalcs).push_back(k);
  }
  // Must come before the checks below, which read frame counts that are not set here directly. The
  // stored aspect ratio is assigned afterwards, so it is the one that stays.
  result.clip.summarize();
  result.clip.aspect = aspect;
  result.stabilizeAnalysed = (analysed & 1) != 0;
  result.breathingAnalysed = (analysed & 2) != 0;
  // An analysis needs at least one frame with its kind of value, and calculations need their
  // analysis.
  if ((result.stabilizeAnalysed && result.clip.motionFrames == 0) ||
      (result.breathingAnalysed && result.clip.lensFrames == 0) || (a && !result.stabilizeAnalysed) ||
      (b && !result.breathingAnalysed)) {
    return velm::kErrInvalidData;
  }
  // Reached only when every check has passed; on an error the caller's object is unchanged.
  saved = std::move(result);
  return velm::kOk;
}

}  // namespace velm_engine
