// The facade over the online services: its operations reach the module's service object, and
// installing it replaces the offline default once.
#include <gtest/gtest.h>

#include "zenoth/core/OnlineServiceHandler.h"
#include "zenoth/core/ServiceHandleManager.h"
#include "zenoth/module/ServiceHandler.h"

namespace {

using zenoth::core::OnlineServiceHandler;
using zenoth::core::ServiceHandleManager;

TEST(OnlineServices, FacadeOperationsReachTheServiceObject) {
  zenoth::module::ServiceHandler services;
  OnlineServiceHandler online(services);
  online.setVersionInfo();
  EXPECT_EQ(services.getDiffVersion(), "0");
  EXPECT_EQ(online.getDiffVersion(), "0");
  online.setLatestFlg(true);
  online.setMustUpdateFlg(true);
  online.setNoticeFlg(true);
  EXPECT_TRUE(services.getLatestFlg() && services.getMustUpdateFlg() && services.getNoticeFlg());
  online.setConstLatestFlg();
  online.setConstNoticeFlg();
  EXPECT_FALSE(online.getLatestFlg());
  EXPECT_FALSE(online.getNoticeFlg());
  EXPECT_TRUE(online.getMustUpdateFlg());
  // No request recorded a status: the network counts as usable.
  EXPECT_FALSE(online.isNetworkEnabled());
}

TEST(OnlineServices, InstallingReplacesTheOfflineDefaultOnce) {
  const auto previous = ServiceHandleManager::setServiceHandler(nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<OnlineServiceHandler>(ServiceHandleManager::serviceHandler()), nullptr);
  zenoth::core::installOnlineServices(nullptr);
  const auto installed = std::dynamic_pointer_cast<OnlineServiceHandler>(ServiceHandleManager::serviceHandler());
  ASSERT_NE(installed, nullptr);
  zenoth::core::installOnlineServices(nullptr);
  EXPECT_EQ(ServiceHandleManager::serviceHandler(), installed);
  ServiceHandleManager::setServiceHandler(previous);
}

}  // namespace
