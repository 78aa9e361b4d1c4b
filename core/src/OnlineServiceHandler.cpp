/*
 * Passes the online service calls of the core on to the service object that
 * ServiceHandler::getInstance returns, held in m_services from construction on. The handler adds
 * no state or checks of its own, so results and side effects are those of that object.
 * installOnlineServices makes such a handler known to ServiceHandleManager, through which the rest
 * of the core reaches the services.
 */
#include "zenoth/core/OnlineServiceHandler.h"

#include "kv/KvCommon.h"
#include "zenoth/core/ServiceHandleManager.h"
#include "zenoth/module/PluginMetricsStore.h"
#include "zenoth/module/ServiceHandler.h"
#include "zenoth/module/ServiceLog.h"

namespace zenoth::core {

OnlineServiceHandler::OnlineServiceHandler() : m_services(zenoth::module::ServiceHandler::getInstance()) {}

void OnlineServiceHandler::setConstLatestFlg() { m_services.setConstLatestFlg(); }
void OnlineServiceHandler::setConstNoticeFlg() { m_services.setConstNoticeFlg(); }
void OnlineServiceHandler::setVersionInfo() { m_services.setVersionInfo(); }
void OnlineServiceHandler::checkLatestVersionInfo() { m_services.checkLatestVersionInfo(); }
std::string OnlineServiceHandler::getDiffVersion() { return m_services.getDiffVersion(); }
std::string OnlineServiceHandler::getMinVersion() { return m_services.getMinVersion(); }
std::string OnlineServiceHandler::getUrl() { return m_services.getUrl(); }
void OnlineServiceHandler::setLatestFlg(bool value) { m_services.setLatestFlg(value); }
void OnlineServiceHandler::setMustUpdateFlg(bool value) { m_services.setMustUpdateFlg(value); }
void OnlineServiceHandler::setNoticeFlg(bool value) { m_services.setNoticeFlg(value); }
bool OnlineServiceHandler::getLatestFlg() { return m_services.getLatestFlg(); }
bool OnlineServiceHandler::getMustUpdateFlg() { return m_services.getMustUpdateFlg(); }
bool OnlineServiceHandler::getNoticeFlg() { return m_services.getNoticeFlg(); }
bool OnlineServiceHandler::isNetworkEnabled() { return m_services.isNetworkEnabled(); }
void OnlineServiceHandler::checkNotification(bool& show) { m_services.checkNotification(show); }
void OnlineServiceHandler::runNotificationDialog() { m_services.runNotificationDialog(); }
void OnlineServiceHandler::runReNotificationDialog() { m_services.runReNotificationDialog(); }
std::int32_t OnlineServiceHandler::loadDetailButtonCount() { return m_services.loadDetailButtonCount(); }
// The service answers with a bool while this interface returns an integer: 1 for true, 0 for
// false.
std::int32_t OnlineServiceHandler::clearDetailButtonClicks() { return m_services.clearDetailButtonClicks() ? 1 : 0; }
std::string OnlineServiceHandler::getAccountPageUrl() { return m_services.getAccountPageUrl(); }
void OnlineServiceHandler::ClearStatus() { m_services.ClearStatus(); }
void OnlineServiceHandler::clearServiceInfo() { m_services.clearServiceInfo(); }
void OnlineServiceHandler::CheckServiceInfo() { m_services.CheckServiceInfo(); }
std::string OnlineServiceHandler::getEmail() { return m_services.getEmail(); }

// Both log sinks get the same function, and they are set before the handler is built, so they are
// in place by the time its constructor asks for the service instance.
void installOnlineServices(void (*logLine)(int level, const char* category, const char* message)) {
  zenoth::module::setServiceLogSink(logLine);
  zenoth::module::setPluginMetricsLogSink(logLine);
  // The cast gives null both when no handler is set and when the current one is of another type;
  // in either case a new handler is installed. A repeated call therefore replaces the sinks but
  // keeps an OnlineServiceHandler that is already there.
  if (!std::dynamic_pointer_cast<OnlineServiceHandler>(ServiceHandleManager::serviceHandler()))
    ServiceHandleManager::setServiceHandler(std::make_shared<OnlineServiceHandler>());
}

}  // namespace zenoth::core
