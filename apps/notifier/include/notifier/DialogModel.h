// The notifier's text tables: every text its two dialogs take from a language table, in five
// languages, fixed in the program. The version dialog's tables are keyed "en", "ja", "fr", "de"
// and "zh"; the title tables and the news dialog's button tables use "zh-hans" for Chinese. Keys
// match exactly: no letter-case folding, no region fallback.
#pragma once

#include <map>
#include <string>

namespace notifier {

using TextTable = std::map<std::string, std::string>;

class DialogModel {
 public:
  // The one model of the process, built on first use (also when two threads reach it at once).
  static const DialogModel& shared();

  const TextTable& VersionTitleDict() const { return _versionTitleDict; }
  const TextTable& InfoTitleDict() const { return _infoTitleDict; }
  const TextTable& VersionInfoTextDict() const { return _versionInfoTextDict; }
  const TextTable& VersionInfoTextLastDict() const { return _versionInfoTextLastDict; }
  const TextTable& MustUpdateTextLastDict() const { return _mustUpdateTextDict; }
  const TextTable& DownloadButtonTextDict() const { return _downloadButtonTextDict; }
  const TextTable& VersionOkButtonTextDict() const { return _versionOkButtonTextDict; }
  const TextTable& InfoCloseButtonTextDict() const { return _infoCloseButtonTextDict; }
  const TextTable& DetailsButtonTextDict() const { return _detailsButtonTextDict; }

 private:
  DialogModel();

  TextTable _versionTitleDict;
  TextTable _infoTitleDict;
  TextTable _versionInfoTextDict;
  TextTable _versionInfoTextLastDict;
  TextTable _mustUpdateTextDict;
  TextTable _downloadButtonTextDict;
  TextTable _versionOkButtonTextDict;
  TextTable _infoCloseButtonTextDict;
  TextTable _detailsButtonTextDict;
};

// The text for the code, or null when the table lacks it.
const std::string* lookup(const TextTable& table, const std::string& code);

}  // namespace notifier
