// The application's identity: version texts and name from the bundle information, the user
// agent, and window centring.
#include <gtest/gtest.h>

#include <fstream>

#include "TestSupport.h"
#include "signin/Identity.h"

using namespace signin::Identity;

namespace {

TEST(SigninIdentity, TheBuiltBundleCarriesItsInformation) {
  const auto info = bundleInfo(VOP_SIGNIN_APP);
  ASSERT_TRUE(info);
  EXPECT_EQ(vop::platform::textValue(*info, "CFBundleName"), "VopExternalTool");
  EXPECT_EQ(vop::platform::textValue(*info, "CFBundleShortVersionString"), VOP_PROJECT_VERSION);
  EXPECT_EQ(vop::platform::textValue(*info, "CFBundleIdentifier"), "com.arvo.VopExternalTool");
  // The test program is in no bundle.
  EXPECT_EQ(appName(), "Unknown");
  EXPECT_EQ(shortVersionString(), "");
}

TEST(SigninIdentity, VersionPartsUserAgentAndCentring) {
  // Empty parts are skipped, so "1..2" gives "1.2"; fewer than two remaining parts, as in "3" or
  // ".4.", give nothing.
  const std::pair<const char*, std::optional<std::string>> versions[] = {{"1.2.3", "1.2"},   {"10.0", "10.0"},
                                                                         {"1..2", "1.2"},    {"3", std::nullopt},
                                                                         {"", std::nullopt}, {".4.", std::nullopt}};
  for (const auto& [version, two] : versions) EXPECT_EQ(firstTwoVersionParts(version), two) << version;

  kvtest::ScratchFolder scratch;
  const auto release = scratch.path() / "os-release";
  // Both names are present to show that PRETTY_NAME is the one used; a missing file gives plain
  // "Linux".
  std::ofstream(release) << "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n";
  EXPECT_EQ(operatingSystemVersionString(release.string()), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(operatingSystemVersionString((scratch.path() / "none").string()), "Linux");
  // Outside a bundle the name is "Unknown" and the version empty, hence nothing between the slash
  // and the space.
  EXPECT_EQ(userAgent(), "Unknown/ (macOS " + operatingSystemVersionString() + ")");

  // Half the free space on each axis: (1440 - 400) / 2 = 520 and (900 - 300) / 2 = 300.
  const Point a = centeredOrigin(Size{1440, 900}, Size{400, 300});
  EXPECT_EQ(a.x, 520);
  EXPECT_EQ(a.y, 300);
  // Without a screen the result equals centring in 1024 by 768: (1024 - 720) / 2 = 152 and (768 -
  // 500) / 2 = 134.
  const Point b = centeredOrigin(std::nullopt, Size{720, 500});
  EXPECT_EQ(b.x, 152);
  EXPECT_EQ(b.y, 134);
}

}  // namespace
