// Fuzz target of the importer's text fields: length-value texts, LTC change values, formatFps
// texts and date-time texts. The first byte chooses the reader; the rest is the field. Readers
// must either answer or throw their documented errors; a field written by MakeLV must read back.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "arvo/importer/DateTime.h"
#include "arvo/importer/FrameRate.h"
#include "arvo/importer/LtcValue.h"
#include "arvo/importer/NRTTextLVParser.h"
#include "arvo/importer/TextNormalize.h"
#include "kv/KvString.h"

using KORVANEUtils::NRT::NRTTextLVParser;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (selector % 5) {
    case 0: NRTTextLVParser::GetValue(text, (selector & 0x80) != 0); break;
    case 1: {
      bool unicode = false;
      const std::string field = NRTTextLVParser::MakeLV(text, unicode);
      const std::string back = NRTTextLVParser::GetValue(field, unicode);
      // An ASCII text comes back as it was; a Unicode one as its NFC form.
      const std::string want = unicode ? arvo::string::normalize(text) : text;
      if (back != want) __builtin_trap();
      break;
    }
    case 2: {
      std::int64_t ticks = 0;
      bool dropFrame = false;
      try {
        arvo::util::ltcValueToTicks(static_cast<std::uint8_t>(selector >> 3), 2, text, ticks, dropFrame);
      } catch (const std::exception&) {}
      arvo::util::frameRateFromLtcChange(selector, (selector & 0x80) != 0, text);
      break;
    }
    case 3:
      try {
        arvo::util::getEditRate(text);
        arvo::util::getLtcChangeValue(static_cast<std::int64_t>(size) - 100, text, selector & 8);
      } catch (const std::exception&) {}
      break;
    default: {
      const std::wstring wide = utf8ToWstring(text);
      std::wstring sign;
      arvo::util::get_timezone_from_utc_string(wide, sign);
      arvo::util::get_comparable_date_time_utc_from_string(wide);
      break;
    }
  }
  return 0;
}
