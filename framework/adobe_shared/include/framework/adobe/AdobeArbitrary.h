// Hidden string values kept in arbitrary-data parameters, and the host's requests on them.
#pragma once

#include <cstdint>

#include "vop/host/FxEffect.h"

namespace zenoth::framework::adobe {

// Reference constant of every hidden string parameter.
inline constexpr std::uint64_t kSecretStringRefcon = 0xDEADBEEFDEADBEEFull;
// A value: 32-bit length, then that many bytes, in a block of this size.
inline constexpr std::uint32_t kSecretStringBlockSize = 4096;
inline constexpr std::uint32_t kSecretStringMaxLength = kSecretStringBlockSize - 4;
// The longest text a value takes: its zero and the length word fill the block.
inline constexpr std::uint32_t kSecretStringMaxText = kSecretStringBlockSize - 5;

FxErr CreateDefaultStringArb(const FxInData* in_data, FxOutData* out_data, FxHandle* result);
FxErr StringArbCopy(const FxInData* in_data, FxOutData* out_data, FxHandle source, FxHandle destination);
// Command 22.
FxErr HandleArbitrary(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output,
                      FxArbitraryExtra* request);

}  // namespace zenoth::framework::adobe
