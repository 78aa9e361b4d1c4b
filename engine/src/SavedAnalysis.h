// The engine's saved analysis (the bytes of save and load), little-endian:
//
//   offset  size  field
//   0       8     "VOPVELM1"
//   8       4     layout version, 1
//   12      4     frame count n (1 to kMaxFrames)
//   16      4     bit 0: stabilisation analysed, bit 1: lens breathing analysed
//   20      4     clip format
//   24      4     clip rotation (signed)
//   28      4     aspect ratio (float)
//   32      4     number a of stabilisation calculations (at most kMaxStoredCalculations)
//   36      4     number b of lens-breathing calculations (the same limit)
//   40      20n   per frame: flags (1 byte), 3 zero bytes, roll, x, y, image distance (floats)
//   ...     8a    stabilisation calculation settings: flag, strength
//   ...     8b    lens-breathing calculation settings: flag, strength
//   ...     4     FNV-1a (32-bit) of every byte before it
//
// Analyses and calculations are not stored: loading runs them again from the samples and settings,
// which gives the same corrections.
#pragma once

#include "Analysis.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velm_engine {

struct SavedAnalysis {
  ParsedClip clip;
  bool stabilizeAnalysed = false;
  bool breathingAnalysed = false;
  std::vector<CalcKey> stabilizeCalcs;
  std::vector<CalcKey> breathingCalcs;
};

std::vector<std::uint8_t> encodeSavedAnalysis(const SavedAnalysis& saved);

// Whether a saved analysis' clip is the parsed clip, as far as a saved analysis keeps a clip: the
// format, the rotation, the aspect ratio (as stored) and every frame's sample (its flags without
// the sensor bit, roll, x, y and image distance).
bool sameSamples(const ParsedClip& parsed, const ParsedClip& saved);

// kErrInvalidData for anything that does not follow the layout exactly.
velm::Result decodeSavedAnalysis(const std::uint8_t* bytes, std::size_t size, SavedAnalysis& saved);

}  // namespace velm_engine
