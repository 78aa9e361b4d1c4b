// Receives the problems that the XML readers report.
#pragma once

namespace rapidxml {
class parse_error;
}  // namespace rapidxml

class IXMLErrorHandler {
 public:
  virtual ~IXMLErrorHandler() = default;
  // One call for each problem a reader reports.
  virtual void error(const rapidxml::parse_error& e) = 0;
  // Whether error has been called on this object.
  virtual bool hasError() const = 0;
};
