#include "me_plugin/XmpHandler.h"

#include <exempi/xmp.h>
#include <exempi/xmpconsts.h>
#include <exempi/xmperrors.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>

#include "ClipBackup.h"
#include "arvo/importer/Limits.h"
#include "arvo/importer/TextConversions.h"
#include "dexolib/ClassicStringStream.h"
#include "kv/KvFileSystem.h"
#include "kv/KvResult.h"
#include "kv/KvString.h"

namespace me_plugin {

namespace {

// The XMP Dynamic Media namespace (prefix xmpDM, known to the toolkit).
constexpr char kNsDynamicMedia[] = "http://ns.adobe.com/xmp/1.0/DynamicMedia/";

std::string toolkitMessage(int code) {
  const char* text = "unknown error";
  switch (code) {
    case XMPErr_BadObject: text = "bad object"; break;
    case XMPErr_BadParam: text = "bad parameter"; break;
    case XMPErr_BadValue: text = "bad value"; break;
    case XMPErr_Unimplemented: text = "unimplemented"; break;
    case XMPErr_InternalFailure: text = "internal failure"; break;
    case XMPErr_ExternalFailure: text = "external failure"; break;
    case XMPErr_NoMemory: text = "out of memory"; break;
    case XMPErr_BadXPath: text = "bad XPath"; break;
    case XMPErr_BadOptions: text = "bad options"; break;
    case XMPErr_BadParse: text = "XMP parse error"; break;
    case XMPErr_BadSerialize: text = "XMP serialise error"; break;
    case XMPErr_BadFileFormat: text = "bad file format"; break;
    case XMPErr_NoFileHandler: text = "no file handler"; break;
    case XMPErr_BadXML: text = "bad XML"; break;
    case XMPErr_BadRDF: text = "bad RDF"; break;
    case XMPErr_BadXMP: text = "bad XMP"; break;
    case XMPErr_BadMPEG: text = "bad MPEG"; break;
    default: break;
  }
  dexolib::ostringstream_classic out;
  out << "XMP toolkit error " << code << ": " << text;
  return out.str();
}

// The toolkit is started once per process and stopped at exit; a failed start is tried again by
// the next handler.
struct Toolkit {
  Toolkit() {
    if (!xmp_init()) throw std::runtime_error(toolkitMessage(xmp_get_error()));
  }
  ~Toolkit() { xmp_terminate(); }
};

struct XmpString {
  XmpStringPtr s = xmp_string_new();
  ~XmpString() { xmp_string_free(s); }
  std::string str() const { return xmp_string_cstr(s); }
};

std::string decimal(long long value) {
  dexolib::ostringstream_classic out;
  out << value;
  return out.str();
}

std::string serialize(XmpPtr xmp) {
  XmpString text;
  if (!xmp_serialize(xmp, text.s, XMP_SERIAL_OMITPACKETWRAPPER, 0)) {
    throw std::runtime_error(toolkitMessage(xmp_get_error()));
  }
  return text.str();
}

XmpPtr parse(const std::string& text) {
  XmpPtr xmp = xmp_new_empty();
  if (xmp == nullptr) throw std::bad_alloc();
  if (!text.empty() && !xmp_parse(xmp, text.data(), text.size())) {
    const int code = xmp_get_error();
    xmp_free(xmp);
    throw std::runtime_error(toolkitMessage(code));
  }
  return xmp;
}

// The sidecar's text; empty when it is missing, unreadable, larger than an XML document may be,
// or not a regular file (a FIFO is refused without waiting for a writer).
std::string readSidecar(const std::string& path) {
  struct stat info {};
  const int fd = KvFileSystem::openRegularForReading(path, info);
  if (fd < 0) return {};
  std::string text;
  if (static_cast<std::uint64_t>(info.st_size) <= arvo::importer::limits::kMaxXmlDocumentBytes) {
    text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    text.resize(done);
  }
  ::close(fd);
  return text;
}

}  // namespace

class XmpHandlerPrivateData {
 public:
  XmpHandlerPrivateData() {
    static Toolkit toolkit;
    files = xmp_files_new();
    if (files == nullptr) throw std::runtime_error(toolkitMessage(xmp_get_error()));
  }
  ~XmpHandlerPrivateData() {
    if (tree != nullptr) xmp_free(tree);
    xmp_files_free(files);
  }

  // Adapter over exempi's property paths in place of a node tree.
  bool exists(const std::string& path, std::uint32_t* options = nullptr) const {
    std::uint32_t opts = 0;
    const bool found = xmp_get_property(tree, kNsDynamicMedia, path.c_str(), nullptr, &opts);
    if (options != nullptr) *options = opts;
    return found;
  }
  void setSimple(const char* ns, const std::string& path, const std::string& value) {
    if (!xmp_set_property(tree, ns, path.c_str(), value.c_str(), 0)) fail();
  }
  void createArray(const std::string& path, bool ordered) {
    const std::uint32_t form = XMP_PROP_VALUE_IS_ARRAY | (ordered ? XMP_PROP_ARRAY_IS_ORDERED : 0);
    if (!xmp_set_property(tree, kNsDynamicMedia, path.c_str(), "", form)) fail();
  }
  // Appends an empty structure to an existing array; the new item's path.
  std::string appendStruct(const std::string& array, int index) {
    if (!xmp_append_array_item(tree, kNsDynamicMedia, array.c_str(), XMP_PROP_VALUE_IS_ARRAY, nullptr,
                               XMP_PROP_VALUE_IS_STRUCT)) {
      fail();
    }
    return array + "[" + decimal(index) + "]";
  }
  [[noreturn]] static void fail() { throw std::runtime_error(toolkitMessage(xmp_get_error())); }

  XmpFilePtr files = nullptr;
  bool good = false;
  bool sidecar = false;
  // The clip can be updated (a smart handler takes it); the toolkit has it open for update; a
  // packet was handed to the toolkit; the tree holds something that the clip does not.
  bool updatable = false;
  bool opened = false;
  bool put = false;
  bool changed = false;
  // The clip (absolute, links resolved), updated in place; its update lock, held from before the
  // clip is read until the handler goes; its backup while the update runs.
  std::filesystem::path clipPath;
  ClipLock lock;
  ClipBackup backup;
  std::wstring sidecarPath;
  std::string error;
  XmpPtr tree = nullptr;
};

const XmpHandler::Color XmpHandler::kBlue{66, 141, 252};

namespace {

// The toolkit is given the absolute path (it fails on some relative ones), links resolved, so
// that a clip reached through a link is updated where it is and the link stays.
std::filesystem::path resolvedClipPath(const std::string& narrow) {
  std::error_code unresolved;
  std::filesystem::path path = std::filesystem::canonical(narrow, unresolved);
  if (unresolved) path = std::filesystem::absolute(narrow, unresolved);
  if (unresolved) path = narrow;
  return path;
}

}  // namespace

bool XmpHandler::recover(const std::string& nativePath, std::string& error) {
  return ClipBackup::recover(resolvedClipPath(nativePath).string(), error);
}

XmpHandler::XmpHandler(const std::u16string& path) : d_(std::make_unique<XmpHandlerPrivateData>()) {
  const std::string narrow = arvo::to_native_path(path);
  d_->clipPath = resolvedClipPath(narrow);
  // No other import reads or updates the clip meanwhile; an update of it that was cut short is
  // undone first, so that its old XMP is read.
  std::string refused;
  if (!d_->lock.acquire(d_->clipPath.string(), refused) || !ClipBackup::recover(d_->clipPath.string(), refused)) {
    d_->error = refused;
    d_->tree = parse(std::string());
    return;
  }
  std::string packet;
  // Only a clip that a smart handler takes is updated. Its packet is read as stored: the
  // toolkit's reconciled XMP drops empty arrays and values, which must survive a write.
  if (XmpFilePtr probe = xmp_files_new()) {
    d_->updatable =
        xmp_files_open(probe, d_->clipPath.c_str(),
                       static_cast<XmpOpenFileOptions>(XMP_OPEN_READ | XMP_OPEN_ONLYXMP | XMP_OPEN_USESMARTHANDLER));
    if (d_->updatable) {
      XmpString stored;
      if (xmp_files_get_xmp_xmpstring(probe, stored.s, nullptr)) {
        packet = stored.str();
        d_->good = true;
      } else {
        d_->error = toolkitMessage(xmp_get_error());
      }
      xmp_files_close(probe, XMP_CLOSE_NOOPTION);
    }
    xmp_files_free(probe);
  }
  if (!d_->updatable) {
    d_->sidecar = true;
    d_->sidecarPath = utf8ToWstring(narrow + ".xmp");
    packet = readSidecar(narrow + ".xmp");
    d_->good = true;
  }
  try {
    d_->tree = parse(packet);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string(d_->sidecar ? "the XMP sidecar" : "the clip's XMP packet") +
                             " does not parse: " + e.what());
  }
}

XmpHandler::~XmpHandler() { close(); }

bool XmpHandler::good() const { return d_->good; }
bool XmpHandler::sidecar() const { return d_->sidecar; }
std::string XmpHandler::errorString() const { return d_->error; }
std::string XmpHandler::packet() const { return serialize(d_->tree); }

bool XmpHandler::setStatus(std::uint32_t status) {
  if (xmp_get_property(d_->tree, NS_XAP, "Rating", nullptr, nullptr)) {
    d_->error = "rating already exists.";
    return false;
  }
  if (status <= 2) {
    d_->setSimple(NS_XAP, "Rating", decimal(5 - 2 * static_cast<long long>(status)));
    d_->changed = true;
  }
  d_->error.clear();
  return true;
}

std::uint32_t XmpHandler::colorNumber(Color color) {
  return 0xFF000000u + static_cast<std::uint32_t>(color.blue) * 65536u +
         static_cast<std::uint32_t>(color.green) * 256u + static_cast<std::uint32_t>(color.red);
}

std::optional<std::pair<int, int>> XmpHandler::rateFraction(double frameRate) {
  // Only a finite rate that is not negative, whose numerator fits, is written (0 stays "f0").
  constexpr double kLargest = static_cast<double>(std::numeric_limits<int>::max());
  if (!std::isfinite(frameRate) || frameRate < 0.0 || frameRate * 1001.0 > kLargest) return std::nullopt;
  const auto fraction = [frameRate]() -> std::pair<int, int> {
    double whole = 0.0;
    if (std::modf(frameRate, &whole) == 0.0) return {static_cast<int>(whole), 1};
    const double scaled = frameRate * 1001.0;
    const double nearest = std::round(scaled);
    const double numerator = std::fabs(scaled - nearest) < 1e-6 ? nearest : std::ceil(scaled);
    if (std::fmod(numerator, 1000.0) == 0.0) return {static_cast<int>(numerator), 1001};
    // Any other fraction: its smallest exact denominator.
    for (int denominator = 2; denominator <= 1001; ++denominator) {
      const double n = frameRate * denominator;
      if (std::fabs(n - std::round(n)) < 1e-9 * std::max(1.0, std::fabs(n))) {
        return {static_cast<int>(std::round(n)), denominator};
      }
    }
    return {static_cast<int>(numerator), 1001};
  }();
  // A positive rate is written only as a fraction that stands for it: not zero, and within a
  // thousandth of it (a rate too small for the fraction's form, 1e-300 or 0.0004, is not written).
  if (frameRate > 0.0) {
    const double written = static_cast<double>(fraction.first) / fraction.second;
    if (fraction.first <= 0 || std::fabs(written - frameRate) > frameRate * 1e-3) return std::nullopt;
  }
  return fraction;
}

bool XmpHandler::setShotMarks(const std::map<long long, std::string>& marks, double frameRate, Color color) {
  // A rate that gives no fraction (NaN, infinite, negative, too large) is left out of the track.
  const auto fraction = rateFraction(frameRate);
  return addMarkerTrack(marks, fraction ? fraction->first : 0, fraction ? fraction->second : 0, fraction.has_value(),
                        color);
}

bool XmpHandler::setShotMarks(const std::map<long long, std::string>& marks, int numerator, int denominator,
                              Color color) {
  return addMarkerTrack(marks, numerator, denominator, true, color);
}

bool XmpHandler::addMarkerTrack(const std::map<long long, std::string>& marks, int numerator, int denominator,
                                bool withRate, Color color) {
  auto& d = *d_;
  std::uint32_t options = 0;
  int tracks = 0;
  if (d.exists("Tracks", &options) && XMP_IS_PROP_ARRAY(options)) {
    for (int i = 1;; ++i) {
      const std::string item = "Tracks[" + decimal(i) + "]";
      std::uint32_t itemOptions = 0;
      if (!d.exists(item, &itemOptions)) break;
      tracks = i;
      std::uint32_t markerOptions = 0;
      if (XMP_IS_PROP_STRUCT(itemOptions) && d.exists(item + "/xmpDM:markers", &markerOptions) &&
          XMP_IS_PROP_ARRAY(markerOptions)) {
        d.error = "markers already exists.";
        return false;
      }
    }
  } else {
    d.createArray("Tracks", false);
  }
  d.changed = true;
  const std::string track = d.appendStruct("Tracks", tracks + 1);
  if (withRate) {
    std::string rate = "f" + decimal(numerator);
    if (denominator != 1) rate += "s" + decimal(denominator);
    d.setSimple(kNsDynamicMedia, track + "/xmpDM:frameRate", rate);
  }
  const std::string markers = track + "/xmpDM:markers";
  d.createArray(markers, true);
  const std::string colour = decimal(colorNumber(color));
  int index = 0;
  for (const auto& [frame, name] : marks) {
    const std::string marker = d.appendStruct(markers, ++index);
    d.setSimple(kNsDynamicMedia, marker + "/xmpDM:name", name);
    d.setSimple(kNsDynamicMedia, marker + "/xmpDM:startTime", decimal(frame));
    const std::string params = marker + "/xmpDM:cuePointParams";
    d.createArray(params, true);
    const std::string param = d.appendStruct(params, 1);
    d.setSimple(kNsDynamicMedia, param + "/xmpDM:key", "keywordExtDVAv1_" + colour);
    d.setSimple(kNsDynamicMedia, param + "/xmpDM:value", "{\"color\":" + colour + "}");
  }
  d.error.clear();
  return true;
}

int XmpHandler::save() {
  auto& d = *d_;
  XmpPtr fresh = parse(serialize(d.tree));
  struct Free {
    XmpPtr p;
    ~Free() { xmp_free(p); }
  } freeFresh{fresh};
  if (!d.updatable) {
    // Nothing is open for writing (the sidecar route): the toolkit refuses.
    d.error = toolkitMessage(XMPErr_BadObject) + " (no file open)";
    return 2;
  }
  if (!d.changed) {
    // The clip already holds all of it: nothing is written, the clip stays as it is.
    d.error.clear();
    return 1;
  }
  // The toolkit updates the clip in place (the file stays the same file: links, extended
  // attributes, owner and mode stay); a whole copy kept beside it until the update is written and
  // flushed undoes an update cut short.
  if (!d.opened) {
    std::string refused;
    if (!clipUpdatableInPlace(d.clipPath.string(), refused)) {
      d.error = refused;
      return 2;
    }
    if (!xmp_files_open(d.files, d.clipPath.c_str(),
                        static_cast<XmpOpenFileOptions>(XMP_OPEN_FORUPDATE | XMP_OPEN_USESMARTHANDLER))) {
      const int code = xmp_get_error();
      d.error = "cannot open the clip for update: " + (code != 0 ? toolkitMessage(code) : std::strerror(EACCES));
      return 2;
    }
    d.opened = true;
  }
  if (!xmp_files_can_put_xmp(d.files, fresh)) {
    const int code = xmp_get_error();
    d.error = code != 0 ? toolkitMessage(code) : "unable to put xmp";
    return 2;
  }
  std::string error;
  if (!d.backup.make(d.clipPath.string(), error)) {
    d.error = error;
    return 2;
  }
  if (!d.backup.beginUpdate(error)) {
    d.error = error;
    d.backup.discard();
    return 2;
  }
  if (!xmp_files_put_xmp(d.files, fresh)) {
    d.error = toolkitMessage(xmp_get_error());
    return 2;
  }
  reachedUpdateStep(UpdateStep::kPacketPut);
  d.put = true;
  d.error.clear();
  return 1;
}

bool XmpHandler::close() {
  auto& d = *d_;
  if (!d.opened) return true;
  d.opened = false;
  bool written = xmp_files_close(d.files, XMP_CLOSE_NOOPTION);
  std::string error;
  if (!written) {
    d.error = toolkitMessage(xmp_get_error());
    // The toolkit may have written part of the clip: it gets its old bytes back.
    if (d.put && !d.backup.restore(error)) d.error += "; " + error;
    d.backup.discard();
  } else if (d.put) {
    reachedUpdateStep(UpdateStep::kClipWritten);
    if (!d.backup.commit(error)) {
      d.error = error;
      written = false;
    }
  } else {
    d.backup.discard();
  }
  return written;
}

}  // namespace me_plugin
