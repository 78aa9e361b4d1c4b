/*
 * Holds the translated menu titles and builds the main menu bar and the status menu. The menus are
 * created with fixed English titles and named items, while the lookups return the translated rows
 * for a language, so the text can be replaced by item name later. Launch entries are made
 * separately, with titles localized at that moment, and are passed in to become the first items of
 * the status menu.
 */
#include "signin/MenuTitles.h"

#include <algorithm>

#include "signin/Alerts.h"
#include "vop/platform/Menu.h"

namespace signin {

namespace {

// Titles are matched by position, so each row must keep the same order: about, hide, hide others,
// show all, exit, edit, copy, paste, help, licensing. Swapping two would compile and show the
// wrong text.
struct LanguageTitles {
  const char* language;
  MenuTitleRow titles;
};

// clang-format off
const LanguageTitles kTitles[] = {
    {"en", {"About Vireon Omnel Plugin", "Hide Vireon Omnel Plugin", "Hide Others", "Show All", "Exit Vireon Omnel Plugin",
            "Edit", "Copy", "Paste", "Help", "Licensing Info"}},
    {"de", {"Info zu Vireon Omnel Plugin", "Vireon Omnel Plugin verbergen", "Andere ausblenden", "Alle einblenden", "Vireon Omnel Plugin beenden",
            "Bearbeiten", "Kopieren", "Einfügen", "Hilfe", "Lizenzinformationen"}},
    {"es", {"Acerca de Vireon Omnel Plugin", "Ocultar Vireon Omnel Plugin", "Ocultar otros", "Mostrar todo", "Salir de Vireon Omnel Plugin",
            "Edición", "Copiar", "Pegar", "Ayuda", "Información de licencia"}},
    {"fr", {"À propos de Vireon Omnel Plugin", "Masquer Vireon Omnel Plugin", "Masquer les autres", "Afficher tout", "Quitter Vireon Omnel Plugin",
            "Édition", "Copier", "Coller", "Aide", "Informations sur la licence"}},
    {"it", {"Informazioni su Vireon Omnel Plugin", "Nascondi Vireon Omnel Plugin", "Nascondi Altre", "Mostra Tutte", "Chiudi Vireon Omnel Plugin",
            "Modifica", "Copia", "Incolla", "Guida", "Informazioni sulla licenza"}},
    {"ja", {"Vireon Omnel Plugin について", "Vireon Omnel Plugin を隠す", "ほかを隠す", "すべてを表示", "Vireon Omnel Plugin を終了",
            "編集", "コピー", "貼り付け", "ヘルプ", "ライセンス情報"}},
    {"ko", {"Vireon Omnel Plugin 정보", "Vireon Omnel Plugin 숨기기", "기타 숨기기", "모두 표시", "Vireon Omnel Plugin 종료",
            "편집", "복사", "붙여넣기", "도움말", "라이센스 정보"}},
    {"nl", {"Over Vireon Omnel Plugin", "Vireon Omnel Plugin verbergen", "Verberg andere", "Toon alles", "Vireon Omnel Plugin afsluiten",
            "Bewerken", "Kopiëren", "Plakken", "Help", "Licentiegegevens"}},
    {"pl", {"Vireon Omnel Plugin - informacje", "Ukryj Vireon Omnel Plugin", "Ukryj inne", "Pokaż wszystkie", "Zakończ Vireon Omnel Plugin",
            "Edycja", "Kopiuj", "Wklej", "Pomoc", "Informacje o licencjonowaniu"}},
    {"pt-BR", {"Sobre o Vireon Omnel Plugin", "Ocultar o Vireon Omnel Plugin", "Ocultar Outros", "Mostrar Tudo", "Sair do Vireon Omnel Plugin",
               "Editar", "Copiar", "Colar", "Ajuda", "Info sobre Licenças"}},
    {"ru", {"Сведения о Vireon Omnel Plugin", "Скрыть Vireon Omnel Plugin", "Скрыть другие", "Показать все", "Выйти из Vireon Omnel Plugin",
            "Изменить", "Копировать", "Вставить", "Справка", "Лицензирование"}},
    {"sv", {"Om Vireon Omnel Plugin", "Dölj Vireon Omnel Plugin", "Göm övriga", "Visa alla", "Avsluta Vireon Omnel Plugin",
            "Redigera", "Kopiera", "Klistra in", "Hjälp", "Licensinformation"}},
    {"zh-Hans", {"关于 Vireon Omnel Plugin", "隐藏 Vireon Omnel Plugin", "隐藏其他", "全部显示", "退出 Vireon Omnel Plugin",
                 "编辑", "复制", "粘贴", "帮助", "许可证信息"}},
    {"zh-Hant", {"關於 Vireon Omnel Plugin", "隱藏 Vireon Omnel Plugin", "隱藏其他", "全部顯示", "結束 Vireon Omnel Plugin",
                 "編輯", "複製", "貼上", "說明", "授權資訊"}},
};
// clang-format on

struct LaunchSetting {
  // A localization key, not the text shown; makeLaunchEntries looks it up.
  const char* key;
  // Copied unchanged into the launch entry under "bundleId".
  const char* bundleId;
};
// The build supplies these values. Their order carries through to the launch entries and so to the
// numbering in the status menu.
const LaunchSetting kLaunchSettings[] = {
    {VOP_LAUNCH_ENTRY_1_KEY, VOP_LAUNCH_ENTRY_1_BUNDLE_ID},
    {VOP_LAUNCH_ENTRY_2_KEY, VOP_LAUNCH_ENTRY_2_BUNDLE_ID},
    {VOP_LAUNCH_ENTRY_3_KEY, VOP_LAUNCH_ENTRY_3_BUNDLE_ID},
};

// Kept apart from the ten-title rows, so a language needs a row in both tables to be fully
// translated.
struct FileTitles {
  const char* language;
  // The File title comes first, then Save.
  std::array<const char*, 2> titles;
};

// Covers the same languages as kTitles. A language added to only one table would get a null result
// from the other table's lookup.
const FileTitles kFileTitles[] = {
    {"en", {"File", "Save"}},           {"de", {"Datei", "Speichern"}}, {"es", {"Archivo", "Guardar"}},
    {"fr", {"Fichier", "Enregistrer"}}, {"it", {"File", "Salva"}},      {"ja", {"ファイル", "保存"}},
    {"ko", {"파일", "저장"}},           {"nl", {"Bestand", "Opslaan"}}, {"pl", {"Plik", "Zapisz"}},
    {"pt-BR", {"Arquivo", "Salvar"}},   {"ru", {"Файл", "Сохранить"}},  {"sv", {"Arkiv", "Spara"}},
    {"zh-Hans", {"文件", "保存"}},      {"zh-Hant", {"檔案", "儲存"}},
};

using vop::platform::Menu;
using vop::platform::MenuItem;

// Many items below are made with an empty name, so only their title tells them apart.
std::shared_ptr<MenuItem> item(const std::string& name, const std::string& title, bool hidden = false) {
  return std::make_shared<MenuItem>(name, title, hidden);
}

}  // namespace

// The language must match exactly: "pt-BR" is found, but "pt" and "en-US" give null. Callers have
// to choose their own fallback. The pointer refers to a constant table and stays valid for the
// whole run.
const std::array<const char*, 2>* fileMenuTitlesFor(const std::string& language) {
  for (const FileTitles& row : kFileTitles) {
    if (language == row.language) return &row.titles;
  }
  return nullptr;
}

// Same exact matching and null result as fileMenuTitlesFor, applied to the ten-title rows.
const MenuTitleRow* menuTitlesFor(const std::string& language) {
  for (const LanguageTitles& row : kTitles) {
    if (language == row.language) return &row.titles;
  }
  return nullptr;
}

// Built from the table on the first call and then shared, so the list follows the table's order
// and a new row appears in it without further change.
const std::vector<std::string>& menuTitleLanguages() {
  static const std::vector<std::string> languages = [] {
    std::vector<std::string> out;
    for (const LanguageTitles& row : kTitles) out.emplace_back(row.language);
    return out;
  }();
  return languages;
}

// The titles are fixed in the language in force at the time of the call; after a language change
// the entries must be made again.
std::vector<LaunchEntry> makeLaunchEntries() {
  std::vector<LaunchEntry> entries;
  for (const LaunchSetting& setting : kLaunchSettings) {
    entries.push_back({{"title", localized(setting.key)}, {"bundleId", setting.bundleId}});
  }
  return entries;
}

// Builds both menus anew on each call, so two layouts share no items. Item names serve as
// identifiers: renaming one breaks code that looks it up, whereas its English title is only the
// initial text.
MenuLayout makeMenuLayout(const std::vector<LaunchEntry>& launchEntries) {
  auto application = std::make_shared<Menu>("ApplicationMenu", "VopExternalTool");
  application->addItem(item("menu1_1", "About VopExternalTool"));
  application->addItem(item(kSettingsItem, "Settings…"));
  application->addItem(item("menu1_2", "Hide VopExternalTool"));
  application->addItem(item("menu1_3", "Hide Others"));
  application->addItem(item("menu1_4", "Show All"));
  application->addItem(item("menu1_5", "Quit VopExternalTool"));

  auto file = std::make_shared<Menu>(kFileMenu, "File");
  // addItem returns the new item, which lets the shortcut be set in the same statement.
  file->addItem(item(kSaveItem, "Save"))->setKeyEquivalent(kSaveKey);

  auto edit = std::make_shared<Menu>(kEditMenu, "Edit");
  // These items get no name, unlike Copy and Paste, which have translated titles in the table.
  for (const char* title : {"Undo", "Redo", "Cut"}) edit->addItem(item("", title));
  edit->addItem(item("menu2_2", "Copy"));
  edit->addItem(item("menu2_3", "Paste"));
  for (const char* title : {"Paste and Match Style", "Delete", "Select All", "Find", "Spelling and Grammar",
                            "Substitutions", "Transformations", "Speech"}) {
    edit->addItem(item("", title));
  }

  auto help = std::make_shared<Menu>(kHelpMenu, "Help");
  help->addItem(item("menu3_1", "VopExternalTool Help"));
  help->addItem(item(kPrivacyPolicyItem, "Privacy Policy"));

  auto bar = std::make_shared<Menu>(kMainMenu, "Main Menu");
  // Each bar item owns the link to its menu. The item and the submenu have separate names, here
  // "menu1_0" and "ApplicationMenu".
  bar->addItem(item("menu1_0", "VopExternalTool"))->setSubmenu(application);
  bar->addItem(item(kFileMenuItem, "File"))->setSubmenu(file);
  bar->addItem(item("menu2_0", "Edit"))->setSubmenu(edit);
  bar->addItem(item("menu3_0", "Help"))->setSubmenu(help);

  auto status = std::make_shared<Menu>(kStatusMenu, "VopExternalTool");
  int number = 0;
  for (const LaunchEntry& entry : launchEntries) {
    const auto title = entry.find("title");
    // Numbering starts at 1 and follows the order of the entries, so two entries become
    // "launchEntry1" and "launchEntry2". An entry without a title still takes a number and gets
    // empty text, which keeps number and position in step.
    status->addItem(item("launchEntry" + std::to_string(++number), title == entry.end() ? "" : title->second));
  }
  status->addItem(item(kStatusSettingsItem, "Settings…"));
  status->addItem(item(kStatusPrivacyPolicyItem, "Privacy Policy"));
  status->addItem(item(kStatusLicenseItem, "Licensing Info"));
  status->addItem(item(kStatusExitItem, "Exit"));
  // The bar comes first and the status menu second, as the members of MenuLayout are filled by
  // position.
  return {bar, status};
}

}  // namespace signin
