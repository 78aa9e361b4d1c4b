/*
 * Turns literal lists of code and text into the fixed tables and answers exact-key searches in
 * them. The constructor passes its lists through table(), which throws on a repeated code, so a
 * bad list shows up at the first call of shared() and not as a silently missing text. After
 * construction the model is const, so readers need no lock. lookup() hands out a pointer into the
 * table it was given, which therefore has to outlive the result.
 */
#include "notifier/DialogModel.h"

#include <initializer_list>
#include <stdexcept>
#include <utility>

#include "kv/KvCommon.h"

namespace notifier {

namespace {

// A table from its (code, text) pairs; a code may stand only once.
TextTable table(std::initializer_list<std::pair<const char*, const char*>> rows) {
  TextTable out;
  for (const auto& [code, text] : rows) {
    // emplace keeps the first row and reports false for a second one with the same code; without
    // this test the later text would vanish unnoticed.
    if (!out.emplace(code, text).second) throw std::logic_error(std::string("duplicate code in a text table: ") + code);
  }
  return out;
}

}  // namespace

// The version tables need their "en" row: composeVersionDialog falls back to it with at(), which
// throws when it is absent. Texts are kept byte for byte, including the space at the end of the
// German update sentence.
DialogModel::DialogModel()
    : _versionTitleDict(table({{"en", "Information"},
                               {"ja", "情報"},
                               {"fr", "Informations"},
                               {"de", "Informationen"},
                               {"zh-hans", "信息"}})),
      _infoTitleDict(table({{"en", "Information"},
                            {"ja", "お知らせ"},
                            {"fr", "Informations"},
                            {"de", "Informationen"},
                            {"zh-hans", "信息"}})),
      _versionInfoTextDict(table({{"en", "Vireon Omnel Plugin is Updated."},
                                  {"ja", "Vireon Omnel が更新されました。"},
                                  {"fr", "Vireon Omnel Plugin est mis à jour."},
                                  {"de", "Vireon Omnel Plugin wird aktualisiert. "},
                                  {"zh", "Vireon Omnel Plugin 已更新。"}})),
      _versionInfoTextLastDict(table({{"en", "has been released."},
                                      {"ja", "がリリースされました。"},
                                      {"fr", "a été publié."},
                                      {"de", "wurde veröffentlicht."},
                                      {"zh", "已发布。"}})),
      _mustUpdateTextDict(
          table({{"en", "You need to update to keep using Vireon Omnel Plugin."},
                 {"ja", "Vireon Omnel Plugin の使用を継続するには更新が必要です。"},
                 {"fr", "Vous devez mettre à jour pour continuer avec le plug-in Vireon Omnel Plugin."},
                 {"de", "Sie müssen ein Update durchführen, um das Vireon Omnel-Plugin weiterhin verwenden zu können."},
                 {"zh", "您需要更新才能继续使用 Vireon Omnel Plugin 插件。"}})),
      _downloadButtonTextDict(table({{"en", "Download"},
                                     {"ja", "ダウンロード"},
                                     {"fr", "Télécharger"},
                                     {"de", "Herunterladen"},
                                     {"zh", "下载"}})),
      _versionOkButtonTextDict(table({{"en", "OK"}, {"ja", "OK"}, {"fr", "OK"}, {"de", "OK"}, {"zh", "OK"}})),
      _infoCloseButtonTextDict(
          table({{"en", "Close"}, {"ja", "閉じる"}, {"fr", "Fermer"}, {"de", "Schließen"}, {"zh-hans", "关闭"}})),
      _detailsButtonTextDict(
          table({{"en", "Details"}, {"ja", "詳細"}, {"fr", "Détails"}, {"de", "Details"}, {"zh-hans", "详细信息"}})) {}

const DialogModel& DialogModel::shared() {
  static const DialogModel model;  // built once, thread-safe
  return model;
}

// Callers test the pointer, not the text: a row with an empty text would still be found.
const std::string* lookup(const TextTable& table, const std::string& code) {
  const auto found = table.find(code);
  return found == table.end() ? nullptr : &found->second;
}

}  // namespace notifier
