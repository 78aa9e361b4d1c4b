// The library's own character-type locale object, made once and freed when the image unloads.
#pragma once

#include <locale.h>

// "C.UTF-8" for the character type, "C" for everything else; (locale_t)0 when the C library
// lacks it, and once the image is unloading (callers then use the process-wide locale).
locale_t kvUtf8CtypeLocale() noexcept;

// Makes kvUtf8CtypeLocale() the calling thread's locale for the scope; the process-wide locale
// is never touched, so this is safe on every thread.
class KvUtf8CtypeScope {
 public:
  KvUtf8CtypeScope() noexcept {
    const locale_t utf8 = kvUtf8CtypeLocale();
    if (utf8 != static_cast<locale_t>(0)) previous_ = uselocale(utf8);
  }
  ~KvUtf8CtypeScope() {
    if (previous_ != static_cast<locale_t>(0)) uselocale(previous_);
  }
  KvUtf8CtypeScope(const KvUtf8CtypeScope&) = delete;
  KvUtf8CtypeScope& operator=(const KvUtf8CtypeScope&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(0);
};
