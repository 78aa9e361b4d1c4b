// 32-bit result codes: negative (high bit set) is a failure, 0 and positive values succeed.
#pragma once

#include <cstdint>

using KvResult = std::int32_t;

// Takes the code unsigned because a literal such as 0x80000002 does not fit a signed 32-bit
// integer. The cast keeps the bit pattern, so that one becomes -2147483646, which KvFailed reports
// as a failure.
inline constexpr KvResult KvCode(std::uint32_t v) { return static_cast<KvResult>(v); }

inline constexpr KvResult KV_OK = 0;
// Passes KvSucceeded just as KV_OK does, so a caller that needs the difference has to compare with
// this value itself.
inline constexpr KvResult KV_S_FALSE = 1;  // success with a caller-defined meaning (e.g. already done)
// A new failure code needs the high bit too: 0x00000002 would stay 2 and count as success.
inline constexpr KvResult KV_E_OUTOFMEMORY = KvCode(0x80000002);
inline constexpr KvResult KV_E_INVALIDARG = KvCode(0x80000003);
inline constexpr KvResult KV_E_FAIL = KvCode(0x80000008);
inline constexpr KvResult KV_E_UNEXPECTED = KvCode(0x8000FFFF);
inline constexpr KvResult KV_E_BUSY = KvCode(0x8004E002);  // already done, busy, or try again
inline constexpr KvResult KV_E_BUFFER_TOO_SMALL = KvCode(0x8004E007);
inline constexpr KvResult KV_E_NOT_INITIALIZED = KvCode(0x8004E009);
inline constexpr KvResult KV_E_NOT_SUPPORTED = KvCode(0x8004E00A);
inline constexpr KvResult KV_E_THREAD_START = KvCode(0x8004E00F);
inline constexpr KvResult KV_E_WATCH_SETUP = KvCode(0x8004E011);
inline constexpr KvResult KV_E_CANT_CREATE = KvCode(0x8004E014);
inline constexpr KvResult KV_E_CANT_OPEN = KvCode(0x8004E015);
inline constexpr KvResult KV_E_NOT_FOUND = KvCode(0x8004E016);
inline constexpr KvResult KV_E_SET_TIME = KvCode(0x8004E018);
inline constexpr KvResult KV_E_FILE_TOO_LARGE = KvCode(0x8004E01A);
inline constexpr KvResult KV_E_READ_ONLY = KvCode(0x8004E01B);
inline constexpr KvResult KV_E_IN_USE = KvCode(0x8004E01C);
inline constexpr KvResult KV_E_NO_SPACE = KvCode(0x8004E01D);
inline constexpr KvResult KV_E_EXISTS = KvCode(0x8004E023);
inline constexpr KvResult KV_E_NAME_TOO_LONG = KvCode(0x8004E024);
inline constexpr KvResult KV_E_INVALID_SYSARG = KvCode(0x8004E029);
inline constexpr KvResult KV_E_REMOTE_GONE = KvCode(0x8004E195);

// Looks at the sign alone, so a code without a constant here is still classed. Testing a result as
// a bool misleads: KV_OK is 0 and reads as false.
inline constexpr bool KvFailed(KvResult r) { return r < 0; }
inline constexpr bool KvSucceeded(KvResult r) { return r >= 0; }
