// The sign-in program's user defaults as a run after an accepted licence agreement leaves them,
// so that a scripted run goes straight to the sign-in page.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

// Writes <home>/Library/Preferences/com.arvo.VopExternalTool.plist with the agreement's two keys.
inline void recordAgreement(const std::filesystem::path& home, const std::string& country = "US",
                            const std::string& version = "1") {
  const std::filesystem::path folder = home / "Library" / "Preferences";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "com.arvo.VopExternalTool.plist", std::ios::trunc)
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n"
         "\t<key>DefaultsKey_eula_version</key>\n\t<string>"
      << version << "</string>\n\t<key>DefaultsKey_last_eula_country</key>\n\t<string>" << country
      << "</string>\n</dict>\n</plist>\n";
}
