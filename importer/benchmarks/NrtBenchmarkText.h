// KlvPacket rows for the benchmarks: one spot mark every third frame, named "Shot 00000" and on.
#pragma once

#include <cstdio>
#include <string>

inline std::string benchmarkKlvPackets(int rows, const char* indent) {
  std::string out;
  for (int i = 0; i < rows; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "Shot %05d", i);
    std::string lv = "0A";
    for (const char* c = name; *c; ++c) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(*c));
      lv += hex;
    }
    out += std::string(indent) + "<KlvPacket key=\"060E2B34010101050301020A02000000\" frameCount=\"" +
           std::to_string(i * 3) + "\" lengthValue=\"" + lv + "\" status=\"spot\"/>\n";
  }
  return out;
}
