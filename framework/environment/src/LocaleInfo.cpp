// The global locale's language and country through Boost.Locale, in a file of their own: a
// program that does not call them (the plug-ins) neither links nor loads Boost.Locale and ICU.
#include <boost/locale/info.hpp>
#include <locale>

#include "zenoth/module/Language.h"

namespace zenoth::module {

std::string language() { return std::use_facet<boost::locale::info>(std::locale()).language(); }

std::string country() { return std::use_facet<boost::locale::info>(std::locale()).country(); }

std::string locale() { return language() + "_" + country(); }

}  // namespace zenoth::module
