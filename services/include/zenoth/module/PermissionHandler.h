// Whether the user agreed to usage analytics: one word in the consent file "mixpanelActive" of the
// plug-ins' data folder ("1" agreed, "0" refused, anything else undecided). Read once when the
// analytics handler is made; decisions made through changePermission update the cached answer.
#pragma once

#include <mutex>
#include <string>

namespace zenoth::module {

// A file of the analytics data folder "<Application Support>/Arvo/nle_plugin/" (the folder is made
// when missing); empty without a home folder.
std::wstring analyticsDataFilePath(const std::wstring& fileName);

class PermissionHandler {
 public:
  PermissionHandler();

  // "<Application Support>/Arvo/nle_plugin/mixpanelActive" (the folder is made when missing).
  static std::wstring getCheckFilePath();
  // The file's word is "1".
  bool checkPermission() const;
  // The file's word is "1" or "0".
  bool checkBasicPermission() const;
  bool hasPermission() const;
  bool hasBasicPermission() const;
  // Writes "1" or "0" (no line break); false when the file cannot be written.
  static bool write(bool decision);
  bool changePermission(bool decision);
  bool permit() { return changePermission(true); }
  bool refuse() { return changePermission(false); }
  // The file's word when it is "0", "1" or "2", else "2".
  static std::string GetPermissionMutex();

 private:
  // The first white-space-delimited word of the file when it is one character long, else empty.
  static std::string readWord();

  mutable std::mutex m_mutex;
  bool m_permission = false;
  bool m_basicPermission = false;
};

}  // namespace zenoth::module
