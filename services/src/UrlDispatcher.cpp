/*
 * Turns an environment name into a small number and builds service addresses from two host tables
 * keyed by that number. The constructor fills both tables from the settings, and the const methods
 * then look up a host and append a path or a query. A number without a row makes at() throw
 * std::out_of_range, so a new environment needs a row in both tables.
 */
#include "zenoth/module/UrlDispatcher.h"

#include "zenoth/module/PlatformHelpers.h"
#include "zenoth/module/ServiceHandler.h"
#include "zenoth/module/ServiceSettings.h"

namespace zenoth::module {

UrlDispatcher::UrlDispatcher(const std::string& environment)
    : m_kinds{{"DEV", 0}, {"QA", 1}, {"QA_AUTH", 1}, {"QA2", 2}, {"QA7", 3}, {"STG", 4}} {
  ServiceSettings settings = serviceSettings();
  // Kinds 2 and 3 share the QA host here but have imaging hosts of their own: "QA7" is kind 3 and
  // pairs the QA version host with the QA7 imaging host.
  m_versionHosts = {{0, settings.versionNewsService["DEV"]}, {1, settings.versionNewsService["QA"]},
                    {2, settings.versionNewsService["QA"]},  {3, settings.versionNewsService["QA"]},
                    {4, settings.versionNewsService["STG"]}, {5, settings.versionNewsService["PROD"]}};
  m_imagingHosts = {{0, settings.imagingWebService["DEV"]}, {1, settings.imagingWebService["QA"]},
                    {2, settings.imagingWebService["QA2"]}, {3, settings.imagingWebService["QA7"]},
                    {4, settings.imagingWebService["STG"]}, {5, settings.imagingWebService["PROD"]}};
  // A name that is not in the table, such as "PROD", is no error: m_kind keeps its initial value.
  const auto found = m_kinds.find(environment);
  if (found != m_kinds.end()) m_kind = found->second;
}

std::string UrlDispatcher::makeVersionUrl() const { return m_versionHosts.at(m_kind) + "/?product=" + QUERY_PRODUCT; }

std::string UrlDispatcher::makeMassageUrl() const {
  // Kind 0 ("DEV") gets the plain version address, without language and country.
  if (m_kind == 0) return makeVersionUrl();
  std::string country;
  getSysCountry(country);
  return m_versionHosts.at(m_kind) + "/?product=" + QUERY_PRODUCT + "&lang=" + ServiceHandler::getLanguageCode() +
         "&country=" + country;
}

std::string UrlDispatcher::makeInfoUrl() const { return m_imagingHosts.at(m_kind) + "/api/v1/user/me"; }

std::string UrlDispatcher::makeTokenUrl() const { return m_imagingHosts.at(m_kind) + "/api/v1/oauth2/token"; }

}  // namespace zenoth::module
