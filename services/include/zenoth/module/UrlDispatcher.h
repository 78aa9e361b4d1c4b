// Service environments and their addresses. The environment name comes from "target_env.txt"
// (ServiceHandler::getEnvInfo); hosts are service settings (ServiceSettings.h).
#pragma once

#include <map>
#include <string>

namespace zenoth::module {

class UrlDispatcher {
 public:
  static constexpr const char* QUERY_PRODUCT = "VireonOmnelPlugin";
  static constexpr const char* APP_TYPE = "vopplugin";

  // Kind of the name ("DEV" 0, "QA"/"QA_AUTH" 1, "QA2" 2, "QA7" 3, "STG" 4), else 5.
  explicit UrlDispatcher(const std::string& environment);
  virtual ~UrlDispatcher() = default;

  int kind() const { return m_kind; }
  std::string makeVersionUrl() const;
  std::string makeMassageUrl() const;
  std::string makeInfoUrl() const;
  std::string makeTokenUrl() const;

 private:
  int m_kind = 5;
  std::map<std::string, int> m_kinds;
  std::map<int, std::string> m_versionHosts;
  std::map<int, std::string> m_imagingHosts;
};

}  // namespace zenoth::module
