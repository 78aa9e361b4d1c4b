// Readers of the media profile (MEDIAPRO.XML, root "MediaProfile"): every material of the medium
// with the medium's properties, and the medium's kind alone.
#pragma once

#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "arvo/importer/xml/NrtRecord.h"
#include "arvo/importer/xml/XMLErrorHandlers.h"

namespace rapidxml {
template <class Ch>
class xml_node;
}  // namespace rapidxml

using MediaProClips = std::vector<KORVANE_XML::MEDIAPROCLIP>;

class MediaProXMLHandler : public ArvoXMLParser<MediaProClips, std::istream> {
 public:
  using Node = rapidxml::xml_node<char>;

  // One record per material with a "uri", in document order; empty when the document cannot be
  // read (reported to handler) or has no MediaProfile root.
  MediaProClips parse(std::istream& in, IXMLErrorHandler* handler) override;
  // Opens the file itself; a document that does not parse is read again after a short pause
  // (limits::kMediaProRetryPause) while the file's length keeps changing, at most
  // limits::kMediaProReadAttempts times in all. The caller's handler hears once, after the last
  // attempt, of the last parse failure (a file that cannot be opened at the first attempt is not
  // reported).
  MediaProClips parse(const std::wstring& path, IXMLErrorHandler* handler);

  void ParseMediaProXML(const Node& node, MediaProClips& clips) const;
  void ParsePropertiesElement(const Node& mediaProfile, KORVANE_XML::MEDIAPROCLIP& record) const;
  void ParseContentsElement(const Node& mediaProfile, const KORVANE_XML::MEDIAPROCLIP& templ,
                            MediaProClips& clips) const;
  bool ParseMaterialElement(const Node& material, KORVANE_XML::MEDIAPROCLIP& record) const;
  void ParseProxyElement(const Node& material, KORVANE_XML::MEDIAPROCLIP& record) const;
  void ParseComponentElement(const Node& material, KORVANE_XML::MEDIAPROCLIP& record) const;
  void ParseRelevantInfoElement(const Node& material, KORVANE_XML::MEDIAPROCLIP& record) const;

  // Told before each further attempt of the path form (with the number of attempts made so far),
  // before its pause.
  std::function<void(int attemptsMade)> onRetry;
};

class MediaProMediaKindParser : public ArvoXMLParser<std::wstring, std::istream> {
 public:
  // MediaProfile/Properties/Attached@mediaKind; empty when missing or unreadable.
  std::wstring parse(std::istream& in, IXMLErrorHandler* handler) override;
};
