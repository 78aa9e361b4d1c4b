// The sign-in application's interface kit and screens in-process: colours from hexadecimal texts,
// the link label and the drawn button under pointer events, the view operations, the agreement,
// settings and privacy-policy screens, and the licence documents chosen by the locale's region.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "TestSupport.h"
#include "signin/Alerts.h"
#include "signin/AppDelegate.h"
#include "signin/Constants.h"
#include "signin/Controls.h"
#include "signin/Defaults.h"
#include "signin/EulaView.h"
#include "signin/Identity.h"
#include "signin/PpView.h"
#include "signin/Scenes.h"
#include "signin/SettingsView.h"
#include "vop/platform/HeadlessUi.h"
#include "vop/platform/Notifications.h"
#include "vop/platform/UserDefaults.h"

namespace {

namespace fs = std::filesystem;
using signin::Rgba;
using vop::platform::PointerEventKind;
using vop::platform::Rect;
using Texts = std::vector<std::string>;

using UiScope = vop::platform::ScopedHeadlessUi;

// Channels are whole numbers from 0 to 255 and alpha is passed on as it is. The division must be
// by 255.0: 90 becomes about 0.353, where an integer division would turn each channel below 255
// into 0.
Rgba rgb(int r, int g, int b, double a = 1.0) { return {r / 255.0, g / 255.0, b / 255.0, a}; }

// ---- colours ----

TEST(SigninColours, HexTexts) {
  // An empty colour means that the text must be refused; transparency is the alpha asked for,
  // before it is limited to the range 0 to 1.
  struct Case {
    const char* text;
    double transparency;
    std::optional<Rgba> colour;
  };
  // Not a number is neither below 0 nor above 1, so a plain pair of comparisons would let it
  // through; the table expects alpha 0 for it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The colour is the low 24 bits of the number read: "#AB123456" loses its AB and gives 12, 34,
  // 56, and "-8000000000000000" ends in zeros and gives black. "#FFF" is the exception: as a plain
  // number it would be 0, 15, 255, but three digits stand for white. One character that is not a
  // digit, even a space, makes the whole text fail.
  const Case cases[] = {
      {"#FFF", 1.0, rgb(255, 255, 255)},
      {"0x00ff00", 1.0, rgb(0, 255, 0)},
      {"F05A23", 1.0, rgb(240, 90, 35)},
      {"#F05A23", 1.0, rgb(240, 90, 35)},
      {"0X00FF00", 1.0, std::nullopt},  // prefixed, but only "0x" is removed: the X fails
      {"#AB123456", 1.0, rgb(0x12, 0x34, 0x56)},
      {"", 1.0, std::nullopt},
      {"#", 1.0, std::nullopt},
      {"#GG0000", 1.0, std::nullopt},
      {"#00FF00", 1.5, rgb(0, 255, 0, 1.0)},
      {"#00FF00", -0.5, rgb(0, 255, 0, 0.0)},
      {"#00FF00", nan, rgb(0, 255, 0, 0.0)},
      {"#0#0F#F00", 1.0, rgb(0, 255, 0)},  // every "#" goes
      {"-1", 1.0, rgb(255, 255, 255)},     // a signed number: all bits set
      {"+0000FF", 1.0, rgb(0, 0, 255)},
      {"#7FFFFFFFFFFFFFFF", 1.0, rgb(255, 255, 255)},
      {"#8000000000000000", 1.0, std::nullopt},  // beyond the signed 64-bit range
      {"-8000000000000000", 1.0, rgb(0, 0, 0)},
      {" #FFF", 1.0, std::nullopt},
      {"#FF 00 00", 1.0, std::nullopt},
      {"red", 1.0, std::nullopt},
      {"#FF\xC3\xA9", 1.0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(signin::colorFromHex(c.text, c.transparency), c.colour) << c.text << " " << c.transparency;
  }
  // A channel outside 0 to 255 gives no colour at all; it is not brought back into range the way
  // alpha is for the hexadecimal texts.
  EXPECT_EQ(signin::colorFromComponents(256, 0, 0, 1), std::nullopt);
  EXPECT_EQ(signin::colorFromComponents(0, -1, 0, 1), std::nullopt);
  EXPECT_EQ(signin::colorFromComponents(0, 0, 255, 0.5), rgb(0, 0, 255, 0.5));
  EXPECT_EQ(signin::LinkColors::restColor(), rgb(240, 90, 35));
  // Written as fractions because rgb(247, 100, 64) only comes near these values: 247 / 255 is
  // 0.96863, not 0.9686.
  EXPECT_EQ(signin::LinkColors::hoverColor(), (Rgba{0.9686, 0.3922, 0.251, 1.0}));
  // Unlike colorFromHex, colorOf has no empty result: a text that cannot be read gives black.
  EXPECT_EQ(signin::colorOf("not a colour", 1.0), Rgba::black());
}

// ---- the link label ----

// A label in a parent view; events reach it as the script's do.
struct LinkFixture {
  // Events are handed to the parent together with the name "link", so the label has to be among
  // its subviews for them to arrive.
  std::shared_ptr<vop::platform::View> parent = std::make_shared<vop::platform::View>("parent");
  std::shared_ptr<signin::HyperlinkTextField> link = std::make_shared<signin::HyperlinkTextField>("link", "", false);
  // No storyboard loads this label, so awakeFromNib is called by hand. After it the label has its
  // rest colour and one tracking rectangle, which TextFitsAndRetracksEnabledRecolours takes as its
  // starting point.
  LinkFixture() {
    link->setFrame({10, 10, 80, 20});
    parent->addSubview(link);
    link->awakeFromNib();
  }
  void run(const std::vector<PointerEventKind>& events) {
    for (PointerEventKind kind : events) parent->deliverPointerEvent(kind, "link");
  }
};

// Each case plays one pointer sequence on a new label and checks only the state after the last
// event, together with what the whole sequence set off.
TEST(SigninLink, PointerSequences) {
  using K = PointerEventKind;
  const Rgba rest = signin::LinkColors::restColor(), hover = signin::LinkColors::hoverColor(),
             pressed = signin::LinkColors::pressedColor(), disabled = signin::LinkColors::disableColor();
  // The expected colour and underline are those left at the end. A case without an action leaves
  // clickAction unset, which is the only way to reach href, and an empty workspace list demands
  // that nothing was opened.
  struct Case {
    const char* what;
    std::vector<K> events;
    bool enabled;
    bool withAction;
    std::string href;
    Rgba colour;
    bool underline;
    int actions;
    Texts workspace;
  };
  const std::string web = "https://support.example.invalid/eula";
  // Entering underlines the label and Down gives the pressed colour. Up inside goes back to the
  // hover colour, drops the underline and fires once; an Exited in between cancels the press, so
  // the later Up does nothing. With no action set, the https address is opened, while an empty,
  // file, javascript or mailto address is ignored without a sign. A disabled label keeps its
  // colour through all three events.
  const Case cases[] = {
      {"hover", {K::Entered}, true, true, "", hover, true, 0, {}},
      {"press", {K::Entered, K::Down}, true, true, "", pressed, true, 0, {}},
      {"click", {K::Entered, K::Down, K::Up}, true, true, "", hover, false, 1, {}},
      {"press, drag out, release", {K::Entered, K::Down, K::Exited, K::Up}, true, true, web, rest, false, 0, {}},
      {"out and back in", {K::Entered, K::Exited, K::Entered, K::Down, K::Up}, true, true, "", hover, false, 1, {}},
      {"the action wins over href", {K::Entered, K::Down, K::Up}, true, true, web, hover, false, 1, {}},
      {"href opens", {K::Entered, K::Down, K::Up}, true, false, web, hover, false, 0, {"workspace open " + web}},
      {"empty href", {K::Entered, K::Down, K::Up}, true, false, "", hover, false, 0, {}},
      {"file address", {K::Entered, K::Down, K::Up}, true, false, "file:///etc/passwd", hover, false, 0, {}},
      {"script address", {K::Entered, K::Down, K::Up}, true, false, "javascript:alert(1)", hover, false, 0, {}},
      {"mail address", {K::Entered, K::Down, K::Up}, true, false, "mailto:a@example.invalid", hover, false, 0, {}},
      {"disabled", {K::Entered, K::Down, K::Up}, false, true, web, disabled, false, 0, {}},
  };
  for (const Case& c : cases) {
    // A new scope for each case starts with no records, so an address opened by one case cannot
    // count for the next.
    UiScope scope;
    LinkFixture f;
    int actions = 0;
    if (c.withAction) f.link->clickAction = [&] { ++actions; };
    f.link->href = c.href;
    // Set before the events, since the disabled case must ignore the sequence from its first event
    // on.
    f.link->setEnabled(c.enabled);
    f.run(c.events);
    EXPECT_EQ(f.link->drawnColor(), c.colour) << c.what;
    EXPECT_EQ(f.link->isUnderlined(), c.underline) << c.what;
    EXPECT_EQ(actions, c.actions) << c.what;
    EXPECT_EQ(scope.of("workspace"), c.workspace) << c.what;
  }
}

TEST(SigninLink, TextFitsAndRetracksEnabledRecolours) {
  UiScope scope;
  LinkFixture f;
  EXPECT_EQ(f.link->drawnColor(), signin::LinkColors::restColor());  // awake: at rest
  ASSERT_EQ(f.link->trackingRects().size(), 1u);
  // The tag is kept to show later that the rectangle was registered anew and not merely left in
  // place.
  const int first = f.link->trackingTag;
  f.link->setStringValue("A longer link text");
  // The frame grows from its 80 to fit the text while x stays at 10, so a label that should be
  // centred has to be centred again after its text changes.
  EXPECT_GT(f.link->frame().width, 80);
  EXPECT_EQ(f.link->frame().x, 10);
  // Still exactly one: a second would mean that the rectangle of the old, narrower frame had been
  // left behind.
  ASSERT_EQ(f.link->trackingRects().size(), 1u);
  EXPECT_NE(f.link->trackingTag, first);
  EXPECT_EQ(f.link->trackingRects()[0].rect, f.link->bounds());
  EXPECT_TRUE(f.link->trackingRects()[0].assumeInside);
  f.link->setEnabled(false);
  EXPECT_EQ(f.link->drawnColor(), signin::LinkColors::disableColor());
  // Recolouring must not lose the text that was set before.
  EXPECT_EQ(f.link->stringValue(), "A longer link text");
  f.link->setEnabled(true);
  EXPECT_EQ(f.link->drawnColor(), signin::LinkColors::restColor());
  // Called twice on purpose: the second call has to replace the cursor rectangle of the first, not
  // add another.
  f.link->resetCursorRects();
  f.link->resetCursorRects();
  ASSERT_EQ(f.link->cursorRects().size(), 1u);
  EXPECT_EQ(f.link->cursorRects()[0].cursor, vop::platform::Cursor::PointingHand);
  EXPECT_EQ(f.link->cursorRects()[0].rect, f.link->bounds());
}

// ---- the drawn button ----

TEST(SigninButton, TitleFrames) {
  // The inputs are the button's bounds, the width of its layer if there is one, and the measured
  // width and height of the title.
  struct Case {
    Rect bounds;
    std::optional<double> layerWidth;
    double w, h;
    Rect frame;
  };
  // With a layer width the title takes that width less 12, whatever its own width: 100 gives 88,
  // and x is (100 - 88) / 2 = 6. Without one it keeps its own width: (100 - 41) / 2 = 29.5. A
  // title wider or higher than the button gets a negative origin, which is not cut to 0: (5 - 8) /
  // 2 = -1.5. Halves are rounded away from zero on both sides.
  const Case cases[] = {
      {{0, 0, 100, 30}, 100, 40, 15, {6, 8, 88, 15}},            // y = 7.5 goes to 8
      {{0, 0, 100, 30}, std::nullopt, 41, 15, {30, 8, 41, 15}},  // x = 29.5 goes to 30
      {{0, 0, 5, 30}, 20, 10, 14, {-2, 8, 8, 14}},               // x = -1.5 goes to -2 (away from zero)
      {{0, 0, 100, 10}, 100, 40, 15, {6, -3, 88, 15}},           // y = -2.5 goes to -3
  };
  for (const Case& c : cases) {
    EXPECT_EQ(signin::titleFrame(c.bounds, c.layerWidth, c.w, c.h), c.frame) << c.frame.x << "," << c.frame.y;
  }
}

// One button goes through all the steps, so each step starts from the pointer state, colour and
// action count that the one before left.
TEST(SigninButton, DefaultsDrawingAndPointerSequences) {
  using K = PointerEventKind;
  UiScope scope;
  auto parent = std::make_shared<vop::platform::View>("parent");
  auto button = std::make_shared<signin::MyButton>("accept", Rect{0, 0, 100, 30});
  parent->addSubview(button);
  EXPECT_EQ(button->title, "[MyBtn2]");
  EXPECT_EQ(button->font, vop::platform::Font::system(12));
  // A plain pointer into the button, read again after each event: the drawing has to change this
  // same layer, and the button must outlive the pointer.
  const vop::platform::Layer* layer = button->layer();
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->cornerRadius(), 2.0);
  EXPECT_EQ(layer->borderWidth(), 1.0);
  EXPECT_EQ(layer->borderColor(), Rgba::clear());
  EXPECT_EQ(layer->backgroundColor(), Rgba::black());
  EXPECT_EQ(layer->opacity(), 1.0);
  EXPECT_FALSE(layer->masksToBounds());
  EXPECT_EQ(button->titleLayer->stringValue(), "[MyBtn2]");
  EXPECT_EQ(button->titleLayer->textColor(), Rgba::white());
  EXPECT_EQ(button->titleLayer->alignment, vop::platform::TextAlignmentKind::Center);
  // The same sum as in TitleFrames: the layer is 100 wide, so the title gets 100 - 12 = 88 and
  // starts at 6.
  EXPECT_EQ(button->titleLayer->frame().x, 6);
  EXPECT_EQ(button->titleLayer->frame().width, 88);
  ASSERT_EQ(button->trackingRects().size(), 1u);
  EXPECT_EQ(button->trackingTag, button->trackingRects()[0].tag);

  int actions = 0;
  button->action = [&] { ++actions; };
  // Events go in through the parent by the button's name, as for the link label.
  const auto run = [&](std::vector<K> events) {
    for (K kind : events) parent->deliverPointerEvent(kind, "accept");
  };
  // The background tells the state: black at rest, gray while pressed, light gray with the pointer
  // inside after the release.
  run({K::Entered, K::Down});
  EXPECT_EQ(layer->backgroundColor(), Rgba::gray());
  run({K::Up});
  EXPECT_EQ(layer->backgroundColor(), Rgba::lightGray());
  EXPECT_EQ(actions, 1);
  // The pointer is still inside from the run before, so this sequence begins with Down and needs
  // no Entered.
  run({K::Down, K::Exited, K::Up});  // pressed, dragged out, released: nothing
  EXPECT_EQ(layer->backgroundColor(), Rgba::black());
  EXPECT_EQ(actions, 1);

  // The change of isEnabled is followed by updateUI, which brings the layer into line with it,
  // here by dimming it to 0.2.
  button->isEnabled = false;
  button->updateUI();
  EXPECT_EQ(layer->opacity(), 0.2);
  // While disabled, the button takes the full click without a change of colour and the count stays
  // at 1.
  run({K::Entered, K::Down, K::Up});
  EXPECT_EQ(layer->backgroundColor(), Rgba::black());
  EXPECT_EQ(actions, 1);

  // Without a font only the layer is drawn.
  button->font.reset();
  button->title = "Other";
  // With no font this leaves the title layer alone, so it keeps the text last drawn and the new
  // title does not appear.
  button->updateUI();
  EXPECT_EQ(button->titleLayer->stringValue(), "[MyBtn2]");
}

// ---- view operations ----

TEST(SigninViews, MovingGrowingAndFinding) {
  UiScope scope;
  vop::platform::View view("v", false, {10, 20, 30, 40});
  // Both helpers take differences, not new values: x is 10 + 5 = 15, y is 20 - 32 = -12, and the
  // size becomes 30 - 10 = 20 by 40 + 2.5 = 42.5. A negative origin is allowed.
  signin::setOriginBy(view, 5, -32);
  signin::setSizeBy(view, -10, 2.5);
  EXPECT_EQ(view.frame(), (Rect{15, -12, 20, 42.5}));

  auto root = std::make_shared<signin::MyButton>("root");  // itself a MyButton, with none below
  auto first = std::make_shared<vop::platform::View>("first");
  auto second = std::make_shared<vop::platform::View>("second");
  auto deep = std::make_shared<signin::HyperlinkTextField>("deep");
  auto direct = std::make_shared<signin::HyperlinkTextField>("direct");
  root->addSubview(first);
  root->addSubview(second);
  second->addSubview(deep);
  root->addSubview(direct);
  // The search goes down into each subview before it turns to the next: deep lies inside second,
  // which comes before direct, so it is found first although direct is nearer to the root.
  EXPECT_EQ(signin::subview<signin::HyperlinkTextField>(*root), deep);
  // The view that the search starts from does not count, so a button with no other button below it
  // gives null.
  EXPECT_EQ(signin::subview<signin::MyButton>(*root), nullptr);
  EXPECT_EQ(signin::subview<vop::platform::TextField>(*root), root->titleLayer);  // created with the button
  // Going upwards the starting view does count: deep is its own nearest link label, whereas first,
  // with no link label at or above it, gives null. The result is a plain pointer that owns
  // nothing.
  EXPECT_EQ(signin::nearestAncestor<signin::MyButton>(*deep), root.get());
  EXPECT_EQ(signin::nearestAncestor<signin::HyperlinkTextField>(*deep), deep.get());
  EXPECT_EQ(signin::nearestAncestor<signin::HyperlinkTextField>(*first), nullptr);
}

TEST(SigninViews, TheFullScreenButtonGoesFromTheKeyWindowOnly) {
  UiScope scope;
  signin::removeFullScreenButton(0.25);  // no key window: nothing
  EXPECT_TRUE(scope.ui->records().empty());

  vop::platform::WindowLayout layout;
  layout.identifier = "Screen";
  layout.controls = {{vop::platform::ControlKind::Button, "go", "Go", "", false}};
  vop::platform::WindowController controller(layout);
  const auto window = controller.window();
  // The mask starts without the miniaturizable flag, so that its presence afterwards shows that
  // removeFullScreenButton added it.
  window->setStyleMask(vop::platform::kWindowTitled | vop::platform::kWindowClosable);
  // The call is made from a click because the window is the key window only while it is on screen;
  // before or after showWindow it would find none.
  window->contentViewController()->view().button("go")->setAction([] { signin::removeFullScreenButton(0.25); });
  // Answers must be queued before showWindow, which plays them and returns once the window has
  // closed.
  scope.ui->addAnswer("window click go");
  controller.showWindow();
  EXPECT_EQ(window->styleMask(),
            vop::platform::kWindowTitled | vop::platform::kWindowClosable | vop::platform::kWindowMiniaturizable);
  // Button 2 is turned off but still exists, and button 0 stays usable, so the window can be
  // closed.
  EXPECT_FALSE(window->standardWindowButton(2)->isEnabled());
  EXPECT_TRUE(window->standardWindowButton(0)->isEnabled());
}

// ---- the licence documents ----

TEST(SigninLicence, TheAgreementFollowsTheRegion) {
  const std::string resources = VOP_SIGNIN_RESOURCES;
  struct Case {
    const char* lang;
    const char* document;
  };
  // The region part picks the document, not the language: ja_JP gives jp. A region without a
  // document of its own, no region at all, or one that is not a plain region code falls back to
  // us. The two texts with slashes show that the region never becomes part of a path:
  // "/EULA/EULA_de" would otherwise lead back to an existing file.
  const Case cases[] = {
      {"de_DE.UTF-8", "EULA_de.rtf"},
      {"sq_XK.UTF-8", "EULA_us.rtf"},  // no document for XK
      {"C", "EULA_us.rtf"},
      {"fr_FR.UTF-8", "EULA_fr.rtf"},
      {"ja_JP.UTF-8", "EULA_jp.rtf"},
      {"de_../../x.UTF-8", "EULA_us.rtf"},
      {"de_/EULA/EULA_de", "EULA_us.rtf"},
      {"es_419.UTF-8", "EULA_us.rtf"},
      {"en_us.UTF-8", "EULA_us.rtf"},
  };
  // LC_ALL and LC_MESSAGES can take precedence over LANG, so a value from the surrounding
  // environment could hide the locale of each case.
  kvtest::ScopedEnv all("LC_ALL", std::nullopt), messages("LC_MESSAGES", std::nullopt);
  for (const Case& c : cases) {
    kvtest::ScopedEnv lang("LANG", std::string(c.lang));
    EXPECT_EQ(signin::SettingsView::getEulaPath(resources), resources + "/EULA/" + c.document) << c.lang;
  }
  // In an empty folder even EULA_us.rtf is absent; the answer is then an empty text and not a path
  // to a file that does not exist.
  kvtest::ScratchFolder scratch;
  kvtest::ScopedEnv lang("LANG", std::string("de_DE.UTF-8"));
  EXPECT_EQ(signin::SettingsView::getEulaPath(scratch.path().string()), "");  // not even the fallback
}

TEST(SigninLicence, ShowLicenseOpensTheTextOrSaysItIsMissing) {
  UiScope scope;
  kvtest::ScratchFolder scratch;
  testing::internal::CaptureStdout();
  signin::SettingsView::showLicense(scratch.path().string());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Error] Can not found License.txt file at resource path\n");
  // The message is the only effect when the text is absent: no path is handed to the workspace.
  EXPECT_TRUE(scope.of("workspace").empty());
  signin::SettingsView::showLicense(VOP_SIGNIN_RESOURCES);
  // The scope has recorded both calls, so the single entry also confirms that the first one opened
  // nothing.
  EXPECT_EQ(scope.of("workspace"), (Texts{std::string("workspace file ") + VOP_SIGNIN_RESOURCES + "/License.txt"}));
}

// ---- screens ----

std::shared_ptr<vop::platform::WindowController> scene(const char* identifier) {
  // Each call builds a new storyboard, so the controllers of two tests share no views.
  return signin::makeMainStoryboard()->instantiateController(identifier);
}

TEST(SigninEula, LongAndShortModesAndTheCentredLink) {
  UiScope scope;
  kvtest::ScratchFolder scratch;
  // XK is chosen because it has no document: the country that gets stored and the document that
  // gets opened then differ, and both can be checked.
  kvtest::ScopedEnv all("LC_ALL", std::nullopt), lang("LANG", std::string("sq_XK.UTF-8"));
  // The standard defaults belong to the process, not to the test. They are reset here and again at
  // the end so that an agreement stored by one test does not reach another.
  vop::platform::UserDefaults::resetStandard();
  const auto controller = scene(signin::kEulaViewController);
  ASSERT_TRUE(controller);
  const auto eula = std::dynamic_pointer_cast<signin::EulaView>(controller->contentViewController());
  ASSERT_TRUE(eula && eula->label1 && eula->label2 && eula->label3 && eula->linkLbl);
  EXPECT_EQ(eula->label1->stringValue(), signin::localized("STRID_description_of_application_qrw"));
  EXPECT_EQ(eula->label3->stringValue(), signin::localized("STRID_agree_to_following_2"));
  EXPECT_EQ(eula->linkLbl->stringValue(), signin::localized("STRID_SS_MENU_EULA"));
  EXPECT_EQ(eula->linkLbl->drawnColor(), rgb(240, 90, 35));
  const double viewWidth = eula->view().frame().width;
  // The link's width is read at each call because it changes with the text: in a view 400 wide, a
  // link of 100 must start at 150.
  const auto centred = [&] {
    const Rect link = eula->linkLbl->frame();
    EXPECT_DOUBLE_EQ(link.x, (viewWidth - link.width) / 2);
  };
  centred();
  EXPECT_FALSE(eula->isShortMode);
  // The positions of the long mode are the base for the checks below, which expect differences and
  // not fixed coordinates.
  const double y3 = eula->label3->frame().y, yLink = eula->linkLbl->frame().y;

  eula->updateUI(true);
  EXPECT_TRUE(eula->isShortMode);
  EXPECT_TRUE(eula->label2->isHidden());
  EXPECT_EQ(eula->label3->frame().y, y3 + 32);
  EXPECT_EQ(eula->linkLbl->frame().y, yLink + 32);
  // The shift is relative, so a repeated call that moved the views again would put label3 at y3 +
  // 64.
  eula->updateUI(true);  // the mode already laid out: nothing moves
  EXPECT_EQ(eula->label3->frame().y, y3 + 32);
  EXPECT_EQ(eula->linkLbl->frame().y, yLink + 32);
  eula->updateUI(false);
  EXPECT_FALSE(eula->label2->isHidden());
  EXPECT_EQ(eula->label3->frame().y, y3);
  EXPECT_EQ(eula->linkLbl->frame().y, yLink);
  // A longer text is centred by its fitted width.
  eula->linkLbl->setStringValue("A much longer licence agreement link text");
  // The mode is the same as before, yet the link must be centred again, because the longer text
  // has widened its frame with x unchanged.
  eula->updateUI(false);
  centred();

  // On screen: the script clicks the link (opening the document for the region) and accepts.
  auto delegate = std::make_shared<signin::AppDelegate>();
  eula->delegate = delegate;
  // The link needs all three pointer events: without Entered and Down before it, Up would not be
  // the end of a click.
  for (const char* line : {"window mouse entered linkLbl", "window mouse down linkLbl", "window mouse up linkLbl",
                           "window click acceptBtn"}) {
    scope.ui->addAnswer(line);
  }
  testing::internal::CaptureStdout();
  controller->showWindow();  // then closes
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[EulaView] viewDidDisappear\n");
  // Worked out while LANG still names XK, so it is the same path that the click on the link had to
  // open.
  const std::string document = signin::SettingsView::getEulaPath();
  ASSERT_NE(document.find("/EULA/EULA_us.rtf"), std::string::npos);  // XK has none of its own
  EXPECT_EQ(scope.of("workspace"), (Texts{"workspace file " + document}));
  // The region itself is stored, not the us of the fallback document. A later start compares
  // countries, and a stored US would look like a move to another country.
  EXPECT_EQ(signin::Defaults().lastEulaCountry(), "XK");
  EXPECT_EQ(signin::Defaults().eulaVersion(), "1");
  // The full-screen button went from the window while it was key.
  EXPECT_FALSE(controller->window()->standardWindowButton(2)->isEnabled());
  vop::platform::UserDefaults::resetStandard();
}

TEST(SigninLoading, TheIndicatorSpinsWhileOnScreen) {
  UiScope scope;
  const auto controller = scene(signin::kLoadingViewController);
  const auto loading = std::dynamic_pointer_cast<signin::LoadingView>(controller->contentViewController());
  ASSERT_TRUE(loading && loading->indicator);
  // The spinner already runs once the screen is loaded, before it is shown; leaving the screen is
  // what stops it.
  EXPECT_TRUE(loading->indicator->isAnimating());
  controller->showWindow();  // closes at once without answers
  EXPECT_FALSE(loading->indicator->isAnimating());
}

TEST(SigninSettings, FilledLinksAndTheResidentBox) {
  UiScope scope;
  kvtest::ScratchFolder scratch;
  vop::platform::UserDefaults::resetStandard();
  const auto controller = scene(signin::kSettingsViewController);
  const auto settings = std::dynamic_pointer_cast<signin::SettingsView>(controller->contentViewController());
  ASSERT_TRUE(settings && settings->linkLbl1 && settings->linkLbl2 && settings->linkLbl3 && settings->residentBtn &&
              settings->versionLbl && settings->aboutLbl && settings->copyrightLbl);
  EXPECT_EQ(settings->linkLbl2->stringValue(), signin::localized("STRID_privacy_policy"));
  for (const auto& link : {settings->linkLbl1, settings->linkLbl2, settings->linkLbl3}) {
    EXPECT_EQ(link->drawnColor(), rgb(240, 90, 35)) << link->name();
  }
  EXPECT_EQ(settings->versionLbl->stringValue(), "Ver. " + signin::Identity::shortVersionString());
  EXPECT_EQ(settings->copyrightLbl->stringValue(), signin::localized("STRID_copyright_mac"));
  EXPECT_EQ(settings->residentBtn->title(), signin::localized("STRID_resident_QRW"));
  // Nothing is stored at this point, so a missing value counts as resident and the box starts
  // ticked.
  EXPECT_TRUE(settings->residentBtn->isOn());  // a fresh installation: resident
  // Without an action a click could only follow href; the single workspace record at the end shows
  // that this link opens nothing either.
  EXPECT_FALSE(settings->linkLbl2->clickAction);
  // The logo view inside.
  const auto logo = signin::subview<signin::LogoView>(settings->view());
  ASSERT_TRUE(logo && logo->releaseNoteLink && logo->versionLbl);
  EXPECT_EQ(logo->releaseNoteLink->stringValue(), signin::localized("STRID_cmn_releasenote"));
  EXPECT_EQ(logo->releaseNoteLink->drawnColor(), rgb(240, 90, 35));
  EXPECT_EQ(logo->versionLbl->font(), vop::platform::Font::system(12));
  EXPECT_TRUE(std::holds_alternative<signin::LogoView::Version>(logo->state));
  // Until something else is known, the update address is the general download address.
  EXPECT_EQ(logo->updateUrl, logo->downloadUrl);

  // Optional values keep a notification posted without a value apart from one that carries false.
  std::vector<std::optional<bool>> posted;
  // The observer writes to a local vector, and the default centre outlives this test, so the token
  // must be given back before the vector goes out of scope.
  const auto token = vop::platform::NotificationCenter::defaultCenter().addObserver(
      signin::kResidentChanged,
      [&](const std::string&, const vop::platform::NotificationObject& object) { posted.push_back(object); });
  // If a label were taken for the box, a second entry would appear in posted, and the comparison
  // below allows just one.
  settings->onResidentBtnClicked(settings->linkLbl1);  // not a button: nothing
  // The privacy-policy link only changes colour; the licence-information link opens the text; the
  // box is cleared.
  for (const char* line : {"window mouse entered linkLbl2", "window mouse down linkLbl2", "window mouse up linkLbl2",
                           "window mouse entered linkLbl3", "window mouse down linkLbl3", "window mouse up linkLbl3",
                           "window click residentBtn"}) {
    scope.ui->addAnswer(line);
  }
  controller->showWindow();
  vop::platform::NotificationCenter::defaultCenter().removeObserver(token);
  // One click on the ticked box clears it, posts false once and stores the same value.
  EXPECT_EQ(posted, (std::vector<std::optional<bool>>{false}));
  EXPECT_FALSE(signin::Defaults().settingsResident());
  // The release happened inside the link and no Exited followed, so the hover colour stays.
  EXPECT_EQ(settings->linkLbl2->drawnColor(), signin::LinkColors::hoverColor());
  const Texts workspace = scope.of("workspace");
  ASSERT_EQ(workspace.size(), 1u);
  EXPECT_NE(workspace[0].find("/License.txt"), std::string::npos);
  vop::platform::UserDefaults::resetStandard();
}

// ---- privacy policy ----

struct PpRun {
  // Must stay declared before pp: members are initialised in the order of their declaration, and
  // pp is taken from this controller.
  std::shared_ptr<vop::platform::WindowController> controller = scene(signin::kPpViewController);
  std::shared_ptr<signin::PpView> pp = std::dynamic_pointer_cast<signin::PpView>(controller->contentViewController());
  std::vector<signin::PpView::Info> successes;
  int failures = 0;
  std::string out;
  // Both callbacks hold the address of this object, so a PpRun must not be copied or moved once it
  // is built.
  PpRun() {
    pp->onSuccess = [this](const signin::PpView::Info& info) { successes.push_back(info); };
    pp->onFailed = [this] { ++failures; };
  }
  // The addresses go straight to the navigation decision and no page is loaded. Each one must be
  // allowed, whatever the screen reads from it. The printed lines of the whole list end up in out,
  // replacing those of an earlier call.
  void navigate(const std::vector<std::string>& urls) {
    testing::internal::CaptureStdout();
    for (const std::string& url : urls) {
      EXPECT_EQ(pp->decidePolicyForNavigationAction(*pp->webView, {url, false}), vop::platform::PolicyDecision::Allow);
    }
    out = testing::internal::GetCapturedStdout();
  }
};

TEST(SigninPp, NavigationSequences) {
  UiScope scope;
  const std::string base = "https://pp.example.invalid/pp/";
  using Info = signin::PpView::Info;
  // The expected checkDate and info are the state after the last address; successes holds what was
  // handed to the callback, one entry for each call.
  struct Case {
    const char* what;
    std::vector<std::string> urls;
    std::optional<std::string> checkDate;
    Info info;
    std::vector<Info> successes;
    int failures;
  };
  // Merged from two pages: the first brings server_date and optin, the closing step adds
  // region_group and version.
  const Info four{{"server_date", "D"}, {"optin", "1"}, {"region_group", "EU"}, {"version", "3"}};
  // Query items pile up across pages, a later value replaces an earlier one, and an item without a
  // value is dropped. The first server_date becomes checkDate and stays: with D first and E at the
  // closing step, the info shows E, checkDate is still D, and the step fails. A closing step as
  // the very first page fails too, although checkDate ends as D. The step counts only in the path
  // and only in lower case.
  const Case cases[] = {
      {"first page", {base + "step1?server_date=D&optin=1"}, "D", {{"server_date", "D"}, {"optin", "1"}}, {}, 0},
      {"success",
       {base + "step1?server_date=D&optin=1", base + "pp_after_step?server_date=D&region_group=EU&version=3"},
       "D",
       four,
       {four},
       0},
      {"another date",
       {base + "step1?server_date=D&optin=1", base + "pp_after_step?server_date=E&region_group=EU&version=3"},
       "D",
       {{"server_date", "E"}, {"optin", "1"}, {"region_group", "EU"}, {"version", "3"}},
       {},
       1},
      {"closing step first", {base + "pp_after_step?server_date=D"}, "D", {{"server_date", "D"}}, {}, 1},
      {"closing step without a query",
       {base + "step1?server_date=D&optin=1", base + "done/pp_after_step"},
       "D",
       {{"server_date", "D"}, {"optin", "1"}},
       {},
       1},
      {"repeated and valueless items", {base + "step1?optin=0&optin=1&version"}, std::nullopt, {{"optin", "1"}}, {}, 0},
      {"the step is looked for in the path only",
       {base + "step1?server_date=D&next=pp_after_step"},
       "D",
       {{"server_date", "D"}},
       {},
       0},
      {"case counts", {base + "PP_AFTER_STEP?server_date=D"}, "D", {{"server_date", "D"}}, {}, 0},
  };
  for (const Case& c : cases) {
    // A new screen for each case, since checkDate and the collected items would otherwise carry
    // over.
    PpRun run;
    run.navigate(c.urls);
    EXPECT_EQ(run.pp->checkDate, c.checkDate) << c.what;
    EXPECT_EQ(run.pp->ppInfo, c.info) << c.what;
    EXPECT_EQ(run.successes, c.successes) << c.what;
    EXPECT_EQ(run.failures, c.failures) << c.what;
  }

  // The lines: one per saved query, none for a step without one.
  PpRun lines;
  // Of the four addresses, only the closing step without a query counts as a failure, and it
  // prints nothing. The empty and the malformed address print a line each but do not call
  // onFailed. The saved items are printed by key, so optin comes before server_date although the
  // query has them the other way round.
  lines.navigate({base + "step1?server_date=D&optin=1", base + "pp_after_step", "", "http://[bad"});
  EXPECT_EQ(lines.out,
            "Saved temp pp info: [\"optin\": \"1\", \"server_date\": \"D\"]\n"
            "Error: Could not found navigated web view url\n"
            "Error: Could not parse url components: http://[bad\n");
  EXPECT_EQ(lines.failures, 1);

  // A fixed date from the owner; missing callbacks are skipped.
  PpRun fixed;
  fixed.pp->checkDate = "F";
  fixed.pp->onSuccess = nullptr;
  // With the date given beforehand, the closing step can come first without a failure, and the
  // page's date does not replace the owner's.
  fixed.navigate({base + "pp_after_step?server_date=F&optin=1"});
  EXPECT_EQ(fixed.pp->checkDate, "F");
  EXPECT_EQ(fixed.pp->ppInfo, (Info{{"server_date", "F"}, {"optin", "1"}}));
  EXPECT_EQ(fixed.failures, 0);
}

TEST(SigninPp, TheIndicatorSpinsUntilALoadEnds) {
  UiScope scope;
  PpRun run;
  ASSERT_TRUE(run.pp->indicator && run.pp->webView);
  EXPECT_TRUE(run.pp->indicator->isAnimating());
  EXPECT_FALSE(run.pp->indicator->isHidden());
  // The callback is called directly, so no network is needed; it has to both stop the indicator
  // and hide it.
  run.pp->didFailNavigation(*run.pp->webView, {-1004, "cannot connect"});
  EXPECT_FALSE(run.pp->indicator->isAnimating());
  EXPECT_TRUE(run.pp->indicator->isHidden());
  EXPECT_EQ(run.failures, 0);  // a failed load is not reported
}

}  // namespace
