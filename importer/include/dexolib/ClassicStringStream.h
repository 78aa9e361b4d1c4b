// String streams fixed to the classic ("C") locale: numbers are written and read with a point
// and without grouping, whatever the process's global locale is.
#pragma once

#include <locale>
#include <sstream>
#include <string>

namespace dexolib {

class ostringstream_classic : public std::ostringstream {
 public:
  ostringstream_classic() : std::ostringstream(std::ios_base::out) {
    imbue(std::locale::classic());
    rdbuf()->pubimbue(std::locale::classic());
  }
};

class istringstream_classic : public std::istringstream {
 public:
  explicit istringstream_classic(const std::string& text) : std::istringstream(text, std::ios_base::in) {
    imbue(std::locale::classic());
    rdbuf()->pubimbue(std::locale::classic());
  }
};

}  // namespace dexolib
