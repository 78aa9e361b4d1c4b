// The notifier's text tables, transcribed from the product's text list.
#include <gtest/gtest.h>

#include <thread>

#include "notifier/DialogModel.h"

using notifier::DialogModel;
using notifier::TextTable;

namespace {

// Compares whole tables, so a missing row, an extra row or a changed character fails as surely as
// a wrong language code. A text changed in the model has to be changed here too.
TEST(DialogModel, EveryTableHoldsExactlyItsFiveTexts) {
  const DialogModel& m = DialogModel::shared();
  const std::pair<const TextTable&, TextTable> tables[] = {
      {m.VersionTitleDict(),
       {{"en", "Information"}, {"ja", "情報"}, {"fr", "Informations"}, {"de", "Informationen"}, {"zh-hans", "信息"}}},
      {m.InfoTitleDict(),
       {{"en", "Information"},
        {"ja", "お知らせ"},
        {"fr", "Informations"},
        {"de", "Informationen"},
        {"zh-hans", "信息"}}},
      {m.VersionInfoTextDict(),
       {{"en", "Vireon Omnel Plugin is Updated."},
        {"ja", "Vireon Omnel が更新されました。"},
        {"fr", "Vireon Omnel Plugin est mis \u00e0 jour."},
        {"de", "Vireon Omnel Plugin wird aktualisiert. "},
        {"zh", "Vireon Omnel Plugin 已更新。"}}},
      {m.VersionInfoTextLastDict(),
       {{"en", "has been released."},
        {"ja", "がリリースされました。"},
        {"fr", "a \u00e9t\u00e9 publi\u00e9."},
        {"de", "wurde ver\u00f6ffentlicht."},
        {"zh", "已发布。"}}},
      {m.MustUpdateTextLastDict(),
       {{"en", "You need to update to keep using Vireon Omnel Plugin."},
        {"ja", "Vireon Omnel Plugin の使用を継続するには更新が必要です。"},
        {"fr", "Vous devez mettre \u00e0 jour pour continuer avec le plug-in Vireon Omnel Plugin."},
        {"de",
         "Sie m\u00fcssen ein Update durchf\u00fchren, um das Vireon Omnel-Plugin weiterhin verwenden zu k\u00f6nnen."},
        {"zh", "您需要更新才能继续使用 Vireon Omnel Plugin 插件。"}}},
      {m.DownloadButtonTextDict(),
       {{"en", "Download"},
        {"ja", "ダウンロード"},
        {"fr", "T\u00e9l\u00e9charger"},
        {"de", "Herunterladen"},
        {"zh", "下载"}}},
      {m.VersionOkButtonTextDict(), {{"en", "OK"}, {"ja", "OK"}, {"fr", "OK"}, {"de", "OK"}, {"zh", "OK"}}},
      {m.InfoCloseButtonTextDict(),
       {{"en", "Close"}, {"ja", "閉じる"}, {"fr", "Fermer"}, {"de", "Schlie\u00dfen"}, {"zh-hans", "关闭"}}},
      {m.DetailsButtonTextDict(),
       {{"en", "Details"}, {"ja", "詳細"}, {"fr", "D\u00e9tails"}, {"de", "Details"}, {"zh-hans", "详细信息"}}},
  };
  // EXPECT_EQ does not stop the test, so one run reports every table that differs.
  for (const auto& [actual, expected] : tables) EXPECT_EQ(actual, expected);
}

TEST(DialogModel, CodesMatchExactlyWithoutFallbackAndTheModelIsBuiltOnce) {
  const DialogModel& m = DialogModel::shared();
  // The two Chinese keys are not interchangeable: the title table has "zh-hans" and the version
  // text table has "zh", and each lacks the other.
  EXPECT_EQ(notifier::lookup(m.InfoTitleDict(), "zh"), nullptr);
  EXPECT_EQ(notifier::lookup(m.VersionInfoTextDict(), "zh-hans"), nullptr);
  EXPECT_EQ(notifier::lookup(m.DetailsButtonTextDict(), "zh-Hans"), nullptr);
  EXPECT_EQ(notifier::lookup(m.DownloadButtonTextDict(), "EN"), nullptr);
  EXPECT_EQ(notifier::lookup(m.DownloadButtonTextDict(), "en-US"), nullptr);
  // The Japanese update sentence leaves out the word "Plugin", unlike the other four languages.
  EXPECT_EQ(notifier::lookup(m.VersionInfoTextDict(), "ja")->find("Plugin"), std::string::npos);
  const DialogModel* seen[2] = {};
  // Each thread writes its own slot, so the two need no lock; the joins must come before the slots
  // are read.
  std::thread a([&] { seen[0] = &DialogModel::shared(); }), b([&] { seen[1] = &DialogModel::shared(); });
  a.join();
  b.join();
  // Addresses are compared, not contents, since a second model would hold equal texts.
  EXPECT_EQ(seen[0], &m);
  EXPECT_EQ(seen[1], &m);
}

}  // namespace
