// Application views: the view tree and its frames, pointer events delivered by the script through
// tracking rectangles, cursor rectangles, attributed texts, check boxes, the key window's style and
// zoom button, the locale's region and bundle resources.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TestSupport.h"
#include "vop/platform/HeadlessUi.h"
#include "vop/platform/Localization.h"
#include "vop/platform/WebView.h"
#include "vop/platform/Window.h"
#include "vop/platform/Workspace.h"

using namespace vop::platform;

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

using UiScope = ScopedHeadlessUi;

// Panel and Badge add nothing to View. They give the searches by type two classes to tell apart
// from plain views.
class Panel : public View {
 public:
  using View::View;
};
class Badge : public View {
 public:
  using View::View;
};

// A view that notes the pointer events it receives and tracks its bounds once awake.
class Tracked : public View {
 public:
  using View::View;
  Texts events;
  // Stays -1 until awakeFromNib has registered the rectangle.
  int tag = -1;
  void awakeFromNib() override { tag = addTrackingRect(bounds(), false); }
  // Discards first, so that being called again does not pile up rectangles; the pointer test
  // expects exactly one.
  void resetCursorRects() override {
    discardCursorRects();
    addCursorRect(bounds(), Cursor::PointingHand);
  }
  // The tag is written into the text so that a test can tell that the event came through this
  // view's own rectangle.
  void mouseEntered(const PointerEvent& e) override { events.push_back("entered " + std::to_string(e.trackingTag)); }
  void mouseExited(const PointerEvent& e) override { events.push_back("exited " + std::to_string(e.trackingTag)); }
  void mouseDown(const PointerEvent&) override { events.push_back("down"); }
  void mouseUp(const PointerEvent&) override { events.push_back("up"); }
};

TEST(Views, TreeSearchOrderAncestorsAndFrames) {
  auto root = std::make_shared<Panel>("root");
  auto first = std::make_shared<View>("first");
  auto second = std::make_shared<View>("second");
  auto grandchild = std::make_shared<Badge>("grandchild");
  auto later = std::make_shared<Badge>("later");
  root->addSubview(first);
  root->addSubview(second);
  second->addSubview(grandchild);
  root->addSubview(later);
  // Pre-order: the grandchild under the second child comes before the later direct subview.
  EXPECT_EQ(root->firstDescendant<Badge>(), grandchild);
  // The view itself is not tested.
  EXPECT_EQ(root->firstDescendant<Panel>(), nullptr);
  EXPECT_EQ(grandchild->nearestAncestor<Panel>(), root.get());
  // Unlike firstDescendant, this search starts with the view itself: grandchild is a Badge and so
  // is its own nearest one.
  EXPECT_EQ(grandchild->nearestAncestor<Badge>(), grandchild.get());
  EXPECT_EQ(first->nearestAncestor<Badge>(), nullptr);
  // A cycle is refused; moving a view takes it from its former superview.
  second->addSubview(root);
  EXPECT_EQ(root->superview(), nullptr);
  first->addSubview(grandchild);
  EXPECT_TRUE(second->subviews().empty());
  EXPECT_EQ(grandchild->superview(), first.get());
  // The lookup by name goes below the direct subviews: grandchild now sits under first.
  EXPECT_EQ(root->viewNamed("grandchild"), grandchild.get());
  // A child outliving its superview forgets it.
  auto orphan = std::make_shared<View>("orphan");
  {
    auto parent = std::make_shared<View>("parent");
    parent->addSubview(orphan);
  }
  EXPECT_EQ(orphan->superview(), nullptr);

  // Frames: y grows upwards; the layer follows the size.
  UiScope scope;
  // The frame is x, y, width and height. The headless UI starts only just above, so the records
  // compared at the end are those of this box alone.
  View box("box", false, {10, 20, 100, 30});
  box.setWantsLayer(true);
  // The layer's bounds start at 0, 0 wherever the frame lies; they take only its size.
  EXPECT_EQ(box.layer()->bounds(), (Rect{0, 0, 100, 30}));
  box.setFrameOrigin(12.5, 52);
  box.setFrameSize(80, 40);
  EXPECT_EQ(box.frame(), (Rect{12.5, 52, 80, 40}));
  EXPECT_EQ(box.layer()->bounds(), (Rect{0, 0, 80, 40}));
  box.layer()->setBackgroundColor({1, 0, 0, 0.2});
  box.layer()->setCornerRadius(2);
  // Each setter records the whole frame, so the first line has the new origin with the old size
  // 100 30. The colour is written with alpha last: 0.2 of 255 is 51, which is 33 in hexadecimal.
  EXPECT_EQ(scope.ui->recordTexts(), (Texts{"view box frame 12.5 52 100 30", "view box frame 12.5 52 80 40",
                                            "layer box background #FF000033", "layer box cornerRadius 2"}));
}

TEST(Views, TextFieldsCarryAttributedTextsAndCheckBoxesTurnOver) {
  UiScope scope;
  TextField label("label", "plain", false);
  label.setTextColor(Rgba::white());
  // The fields are the text, its colour and whether it is underlined. While this text is set, its
  // red wins over the white given to the field.
  label.setAttributedStringValue({"link", Rgba{1, 0, 0, 1}, true});
  EXPECT_EQ(label.drawnColor(), (Rgba{1, 0, 0, 1}));
  EXPECT_TRUE(label.isUnderlined());
  label.setStringValue("again");  // plain text: the field's own colour again
  EXPECT_EQ(label.drawnColor(), Rgba::white());
  EXPECT_FALSE(label.isUnderlined());

  Button box("box", "Keep", false);
  // As a switch the button turns over with each click that counts, besides running its action.
  box.setButtonType(ButtonType::Switch);
  int clicks = 0;
  box.setAction([&] { ++clicks; });
  box.performClick();
  EXPECT_TRUE(box.isOn());
  box.setEnabled(false);
  box.performClick();  // disabled: nothing
  EXPECT_TRUE(box.isOn());
  EXPECT_EQ(clicks, 1);
}

// Builds a window with two Tracked views, one shown and one hidden. The function at the end of
// each control's layout makes the view, so a Tracked stands where the window would otherwise
// create its own control; it has to pass on the name and the hidden flag itself.
std::shared_ptr<WindowController> trackedWindow() {
  WindowLayout layout;
  layout.identifier = "Pointer";
  layout.controls = {
      {ControlKind::TextField, "spot", "", "", false, Rect{10, 10, 50, 20},
       [](const ControlLayout& c) { return std::make_shared<Tracked>(c.name, c.hidden); }},
      {ControlKind::TextField, "hiddenSpot", "", "", true, Rect{10, 40, 50, 20},
       [](const ControlLayout& c) { return std::make_shared<Tracked>(c.name, c.hidden); }},
  };
  return std::make_shared<WindowController>(layout);
}

TEST(Views, TheScriptDeliversPointerEventsThroughTrackingRectangles) {
  UiScope scope;
  // The first four lines reach the shown view. The other three each end as a "pointer miss"
  // record: no view has the name nobody, hiddenSpot is hidden, and sideways is no pointer event.
  // All are queued before the window is shown, as showing it runs the script.
  for (const char* line :
       {"window mouse entered spot", "window mouse down spot", "window mouse exited spot", "window mouse up spot",
        "window mouse down nobody", "window mouse entered hiddenSpot", "window mouse sideways spot"}) {
    scope.ui->addAnswer(line);
  }
  auto controller = trackedWindow();
  auto window = controller->window();
  // The casts are null unless the layout's own functions made the views, which the assertions
  // below check. The raw pointers rely on controller and window staying alive to the end of the
  // test.
  auto* spot = dynamic_cast<Tracked*>(window->contentViewController()->view().viewNamed("spot"));
  auto* hidden = dynamic_cast<Tracked*>(window->contentViewController()->view().viewNamed("hiddenSpot"));
  ASSERT_NE(spot, nullptr);
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(spot->frame(), (Rect{10, 10, 50, 20}));
  // The tag is already set before the window is shown, since awakeFromNib has run by the time the
  // views can be looked up.
  const std::string tag = std::to_string(spot->tag);
  controller->showWindow();  // runs the script, then closes
  EXPECT_EQ(spot->events, (Texts{"entered " + tag, "down", "exited " + tag, "up"}));
  EXPECT_TRUE(hidden->events.empty());
  // Shown: the cursor rectangles were set up.
  ASSERT_EQ(spot->cursorRects().size(), 1u);
  EXPECT_EQ(spot->cursorRects()[0].cursor, Cursor::PointingHand);
  const Texts texts = scope.ui->recordTexts();
  // The cursor record is in the view's own coordinates: 0 0 50 20, although its frame starts at 10
  // 10.
  for (const char* expected : {"pointer miss nobody", "pointer miss hiddenSpot", "pointer miss spot",
                               "view spot cursor pointingHand 0 0 50 20"}) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
  }

  // Without a tracking rectangle no entered event arrives; down still does.
  spot->events.clear();
  spot->removeTrackingRect(spot->tag);
  spot->removeTrackingRect(12345);  // unknown: ignored
  View& content = window->contentViewController()->view();
  // The result tells whether the event was delivered. These calls go straight to the view tree, so
  // they need neither the script nor a shown window.
  EXPECT_FALSE(content.deliverPointerEvent(PointerEventKind::Entered, "spot"));
  EXPECT_TRUE(content.deliverPointerEvent(PointerEventKind::Down, "spot"));
  EXPECT_EQ(spot->events, (Texts{"down"}));
}

TEST(Views, TheKeyWindowAndItsZoomButton) {
  UiScope scope;
  EXPECT_EQ(Window::keyWindow(), nullptr);
  // Without an application a shown window is driven by the script at once and then closed: the
  // key window is looked at while a click runs.
  std::shared_ptr<Window> keyDuringShow;
  WindowLayout layout;
  layout.identifier = "Keyed";
  layout.controls = {{ControlKind::Button, "probe", "Probe", "", false}};
  WindowController controller(layout);
  auto window = controller.window();
  // The action writes to a local variable by reference, which works because the click runs inside
  // showWindow, before this function goes on.
  window->contentViewController()->view().button("probe")->setAction([&] { keyDuringShow = Window::keyWindow(); });
  // Must be queued before showWindow, which plays the script and closes the window before it
  // returns.
  scope.ui->addAnswer("window click probe");
  controller.showWindow();
  EXPECT_EQ(keyDuringShow, window);
  EXPECT_FALSE(window->isKeyWindow());  // closed now
  EXPECT_EQ(Window::keyWindow(), nullptr);

  // The number 2 picks the zoom button; 3 and -1 lie outside the standard buttons and give null.
  WindowButton* zoom = window->standardWindowButton(2);
  ASSERT_NE(zoom, nullptr);
  EXPECT_EQ(zoom->kind(), WindowButtonKind::Zoom);
  // The same object comes back each time, so a state set on the button is still there when it is
  // asked for again.
  EXPECT_EQ(window->standardWindowButton(2), zoom);
  EXPECT_EQ(window->standardWindowButton(3), nullptr);
  EXPECT_EQ(window->standardWindowButton(-1), nullptr);
  zoom->setEnabled(false);
  EXPECT_FALSE(zoom->isEnabled());
  EXPECT_EQ(scope.ui->recordTexts().back(), "window Keyed zoom disabled");
}

TEST(Locale, TheRegionIsTwoLettersOrNone) {
  struct Case {
    const char* lang;
    std::optional<std::string> region;
  };
  // A region counts only as exactly two letters. "419" is too long, and "D/" has two characters
  // but one is no letter. Refusing dots and slashes matters where a region becomes part of a file
  // name.
  const Case cases[] = {
      {"de_DE.UTF-8", "DE"},
      {"sq_XK.UTF-8", "XK"},
      {"C", std::nullopt},
      {"en_US", "US"},
      {"es_419.UTF-8", std::nullopt},
      {"de_../x.UTF-8", std::nullopt},
      {"de_D/.UTF-8", std::nullopt},
      {"de", std::nullopt},
  };
  // These variables can take precedence over LANG, so they are unset; otherwise the machine's own
  // settings would decide the result.
  kvtest::ScopedEnv all("LC_ALL", std::nullopt), messages("LC_MESSAGES", std::nullopt),
      language("LANGUAGE", std::nullopt);
  for (const Case& c : cases) {
    kvtest::ScopedEnv lang("LANG", std::string(c.lang));
    EXPECT_EQ(localeRegionCode(), c.region) << c.lang;
  }
}

TEST(Resources, PathsStayInsideTheResourcesFolder) {
  kvtest::ScratchFolder scratch;
  const fs::path resources = scratch.path() / "Resources";
  fs::create_directories(resources / "EULA");
  std::ofstream(resources / "EULA" / "EULA_us.rtf") << "{\\rtf1 us}";
  std::ofstream(resources / "License.txt") << "licence";
  std::ofstream(scratch.path() / "outside.txt") << "outside";
  const std::string folder = resources.string();
  // A leading slash in the name does not make it absolute: it is still looked up inside the
  // folder.
  EXPECT_EQ(pathForResource("/EULA/EULA_us", "rtf", folder), folder + "/EULA/EULA_us.rtf");
  EXPECT_EQ(pathForResource("License", "txt", folder), folder + "/License.txt");
  // A well-formed name without a file behind it gives nothing, so a caller can try another region.
  EXPECT_EQ(pathForResource("/EULA/EULA_xk", "rtf", folder), std::nullopt);
  // outside.txt does exist one level up, so what refuses it is its place and not a missing file.
  EXPECT_EQ(pathForResource("../outside", "txt", folder), std::nullopt);
  EXPECT_EQ(pathForResource("outside", "/../txt", folder), std::nullopt);
  EXPECT_EQ(pathForResource("EULA", "", folder), std::nullopt);  // a folder is no resource
  // The length 9 keeps the NUL byte and the x after it. Cut off at the NUL, the name would be
  // "License" and would match the existing License.txt.
  EXPECT_EQ(pathForResource(std::string("License\0x", 9), "txt", folder), std::nullopt);

  UiScope scope;
  EXPECT_TRUE(openFile(folder + "/License.txt"));
  EXPECT_FALSE(openFile("License.txt"));
  EXPECT_FALSE(openFile(folder + "/missing.txt"));
  EXPECT_FALSE(openFile(""));
  // Only the full path of an existing file is opened. Each refusal is recorded with the path
  // given; for the empty path the record ends after "refuse-file", without a trailing space.
  EXPECT_EQ(scope.ui->recordTexts(),
            (Texts{"workspace file " + folder + "/License.txt", "workspace refuse-file License.txt",
                   "workspace refuse-file " + folder + "/missing.txt", "workspace refuse-file"}));
}

// The web view's data counts as removed only when its folder is gone: a link or a file at the
// folder's name stays, and the UI is told it was kept.
TEST(WebsiteData, RemovedOnlyWhenTheFolderIsGone) {
  kvtest::ScratchFolder scratch;
  UiScope scope;
  // The scratch folder has to exist before this call, because the store's folder is looked up
  // under the home inside it.
  const fs::path folder = WebsiteDataStore::defaultStore().folder();
  // An assertion and not an expectation: the test must stop here if the folder is not the scratch
  // one, or the removals below would delete the web data of whoever runs it.
  ASSERT_EQ(folder.parent_path(), scratch.path() / "home" / "Library" / "WebKit");
  fs::create_directories(folder / "Cache");
  std::ofstream(folder / "Cache" / "entry") << "cached";
  int done = 0;
  // The callback runs whether the data was removed or kept, so the count at the end is 4, one for
  // each call.
  const auto removeAll = [&] { WebsiteDataStore::defaultStore().removeAllData({}, [&] { ++done; }); };
  removeAll();
  EXPECT_FALSE(fs::exists(folder));
  removeAll();  // never there: nothing to keep
  const fs::path elsewhere = scratch.path() / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "kept") << "kept";
  // A link now stands at the folder's name. Following it would delete "kept" in a folder that does
  // not belong to the web view.
  fs::create_symlink(elsewhere, folder);
  removeAll();
  EXPECT_TRUE(fs::is_symlink(folder));
  EXPECT_TRUE(fs::exists(elsewhere / "kept"));
  // Removes only the link, so that a plain file can take its name for the last case.
  fs::remove(folder);
  std::ofstream(folder) << "a file";
  removeAll();
  EXPECT_TRUE(fs::is_regular_file(folder));
  EXPECT_EQ(done, 4);
  // The second "data-removed" is the call that found no folder: nothing left counts as removed.
  // The link and the plain file give the two "data-kept" lines.
  EXPECT_EQ(scope.ui->recordTexts(), (Texts{"web data-removed", "web data-removed", "web data-kept " + folder.string(),
                                            "web data-kept " + folder.string()}));
}

}  // namespace
