// Prints what the disc and card readers make of a file, as JSON, with every report their handler
// received.
//   disc_dump mediapro|kind|smil|discmeta|planning FILE
//   disc_dump mediapro-path FILE [--wait-between MARKER]
// mediapro-path reads through the path form; with --wait-between, before each further attempt it
// creates MARKER and waits (up to two minutes) until another process has removed it.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "RecordingHandler.h"
#include "ToolSupport.h"
#include "arvo/importer/xml/DiscXMLHandlers.h"
#include "arvo/importer/xml/MediaProXMLHandler.h"
#include "kv/KvFileSystem.h"
#include "kv/KvString.h"

namespace {

using nlohmann::json;

// Record texts are wide strings while nlohmann::json holds UTF-8, so the texts of a record pass
// through here before they go into a json value.
std::string u8(const std::wstring& text) { return KvWideToUtf8(text); }

// The fields are written without a test for empty text, so the printed clips have the same keys
// and an empty field shows as "".
json clipJson(const KORVANE_XML::MEDIAPROCLIP& c) {
  json components = json::array();
  for (const auto& map : c.components) {
    // Starting from json::object() makes a component without entries print as {}; a default json
    // value would print as null.
    json m = json::object();
    for (const auto& [key, value] : map) m[u8(key)] = u8(value);
    components.push_back(m);
  }
  // For the same reason the lists start as json::array(): a clip without URIs prints [] and not
  // null.
  json uris = json::array();
  for (const auto& uri : c.componentUris) uris.push_back(u8(uri));
  // nlohmann::json turns a braced list into an object only when each element is a pair that starts
  // with a string. One element of another shape would turn the whole result into an array.
  return {{"mediaId", u8(c.mediaId)},
          {"mediaKind", u8(c.mediaKind)},
          {"mediaName", u8(c.mediaName)},
          {"systemId", u8(c.systemId)},
          {"systemKind", u8(c.systemKind)},
          {"uri", u8(c.uri)},
          {"title", u8(c.title)},
          {"type", u8(c.type)},
          {"videoType", u8(c.videoType)},
          {"audioType", u8(c.audioType)},
          {"fps", u8(c.fps)},
          {"dur", u8(c.dur)},
          {"ch", u8(c.ch)},
          {"aspectRatio", u8(c.aspectRatio)},
          {"offset", u8(c.offset)},
          {"umid", u8(c.umid)},
          {"status", u8(c.status)},
          {"proxyUri", u8(c.proxyUri)},
          {"proxyType", u8(c.proxyType)},
          {"proxyVideoType", u8(c.proxyVideoType)},
          {"proxyAudioType", u8(c.proxyAudioType)},
          {"proxyUmid", u8(c.proxyUmid)},
          {"xmlUri", u8(c.xmlUri)},
          {"bimUri", u8(c.bimUri)},
          {"ppnUri", u8(c.ppnUri)},
          {"pdEdlUri", u8(c.pdEdlUri)},
          {"jpgUri", u8(c.jpgUri)},
          {"components", components},
          {"componentUris", uris}};
}

// kind comes in as its own argument because the reader keeps documentKind on itself and not in the
// record it returns; it is printed as a number.
json smilJson(const KORVANE_XML::SMIFILE& r, int kind) {
  json refs = json::array();
  for (const auto& ref : r.refs) {
    refs.push_back({{"src", u8(ref.src)},
                    {"begin", u8(ref.begin)},
                    {"clipBegin", u8(ref.clipBegin)},
                    {"clipEnd", u8(ref.clipEnd)},
                    {"alt", u8(ref.alt)},
                    {"title", u8(ref.title)}});
  }
  return {{"xmlns", u8(r.xmlns)}, {"umid", u8(r.umid)}, {"refs", refs}, {"documentKind", kind}};
}

json discJson(const KORVANE_XML::DISCMETA& r) {
  json subTitles = json::array(), dates = json::array();
  // subTitles is already an array, so push_back takes the two braced pairs as one new object
  // {"usAscii": ..., "alias": ...} and appends it. On a json object the same call could mean
  // adding a key.
  for (const auto& s : r.subTitles) subTitles.push_back({{"usAscii", u8(s.usAscii)}, {"alias", u8(s.alias)}});
  for (const auto& d : r.userSpecificDates) dates.push_back({{"type", u8(d.type)}, {"value", u8(d.value)}});
  return {{"proavIdRef", u8(r.proavIdRef)}, {"initializedDate", u8(r.initializedDate)},
          {"mainTitle", u8(r.mainTitle)},   {"mainTitleAlias", u8(r.mainTitleAlias)},
          {"userDiscId", u8(r.userDiscId)}, {"description", u8(r.description)},
          {"subTitles", subTitles},         {"userSpecificDates", dates}};
}

// Builds two levels: each property carries its own metas array, made anew in the loop so that one
// property's metas don't run into the next, while materials stay a flat list.
json planningJson(const PLANNINGMETADATA& r) {
  json properties = json::array(), materials = json::array();
  for (const auto& p : r.properties) {
    json metas = json::array();
    for (const auto& m : p.metas) metas.push_back({{"name", u8(m.name)}, {"content", u8(m.content)}});
    properties.push_back({{"propertyId", u8(p.propertyId)},
                          {"class", u8(p.propertyClass)},
                          {"update", u8(p.update)},
                          {"modifiedBy", u8(p.modifiedBy)},
                          {"titleUsAscii", u8(p.titleUsAscii)},
                          {"title", u8(p.title)},
                          {"metas", metas}});
  }
  for (const auto& m : r.materials) {
    materials.push_back({{"umidRef", u8(m.umidRef)},
                         {"type", u8(m.type)},
                         {"metaName", u8(m.metaName)},
                         {"metaContent", u8(m.metaContent)}});
  }
  return {{"xmlns", u8(r.xmlns)},           {"assignId", u8(r.assignId)}, {"creationDate", u8(r.creationDate)},
          {"lastUpdate", u8(r.lastUpdate)}, {"version", u8(r.version)},   {"load", u8(r.load)},
          {"properties", properties},       {"materials", materials}};
}

// Creates the marker and waits until another process removes it.
void handOver(const std::filesystem::path& marker) {
  // The stream is a temporary, destroyed at the end of this statement, so the marker is written
  // and closed before the loop first looks for it. If no marker could be made, the loop ends at
  // once.
  std::ofstream(marker) << "waiting\n";
  // steady_clock keeps the two minutes right when the system time is changed. Running out of time
  // is no error: the function just returns, the marker stays, and the next attempt goes ahead.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

constexpr const char* kHelp =
    "usage: disc_dump KIND FILE\n"
    "       disc_dump mediapro-path FILE [--wait-between MARKER]\n"
    "Prints what a disc or card reader makes of FILE, as one line of JSON, with every report its\n"
    "error handler received. KIND:\n"
    "  mediapro        the media profile's clips (MEDIAPRO.XML)\n"
    "  mediapro-path   the same, read through the path form (retried while the file is cut short)\n"
    "  kind            the media profile's media kind\n"
    "  smil            a SMIL clip or edit list\n"
    "  discmeta        disc metadata (DISCMETA.XML)\n"
    "  planning        planning metadata\n"
    "  --wait-between MARKER   (mediapro-path) before each further attempt create MARKER and wait\n"
    "                          up to two minutes until another process removed it\n"
    "  --help, --version\n"
    "A FILE that cannot be read or parsed (the JSON is still printed, with the parser's reports), an\n"
    "unknown KIND and a mistake in the arguments give one line on standard error and status 2.\n";

int main(int argc, char** argv) {
  // This looks at all arguments before their places are checked, so --help wins wherever it
  // stands, and a FILE whose name starts with "--" is refused as an unknown option; "./--name"
  // gets through.
  if (int status = 0; vop_tool::handleCommonOptions(argc, argv, "disc_dump", kHelp, {"--wait-between"}, &status))
    return status;
  const std::string kind = argc >= 2 ? argv[1] : "";
  // The five are the program name, KIND, FILE, the option and MARKER, so argv[4] exists whenever
  // waiting is true.
  const bool waiting = argc == 5 && std::string(argv[3]) == "--wait-between";
  static const char* kKinds[] = {"mediapro", "mediapro-path", "kind", "smil", "discmeta", "planning"};
  bool knownKind = false;
  for (const char* k : kKinds) knownKind = knownKind || kind == k;
  // Must come before the test of knownKind: without arguments kind is empty, and the message would
  // complain of an unknown KIND "".
  if (argc < 2) return vop_tool::usageError("disc_dump", "no KIND and FILE given");
  if (!knownKind) return vop_tool::usageError("disc_dump", "unknown KIND \"" + kind + "\"");
  // From here on argv[2] exists. Three entries in argv are KIND FILE; five pass only with
  // mediapro-path and the option in its place; four never pass.
  if (argc != 3 && !(waiting && kind == "mediapro-path"))
    return vop_tool::usageError("disc_dump", argc == 2 ? "no FILE given" : "takes KIND FILE");
  // The path form reads a file that may still be coming; the others need it now.
  if (kind != "mediapro-path" && !vop_tool::checkInput("disc_dump", argv[2])) return 2;
  RecordingHandler handler;
  json out;
  if (kind == "mediapro-path") {
    MediaProXMLHandler reader;
    // Starts at 1 because onRetry runs only before a further attempt: two calls of it give
    // "attempts": 3.
    int attempts = 1;
    // The captures by reference hold because parse runs inside this block, while attempts, waiting
    // and argv are still alive.
    reader.onRetry = [&](int) {
      ++attempts;
      if (waiting) handOver(argv[4]);
    };
    json clips = json::array();
    for (const auto& clip : reader.parse(utf8ToWstring(argv[2]), &handler)) clips.push_back(clipJson(clip));
    out = {{"clips", clips}, {"attempts", attempts}};
  } else {
    // Opened as the readers open files: a FIFO or folder fails at once, never waited on.
    const auto stream = KvFileSystem::openInputStream(utf8ToWstring(argv[2]));
    std::istream& in = *stream;
    if (kind == "mediapro") {
      json clips = json::array();
      for (const auto& clip : MediaProXMLHandler().parse(in, &handler)) clips.push_back(clipJson(clip));
      out = {{"clips", clips}};
    } else if (kind == "kind") {
      out = {{"mediaKind", u8(MediaProMediaKindParser().parse(in, &handler))}};
    } else if (kind == "smil") {
      // The reader needs a name here, unlike in the neighbouring branches, because documentKind is
      // read from it after parse has returned.
      SMIFileHandler reader;
      const auto record = reader.parse(in, &handler);
      out = smilJson(record, reader.documentKind);
    } else if (kind == "discmeta") {
      out = discJson(DiscMetaXMLHandler().parse(in, &handler));
    } else if (kind == "planning") {
      out = planningJson(PlanningMetadataXMLHandler().parse(in, &handler));
    } else {
      // The check against kKinds keeps unknown names away from here. A name added to kKinds
      // without a branch of its own would end here with status 2.
      std::cerr << "disc_dump: unknown kind " << kind << "\n";
      return 2;
    }
  }
  // Added after the reader is done, so that all its reports are in. The branches above leave out
  // as an object, which the key below needs; without reports the array prints as [].
  json reports = json::array();
  for (const auto& r : handler.reports) reports.push_back({{"what", r.what}, {"where", r.where}});
  out["reports"] = reports;
  // The -1 keeps the JSON on one line. With the replace handler, bytes that are no valid UTF-8
  // become U+FFFD, where the default would throw. RecordingHandler cuts "where" after 64 bytes,
  // which can split a character: a two-byte one at bytes 64 and 65 leaves half of itself behind.
  std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  // A document the reader could not parse fails the run with one line (what was read is printed).
  if (!handler.reports.empty()) {
    // Only the first report goes to standard error, to keep it to one line; the full list is in
    // the JSON.
    std::cerr << "disc_dump: cannot load " << argv[2] << ": " << handler.reports.front().what << "\n";
    return 2;
  }
  return 0;
}
