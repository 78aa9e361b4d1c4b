// The VopExternalTool program's menus and quitting: the main menu's ten titles in every interface
// language, the layout's titles for a language without them, the Edit menu's Copy and Paste, the
// status-bar menu's left and right clicks with the launch entries of installed applications, and
// the save of the local data store when the application is asked to quit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ScriptedProgram.h"
#include "TestSupport.h"
#include "kv/KvProcess.h"

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// The ten titles (About, Hide, Hide others, Show all, Quit, Edit menu, Copy, Paste, Help menu,
// Licence information) of each language, as the product description gives them.
// clang-format off
const std::map<std::string, std::array<std::string, 10>> kExpectedTitles = {
    {"en", {"About Vireon Omnel Plugin", "Hide Vireon Omnel Plugin", "Hide Others", "Show All", "Exit Vireon Omnel Plugin", "Edit", "Copy", "Paste", "Help", "Licensing Info"}},
    {"de", {"Info zu Vireon Omnel Plugin", "Vireon Omnel Plugin verbergen", "Andere ausblenden", "Alle einblenden", "Vireon Omnel Plugin beenden", "Bearbeiten", "Kopieren", "Einfügen", "Hilfe", "Lizenzinformationen"}},
    {"es", {"Acerca de Vireon Omnel Plugin", "Ocultar Vireon Omnel Plugin", "Ocultar otros", "Mostrar todo", "Salir de Vireon Omnel Plugin", "Edición", "Copiar", "Pegar", "Ayuda", "Información de licencia"}},
    {"fr", {"À propos de Vireon Omnel Plugin", "Masquer Vireon Omnel Plugin", "Masquer les autres", "Afficher tout", "Quitter Vireon Omnel Plugin", "Édition", "Copier", "Coller", "Aide", "Informations sur la licence"}},
    {"it", {"Informazioni su Vireon Omnel Plugin", "Nascondi Vireon Omnel Plugin", "Nascondi Altre", "Mostra Tutte", "Chiudi Vireon Omnel Plugin", "Modifica", "Copia", "Incolla", "Guida", "Informazioni sulla licenza"}},
    {"ja", {"Vireon Omnel Plugin について", "Vireon Omnel Plugin を隠す", "ほかを隠す", "すべてを表示", "Vireon Omnel Plugin を終了", "編集", "コピー", "貼り付け", "ヘルプ", "ライセンス情報"}},
    {"ko", {"Vireon Omnel Plugin 정보", "Vireon Omnel Plugin 숨기기", "기타 숨기기", "모두 표시", "Vireon Omnel Plugin 종료", "편집", "복사", "붙여넣기", "도움말", "라이센스 정보"}},
    {"nl", {"Over Vireon Omnel Plugin", "Vireon Omnel Plugin verbergen", "Verberg andere", "Toon alles", "Vireon Omnel Plugin afsluiten", "Bewerken", "Kopiëren", "Plakken", "Help", "Licentiegegevens"}},
    {"pl", {"Vireon Omnel Plugin - informacje", "Ukryj Vireon Omnel Plugin", "Ukryj inne", "Pokaż wszystkie", "Zakończ Vireon Omnel Plugin", "Edycja", "Kopiuj", "Wklej", "Pomoc", "Informacje o licencjonowaniu"}},
    {"pt-BR", {"Sobre o Vireon Omnel Plugin", "Ocultar o Vireon Omnel Plugin", "Ocultar Outros", "Mostrar Tudo", "Sair do Vireon Omnel Plugin", "Editar", "Copiar", "Colar", "Ajuda", "Info sobre Licenças"}},
    {"ru", {"Сведения о Vireon Omnel Plugin", "Скрыть Vireon Omnel Plugin", "Скрыть другие", "Показать все", "Выйти из Vireon Omnel Plugin", "Изменить", "Копировать", "Вставить", "Справка", "Лицензирование"}},
    {"sv", {"Om Vireon Omnel Plugin", "Dölj Vireon Omnel Plugin", "Göm övriga", "Visa alla", "Avsluta Vireon Omnel Plugin", "Redigera", "Kopiera", "Klistra in", "Hjälp", "Licensinformation"}},
    {"zh-Hans", {"关于 Vireon Omnel Plugin", "隐藏 Vireon Omnel Plugin", "隐藏其他", "全部显示", "退出 Vireon Omnel Plugin", "编辑", "复制", "粘贴", "帮助", "许可证信息"}},
    {"zh-Hant", {"關於 Vireon Omnel Plugin", "隱藏 Vireon Omnel Plugin", "隱藏其他", "全部顯示", "結束 Vireon Omnel Plugin", "編輯", "複製", "貼上", "說明", "授權資訊"}},
};
// clang-format on

// The record names of the ten titled items (the Edit and Help menus by their own names).
const std::array<std::string, 10> kTitled = {"menu1_1",  "menu1_2", "menu1_3", "menu1_4",  "menu1_5",
                                             "EditMenu", "menu2_2", "menu2_3", "HelpMenu", "menu3_1"};
const std::array<std::string, 10> kLayoutTitles = {"About VopExternalTool",
                                                   "Hide VopExternalTool",
                                                   "Hide Others",
                                                   "Show All",
                                                   "Quit VopExternalTool",
                                                   "Edit",
                                                   "Copy",
                                                   "Paste",
                                                   "Help",
                                                   "VopExternalTool Help"};
const Texts kEditItems = {"Undo",          "Redo",
                          "Cut",           "Copy",
                          "Paste",         "Paste and Match Style",
                          "Delete",        "Select All",
                          "Find",          "Spelling and Grammar",
                          "Substitutions", "Transformations",
                          "Speech"};

Texts bundleIds() {
  Texts ids;
  std::istringstream list(VOP_LAUNCH_ENTRY_BUNDLE_IDS);
  for (std::string id; std::getline(list, id, ':');) ids.push_back(id);
  return ids;
}

class SigninMenu : public ::testing::Test, protected ScriptedProgram {
 protected:
  KvProcess::RunResult run(const Texts& arguments, const std::string& answers,
                           const std::string& executable = VOP_SIGNIN_EXECUTABLE) {
    fs::remove(record);
    return runScripted(executable, arguments, answers, 60000);
  }
  Texts records() const { return kvtest::lines(kvtest::readFile(record)); }
  // The last title each record name got.
  std::map<std::string, std::string> titles() const {
    std::map<std::string, std::string> last;
    for (const std::string& r : records()) {
      if (r.rfind("menu ", 0) != 0) continue;
      const std::size_t space = r.find(' ', 5);
      if (space == std::string::npos || r.compare(space, 7, " title ") != 0) continue;
      last[r.substr(5, space - 5)] = r.substr(space + 7);
    }
    return last;
  }
  std::array<std::string, 10> tenTitles() const {
    const auto last = titles();
    std::array<std::string, 10> out;
    for (std::size_t i = 0; i < kTitled.size(); ++i) {
      if (const auto found = last.find(kTitled[i]); found != last.end()) out[i] = found->second;
    }
    return out;
  }
  // The store's error or the quit question was shown. The sign-in page's own load may fail
  // first on a loaded machine (its host is not reachable here): that alert is not the store's.
  bool storeAlertShown() const {
    const std::string all = kvtest::readFile(record);
    return all.find("alert show Could not save") != std::string::npos ||
           all.find("The store could not be written") != std::string::npos;
  }
  std::size_t count(const std::string& text) const {
    const Texts all = records();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), text));
  }

  const fs::path store =
      scratch.path() / "home" / "Library" / "Application Support" / "com.arvo.VopExternalTool" / "Model.storedata";
  kvtest::ScopedEnv dataHome{"XDG_DATA_HOME", (scratch.path() / "data").string()};
  kvtest::ScopedEnv dataDirs{"XDG_DATA_DIRS", (scratch.path() / "nothing").string()};
  kvtest::ScopedEnv storeHooks{"VOP_TEST_OBJECT_STORE", std::nullopt};
  kvtest::ScopedEnv newsList{"VOP_TEST_NEWS_LIST", std::nullopt};
};

TEST_F(SigninMenu, EveryLanguageTitlesTheTenItemsAndTheEditMenuKeepsOnlyCopyAndPaste) {
  ASSERT_EQ(kExpectedTitles.size(), 14u);
  for (const auto& [code, expected] : kExpectedTitles) {
    const KvProcess::RunResult result = run({"--lang", code}, "window quit\n");
    EXPECT_EQ(result.exitCode, 0) << code;
    EXPECT_EQ(result.output, "[LANG] setting localization LANG with: " + code + "\n");
    EXPECT_EQ(tenTitles(), expected) << code;
    for (const std::string& item : kEditItems) {
      const bool kept = item == "Copy" || item == "Paste";
      EXPECT_EQ(count("menu " + item + " hidden"), kept ? 0u : 1u) << code << " " << item;
    }
    EXPECT_EQ(count("menu menu2_2 hidden") + count("menu menu2_3 hidden"), 0u) << code;
  }
}

TEST_F(SigninMenu, ALanguageWithoutTitlesKeepsTheLayoutsTitles) {
  // "Base" is a localisation of the bundle; a copy of the bundle gains one more ("fi").
  const fs::path copy = scratch.path() / "VopExternalTool.app";
  fs::copy(VOP_SIGNIN_APP, copy, fs::copy_options::recursive);
  fs::create_directories(copy / "Contents" / "Resources" / "fi.lproj");
  const std::pair<std::string, std::string> cases[] = {
      {"Base", VOP_SIGNIN_EXECUTABLE}, {"fi", (copy / "Contents" / "MacOS" / "VopExternalTool").string()}};
  for (const auto& [code, executable] : cases) {
    const KvProcess::RunResult result = run({"--lang", code}, "window quit\n", executable);
    EXPECT_EQ(result.exitCode, 0) << code;
    EXPECT_EQ(result.output,
              "[LANG] setting localization LANG with: " + code + "\n[setupMenuLang] Not Supported Lang " + code + "\n");
    EXPECT_EQ(tenTitles(), kLayoutTitles) << code;
    EXPECT_EQ(count("menu Undo hidden"), 1u) << code;
  }
}

TEST_F(SigninMenu, LeftAndRightClicksOnTheStatusMenu) {
  const Texts ids = bundleIds();
  ASSERT_EQ(ids.size(), 3u);
  // Only the first launch entry's application is installed.
  fs::create_directories(scratch.path() / "data" / "applications");
  std::ofstream(scratch.path() / "data" / "applications" / (ids[0] + ".desktop")) << "[Desktop Entry]\n";
  const Texts statusItems = {"launchEntry1",        "launchEntry2",  "launchEntry3", "statusSettings",
                             "statusPrivacyPolicy", "statusLicense", "statusExit"};
  const Texts entryStates = {"menu launchEntry1 enabled", "menu launchEntry2 disabled", "menu launchEntry3 disabled"};
  auto after = [&](const std::string& marker) {
    const Texts all = records();
    const auto at = std::find(all.begin(), all.end(), marker);
    EXPECT_NE(at, all.end()) << marker;
    return at == all.end() ? Texts{} : Texts(at + 1, all.end());
  };
  auto has = [](const Texts& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };

  // With the main window on screen: a left click hides the items, brings the window back and
  // updates the launch entries; a right click shows the items and updates the entries again.
  const std::string clicks =
      "menu open StatusMenu none\nmenu open StatusMenu left\nmenu open StatusMenu right\n"
      "menu click statusExit\n";
  KvProcess::RunResult result = run({"--lang", "en"}, "window wait 60\n" + clicks);
  EXPECT_EQ(result.exitCode, 0);
  {
    Texts none = after("menu StatusMenu open none");
    none.erase(std::remove_if(none.begin(), none.end(), [](const std::string& r) { return r.rfind("menu ", 0) != 0; }),
               none.end());
    ASSERT_FALSE(none.empty());
    EXPECT_EQ(none.front(), "menu StatusMenu open left") << "no current event: nothing changes";
    const Texts left = after("menu StatusMenu open left");
    for (std::size_t i = 0; i < statusItems.size(); ++i) EXPECT_EQ(left[i], "menu " + statusItems[i] + " hidden");
    EXPECT_TRUE(has(left, "window MainWindowController show") || has(left, "application activate ignoring-other-apps"));
    const auto right = std::find(left.begin(), left.end(), "menu StatusMenu open right");
    const Texts leftOnly(left.begin(), right);
    for (const std::string& state : entryStates) EXPECT_TRUE(has(leftOnly, state)) << state;
    const Texts rightOnly = after("menu StatusMenu open right");
    for (std::size_t i = 0; i < statusItems.size(); ++i) EXPECT_EQ(rightOnly[i], "menu " + statusItems[i] + " shown");
    for (const std::string& state : entryStates) EXPECT_TRUE(has(rightOnly, state)) << state;
    EXPECT_EQ(records().back(), "application terminate");
  }

  // A start as a login item has no window: a left click only hides the items.
  result = run({"--lang", "en", "--launched-as-login-item"}, clicks);
  EXPECT_EQ(result.exitCode, 0);
  const Texts left = after("menu StatusMenu open left");
  const auto right = std::find(left.begin(), left.end(), "menu StatusMenu open right");
  EXPECT_EQ(Texts(left.begin(), right),
            (Texts{"menu launchEntry1 hidden", "menu launchEntry2 hidden", "menu launchEntry3 hidden",
                   "menu statusSettings hidden", "menu statusPrivacyPolicy hidden", "menu statusLicense hidden",
                   "menu statusExit hidden"}));
  const Texts rightOnly = after("menu StatusMenu open right");
  for (const std::string& state : entryStates) EXPECT_TRUE(has(rightOnly, state)) << state;
  EXPECT_EQ(count("window MainWindowController show"), 0u);
}

TEST_F(SigninMenu, LicenceItemsOpenTheLicenceText) {
  // The Help menu's item and the status menu's item open the bundle's "License.txt".
  const KvProcess::RunResult result =
      run({"--lang", "en"}, "window wait 60\nmenu click menu3_1\nmenu click statusLicense\nmenu click statusExit\n");
  EXPECT_EQ(result.exitCode, 0);
  std::size_t opened = 0;
  for (const std::string& record : records()) {
    if (record.rfind("workspace file ", 0) == 0) {
      ++opened;
      EXPECT_NE(record.find("/License.txt"), std::string::npos) << record;
    }
  }
  EXPECT_EQ(opened, 2u);
}

// A news list written as plistlib would, made pending in the store by the test hook.
void writeNewsList(const fs::path& path) {
  std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array>\n\t<dict>\n"
                         "\t\t<key>id</key>\n\t\t<string>n1</string>\n\t\t<key>readed</key>\n\t\t<false/>\n"
                         "\t\t<key>title</key>\n\t\t<string>Hello</string>\n\t</dict>\n</array>\n</plist>\n";
}

TEST_F(SigninMenu, QuittingSavesTheStoreAndAsksWhenTheSaveFails) {
  // No changes: the application ends at once, no alert, nothing written.
  KvProcess::RunResult result = run({"--lang", "en"}, "window quit\n");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(count("application terminate"), 1u);
  EXPECT_FALSE(storeAlertShown());
  EXPECT_FALSE(fs::exists(store));

  const fs::path news = scratch.path() / "news.plist";
  writeNewsList(news);
  kvtest::ScopedEnv pending("VOP_TEST_NEWS_LIST", news.string());
  {
    // The save fails: the error is presented, then "Cancel" keeps the application running with the
    // changes pending (the second quit asks again); "Quit anyway" ends it.
    kvtest::ScopedEnv failing("VOP_TEST_OBJECT_STORE", std::string("save-fails"));
    result =
        run({"--lang", "en"}, "window quit\nalert OK\nalert Cancel\nwindow quit\nalert OK\nalert \"Quit anyway\"\n");
    EXPECT_EQ(result.exitCode, 0);
    const std::string question =
        "alert show Could not save changes while quitting. Quit anyway?|Quitting now will lose any changes you have "
        "made "
        "since the last successful save|Quit anyway|Cancel";
    EXPECT_EQ(count(question), 2u);
    EXPECT_EQ(count("alert press Cancel"), 1u);
    EXPECT_EQ(count("alert press Quit anyway"), 1u);
    EXPECT_EQ(count("alert show |The store could not be written (test).|OK"), 2u);
    EXPECT_EQ(count("application terminate"), 1u);
    EXPECT_EQ(records().back(), "application terminate");
    EXPECT_FALSE(fs::exists(store));

    // The question is in the system's language, not the interface language.
    kvtest::ScopedEnv german("LANGUAGE", std::string("de")), locale("LANG", std::string("de_DE.UTF-8"));
    result = run({"--lang", "fr"}, "window quit\nalert OK\nalert 0\n");
    EXPECT_EQ(
        count("alert show Die Änderungen konnten beim Beenden nicht gesichert werden. Trotzdem beenden?|Wenn "
              "Sie jetzt beenden, gehen alle Änderungen seit dem letzten erfolgreichen Sichern verloren.|Trotzdem "
              "beenden|Abbrechen"),
        1u);
    EXPECT_EQ(records().back(), "application terminate");
  }
  // A save that works ends the application at once with the news stored.
  result = run({"--lang", "en"}, "window quit\n");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_FALSE(storeAlertShown()) << kvtest::readFile(record);
  const std::string stored = kvtest::readFile(store);
  EXPECT_NE(stored.find("<string>n1</string>"), std::string::npos) << stored;
  EXPECT_NE(stored.find("<key>readed</key>"), std::string::npos) << stored;
}

// The File menu's Save item and its shortcut run the save action: the pending news is written
// while the application runs; the menu is titled in the interface language.
TEST_F(SigninMenu, TheFileMenusSaveItemAndItsShortcutSaveTheStore) {
  const fs::path news = scratch.path() / "news.plist";
  writeNewsList(news);
  kvtest::ScopedEnv pending("VOP_TEST_NEWS_LIST", news.string());
  for (const auto& [code, answer] : {std::pair<std::string, std::string>{"en", "menu key s"},
                                     std::pair<std::string, std::string>{"ja", "menu click menuSave"}}) {
    SCOPED_TRACE(code);
    fs::remove(store);
    const KvProcess::RunResult result =
        run({"--lang", code}, "window wait 60\n" + answer + "\nmenu click statusExit\n");
    EXPECT_EQ(result.exitCode, 0);
    const Texts all = records();
    const auto saved = std::find(all.begin(), all.end(), "menu menuSave click");
    ASSERT_NE(saved, all.end()) << kvtest::readFile(record);
    EXPECT_LT(saved - all.begin(), std::find(all.begin(), all.end(), "menu statusExit click") - all.begin());
    EXPECT_NE(kvtest::readFile(store).find("<string>n1</string>"), std::string::npos);
    EXPECT_FALSE(storeAlertShown());
    const auto last = titles();
    EXPECT_EQ(last.at("FileMenu"), code == "ja" ? "ファイル" : "File");
    EXPECT_EQ(last.at("menuSave"), code == "ja" ? "保存" : "Save");
  }
  // A key that no item takes is recorded as missing.
  run({"--lang", "en"}, "window wait 60\nmenu key q\nmenu click statusExit\n");
  EXPECT_EQ(count("menu key-q missing"), 1u);
}

}  // namespace
