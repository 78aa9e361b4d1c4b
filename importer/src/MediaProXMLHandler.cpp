/*
 * Reads media profile XML into a list of clip records, one for each entry under Contents, from the
 * first Material on, that has a uri. The stream overload of parse does the reading: shared
 * properties go into a template record, and each entry fills its own copy of it. The path overload
 * adds retries while the file's length keeps changing, and reports a failure to the handler only
 * once it gives up. MediaProMediaKindParser shares the properties step and skips the contents.
 */
#include "arvo/importer/xml/MediaProXMLHandler.h"

#include <rapidxml/rapidxml.hpp>

#include <thread>

#include "XmlElementReading.h"
#include "arvo/importer/ImporterCommon.h"
#include "arvo/importer/Limits.h"
#include "arvo/importer/xml/RapidXmlDocument.h"
#include "kv/KvFileSystem.h"

using namespace arvo::importer::xmlread;
using Clip = KORVANE_XML::MEDIAPROCLIP;

namespace {

void readProperties(const Node& mediaProfile, Clip& record) {
  const Node* properties = firstChild(mediaProfile, "Properties");
  if (properties == nullptr) return;
  if (const Node* system = firstChild(*properties, "System")) {
    readAttributes(*system, {{"systemId", &record.systemId}, {"systemKind", &record.systemKind}});
  }
  if (const Node* attached = firstChild(*properties, "Attached")) {
    readAttributes(*attached,
                   {{"mediaId", &record.mediaId}, {"mediaKind", &record.mediaKind}, {"mediaName", &record.mediaName}});
  }
}

std::wstring uriOf(const Attribute& a) { return KORVANE_XML::ensureURI(wide(a.value(), a.value_size())); }

}  // namespace

MediaProClips MediaProXMLHandler::parse(std::istream& in, IXMLErrorHandler* handler) {
  setErrorHandler(handler);
  MediaProClips clips;
  // The document owns the nodes, so it must outlive the walk; the records take their own wide
  // strings.
  const auto document = RapidXmlReader(handler).node(in, 0);
  if (document) ParseMediaProXML(document->document(), clips);
  return clips;
}

// Tries again only while the file's length differs from the attempt before. Lengths of 4096 and
// then 8192 lead to a third try if the limit allows; 4096 twice stops after the second, and an
// empty file stops after the first, as previousLength starts at 0.
MediaProClips MediaProXMLHandler::parse(const std::wstring& path, IXMLErrorHandler* handler) {
  using arvo::importer::limits::kMediaProReadAttempts;
  std::streamoff previousLength = 0;
  bool failed = false;
  std::string lastMessage;
  std::string lastWhere;
  for (int attempt = 1; attempt <= kMediaProReadAttempts; ++attempt) {
    auto stream = KvFileSystem::openInputStream(path);
    // A file that cannot be opened ends the loop; if no earlier attempt failed in parsing, the
    // handler hears nothing and the list is simply empty.
    if (!stream || !stream->good()) break;
    // Takes the place of the caller's handler so that a failed attempt stays within this loop.
    // parse passes its address to setErrorHandler, so the caller's handler has to be put back on
    // success and after the loop alike.
    MediaProXMLErrorThrower thrower;
    try {
      MediaProClips clips = parse(*stream, &thrower);
      setErrorHandler(handler);  // the thrower ends with this call
      return clips;
    } catch (const std::exception& e) {
      failed = true;
      lastMessage = e.what();
      lastWhere = thrower.hasError() ? thrower.where() : std::string();
    }
    // A stream with its fail bit set will not seek, so the state is cleared first. If the length
    // still cannot be taken, it counts as unchanged and ends the retries.
    stream->clear();
    stream->seekg(0, std::ios::end);
    const std::streamoff length = stream->fail() ? previousLength : std::streamoff(stream->tellg());
    stream.reset();
    // A file of unchanged length will not parse better on another try.
    if (length == previousLength || attempt == kMediaProReadAttempts) break;
    previousLength = length;
    if (onRetry) onRetry(attempt);
    std::this_thread::sleep_for(arvo::importer::limits::kMediaProRetryPause);
  }
  setErrorHandler(handler);
  if (handler != nullptr && failed) {
    // Both texts are this call's own copies: the text of the failed attempt is gone.
    handler->error(rapidxml::parse_error(lastMessage.c_str(), const_cast<char*>(lastWhere.c_str())));
  }
  return MediaProClips();
}

void MediaProXMLHandler::ParseMediaProXML(const Node& node, MediaProClips& clips) const {
  const Node* mediaProfile = firstChild(node, "MediaProfile");
  if (mediaProfile == nullptr) return;
  // Properties have to be read before the contents, since each clip starts as a copy of templ.
  Clip templ;
  ParsePropertiesElement(*mediaProfile, templ);
  ParseContentsElement(*mediaProfile, templ, clips);
}

void MediaProXMLHandler::ParsePropertiesElement(const Node& mediaProfile, Clip& record) const {
  readProperties(mediaProfile, record);
}

void MediaProXMLHandler::ParseContentsElement(const Node& mediaProfile, const Clip& templ, MediaProClips& clips) const {
  // Drops what clips held even if there is no Contents; without a MediaProfile this method is not
  // reached and clips stays untouched.
  clips.clear();
  const Node* contents = firstChild(mediaProfile, "Contents");
  if (contents == nullptr) return;
  // The first Material and every later sibling, whatever its name.
  for (const Node* material = firstChild(*contents, "Material"); material != nullptr;
       material = material->next_sibling()) {
    Clip record = templ;
    if (ParseMaterialElement(*material, record)) clips.push_back(std::move(record));
  }
}

// Returns whether a uri attribute was present, even an empty one; ParseContentsElement drops the
// record otherwise.
bool MediaProXMLHandler::ParseMaterialElement(const Node& material, Clip& record) const {
  bool hasUri = false;
  for (const Attribute* a = material.first_attribute(); a != nullptr; a = a->next_attribute()) {
    if (named(a->name(), a->name_size(), "uri")) {
      record.uri = uriOf(*a);
      hasUri = true;
    }
  }
  readAttributes(material, {{"aspectRatio", &record.aspectRatio},
                            {"videoType", &record.videoType},
                            {"audioType", &record.audioType},
                            {"ch", &record.ch},
                            {"dur", &record.dur},
                            {"fps", &record.fps},
                            {"offset", &record.offset},
                            {"status", &record.status},
                            {"type", &record.type},
                            {"umid", &record.umid},
                            {"title", &record.title}});
  ParseProxyElement(material, record);
  ParseComponentElement(material, record);
  ParseRelevantInfoElement(material, record);
  return hasUri;
}

void MediaProXMLHandler::ParseProxyElement(const Node& material, Clip& record) const {
  for (const Node* proxy = firstChild(material, "Proxy"); proxy != nullptr; proxy = proxy->next_sibling()) {
    // next_sibling() without a name steps through all siblings, so others are filtered out here.
    // Several Proxy elements share one set of fields, and the last uri wins.
    if (!isNamed(*proxy, "Proxy")) continue;
    for (const Attribute* a = proxy->first_attribute(); a != nullptr; a = a->next_attribute()) {
      if (named(a->name(), a->name_size(), "uri")) record.proxyUri = uriOf(*a);
    }
    readAttributes(*proxy, {{"type", &record.proxyType},
                            {"videoType", &record.proxyVideoType},
                            {"audioType", &record.proxyAudioType},
                            {"umid", &record.proxyUmid}});
  }
}

void MediaProXMLHandler::ParseComponentElement(const Node& material, Clip& record) const {
  // Attributes not listed here, apart from uri, are left out of the component's map.
  static const char* const kKnown[] = {"type", "offset",    "dur",       "fps", "aspectRatio",
                                       "ch",   "videoType", "audioType", "umid"};
  for (const Node* component = firstChild(material, "Component"); component != nullptr;
       component = component->next_sibling()) {
    if (!isNamed(*component, "Component")) continue;
    std::unordered_map<std::wstring, std::wstring> map;
    std::wstring uri;
    for (const Attribute* a = component->first_attribute(); a != nullptr; a = a->next_attribute()) {
      if (named(a->name(), a->name_size(), "uri")) {
        uri = wide(a->value(), a->value_size());
        map[L"uri"] = KORVANE_XML::ensureURI(uri);
        continue;
      }
      for (const char* known : kKnown) {
        if (named(a->name(), a->name_size(), known)) {
          map[wide(a->name(), a->name_size())] = wide(a->value(), a->value_size());
        }
      }
    }
    record.components.push_back(std::move(map));
    // Pushed for each component, empty when it has no uri, so that one index means the same
    // component in both vectors. This is the text as read, while the map's uri went through
    // ensureURI.
    record.componentUris.push_back(std::move(uri));
  }
}

void MediaProXMLHandler::ParseRelevantInfoElement(const Node& material, Clip& record) const {
  // Maps the type word to the record field that takes the uri; a type not listed here is ignored.
  // When two entries share a type, the later uri replaces the earlier.
  const std::pair<const char*, std::wstring Clip::*> kTypes[] = {{"XML", &Clip::xmlUri},
                                                                 {"BiM", &Clip::bimUri},
                                                                 {"PPN", &Clip::ppnUri},
                                                                 {"PD-EDL", &Clip::pdEdlUri},
                                                                 {"JPG", &Clip::jpgUri}};
  // The first RelevantInfo and every later sibling, whatever its name.
  for (const Node* info = firstChild(material, "RelevantInfo"); info != nullptr; info = info->next_sibling()) {
    const Attribute* type = firstAttribute(*info, "type");
    if (type == nullptr || type->value_size() == 0) continue;
    for (const auto& [word, field] : kTypes) {
      if (!named(type->value(), type->value_size(), word)) continue;
      // Without a uri the field keeps what it had.
      if (const Attribute* uri = firstAttribute(*info, "uri")) record.*field = uriOf(*uri);
    }
  }
}

// Returns an empty string when the input gives no document or has no MediaProfile. Contents is not
// looked at.
std::wstring MediaProMediaKindParser::parse(std::istream& in, IXMLErrorHandler* handler) {
  const auto document = RapidXmlReader(handler).node(in, 0);
  if (!document) return std::wstring();
  const Node* mediaProfile = firstChild(document->document(), "MediaProfile");
  if (mediaProfile == nullptr) return std::wstring();
  Clip scratch;
  readProperties(*mediaProfile, scratch);
  return scratch.mediaKind;
}
