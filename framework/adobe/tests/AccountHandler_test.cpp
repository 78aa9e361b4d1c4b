// The account rows: names as values, the group's visibility, and a call without a parameter array.
#include <gtest/gtest.h>

#include "FakeHost.h"
#include "framework/adobe/AdobeAccountSettingHandler.h"

namespace {

using namespace zenoth::framework::adobe;
namespace A = AccountIndex;

std::shared_ptr<zenoth::core::IAccountSettingHandler> accountOf(fakehost::Call& call, bool withArray = true) {
  return std::make_shared<AdobeAccountSettingHandler>(&call.in, &call.out, call.paramArray(withArray));
}

TEST(AccountHandler, IdentifierAndVersionAreButtonNames) {
  fakehost::Call call;
  auto h = accountOf(call);
  ASSERT_TRUE(h->accountID()->set("someone@example.com"));
  EXPECT_STREQ(call.params[A::SIGN_OUT].name, "someone@example.com");
  EXPECT_EQ(h->accountID()->get(), "someone@example.com");
  EXPECT_EQ(call.params[A::SIGN_OUT].change_flags & FX_CHANGE_FLAG_CHANGED_VALUE, 0);  // a name, not a value
  ASSERT_EQ(call.updates, std::vector<std::int32_t>{A::SIGN_OUT});

  // The host's field holds 31 bytes: a longer text is cut there.
  h->version()->set("Version " + std::string(40, '9'));
  EXPECT_EQ(h->version()->get().size(), 31u);
  EXPECT_TRUE(h->version()->setVisible(false));  // carried by the button's own wrapper
  EXPECT_EQ(call.params[A::HELP].ui_flags, 0u);
}

TEST(AccountHandler, GroupHidesEveryAccountRow) {
  fakehost::Call call;
  auto h = accountOf(call);
  EXPECT_TRUE(h->signInGroup()->setVisible(false));
  for (std::int32_t i = A::GROUP; i <= A::GROUP_END; ++i) EXPECT_EQ(call.params[i].ui_flags, 0x220u) << i;
  EXPECT_EQ(call.params[A::HELP].ui_flags, 0u);
  EXPECT_TRUE(h->signInGroup()->setVisible(true));
  EXPECT_FALSE(h->signInButton()->getEditable());  // shown again, still disabled
  EXPECT_TRUE(h->signInButton()->setEditable(true));
  EXPECT_TRUE(h->signInButton()->getEditable());
  EXPECT_FALSE(h->viewAccountButton()->getEditable());
}

TEST(AccountHandler, WithoutParameterArray) {
  fakehost::Call call;
  call.params[A::SIGN_OUT].name[0] = 'x';
  auto h = accountOf(call, false);
  EXPECT_EQ(h->accountID()->get(), "");
  h->accountID()->set("someone");
  EXPECT_STREQ(call.params[A::SIGN_OUT].name, "x");
  EXPECT_TRUE(call.updates.empty());
  EXPECT_FALSE(h->signOutButton()->getVisible());
  EXPECT_FALSE(h->signOutButton()->getEditable());
}

}  // namespace
