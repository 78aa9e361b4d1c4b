// The importer plug-in's one entry point: the host check, the format descriptions and the
// metadata pass that writes a clip's status and shot marks into its XMP.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include "ClipBackup.h"
#include "arvo/importer/TextConversions.h"
#include "me_plugin/NRTHandler.h"
#include "me_plugin/XmpHandler.h"
#include "vop/host/ImEntry.h"

namespace {

// Serialises the metadata pass and the record filling; one clip at a time per process.
std::mutex g_importerMutex;
unsigned char g_hostAccepted = 0;

constexpr std::int32_t kPrivateDataSize = 16;
constexpr std::uint32_t kFileType = IM_FOURCC('A', 'N', 'L', 'E');
constexpr std::int32_t kPriority = 101;

template <typename T>
void put(void* record, std::size_t offset, T value) {
  std::memcpy(static_cast<unsigned char*>(record) + offset, &value, sizeof value);
}

const ImBasicSuite* basicSuite(const ImStdParms* stdParms) {
  if (stdParms == nullptr || stdParms->pi_suites == nullptr || stdParms->pi_suites->util_funcs == nullptr ||
      stdParms->pi_suites->util_funcs->get_basic_suite == nullptr) {
    return nullptr;
  }
  return stdParms->pi_suites->util_funcs->get_basic_suite();
}

ImErr unsupported(ImStdParms*, void*, void*) { return IM_RESULT_UNSUPPORTED; }

ImErr init(ImStdParms* stdParms, void* param1, void*) {
  if (const ImBasicSuite* basic = basicSuite(stdParms)) {
    const void* suite = nullptr;
    if (basic->acquire_suite != nullptr &&
        basic->acquire_suite(IM_APP_INFO_SUITE, IM_APP_INFO_SUITE_VERSION, &suite) == 0 && suite != nullptr) {
      const auto* appInfo = static_cast<const ImAppInfoSuite*>(suite);
      std::uint32_t code = 0;
      if (appInfo->get_info != nullptr) appInfo->get_info(IM_APP_INFO_APP_CODE, &code);
      if (code == IM_APP_CODE_EDITOR || code == IM_APP_CODE_ENCODER) g_hostAccepted = 1;
    }
    if (basic->release_suite != nullptr) basic->release_suite(IM_APP_INFO_SUITE, IM_APP_INFO_SUITE_VERSION);
  }
  if (!g_hostAccepted || param1 == nullptr) return IM_RESULT_INIT_DONE;
  std::lock_guard lock(g_importerMutex);
  auto* info = static_cast<ImImportInfoRec*>(param1);
  put<std::int32_t>(info, offsetof(ImImportInfoRec, can_save), 0);
  put<std::int32_t>(info, offsetof(ImImportInfoRec, can_resize), 1);
  put<std::int32_t>(info, offsetof(ImImportInfoRec, has_setup), 0);
  put<std::int32_t>(info, offsetof(ImImportInfoRec, do_not_cache), 1);
  put<std::int32_t>(info, offsetof(ImImportInfoRec, setup_on_dbl_click), 0);
  put<std::int32_t>(info, offsetof(ImImportInfoRec, keep_loaded), 0);
  put<std::int32_t>(info, offsetof(ImImportInfoRec, priority), kPriority);
  if (stdParms->interface_version >= 6) put<std::int32_t>(info, offsetof(ImImportInfoRec, avoid_audio_conform), 1);
  put<std::int32_t>(info, offsetof(ImImportInfoRec, flag145), 0);
  put<std::int32_t>(info, offsetof(ImImportInfoRec, flag149), 1);
  return IM_RESULT_INIT_DONE;
}

ImErr sync(ImStdParms*, void*, void*) {
  g_importerMutex.lock();
  g_importerMutex.unlock();
  return IM_RESULT_NONE;
}

ImErr closeFile(ImStdParms*, void* fileRef, void*) {
  if (fileRef != nullptr) {
    std::int64_t reference = 0;
    std::memcpy(&reference, fileRef, sizeof reference);
    if (reference != -1) {
      g_importerMutex.lock();
      g_importerMutex.unlock();
    }
  }
  return IM_RESULT_NONE;
}

void copyText(char* out, std::size_t size, const char* text) {
  std::strncpy(out, text, size - 1);
  out[size - 1] = '\0';
}

ImErr formatDescription(ImStdParms*, void* param1, void* param2) {
  const auto index = reinterpret_cast<std::intptr_t>(param1);
  if (index != 0 && index != 1) return IM_RESULT_BAD_FORMAT_INDEX;
  auto* rec = static_cast<ImFormatDescriptionRec*>(param2);
  if (rec == nullptr) return IM_RESULT_OTHER_ERROR;
  put<std::uint32_t>(rec, offsetof(ImFormatDescriptionRec, file_type), kFileType);
  put<std::int32_t>(rec, offsetof(ImFormatDescriptionRec, can_write_timecode), 1);
  copyText(rec->format_name, sizeof rec->format_name, "NLE");
  copyText(rec->format_short_name, sizeof rec->format_short_name, "NLE File");
  copyText(rec->platform_extension, sizeof rec->platform_extension, index == 0 ? "mxf" : "mp4");
  return IM_RESULT_NONE;
}

ImErr queryContent(ImStdParms*, void*, void*) { return IM_RESULT_QUERY_ANSWER; }
ImErr prepare(ImStdParms*, void*, void*) { return IM_RESULT_NONE; }

// A clip the pass cannot update: one line on standard error, and the error result.
ImErr cannotUpdate(const std::string& clip, const std::string& reason) {
  std::cerr << "importer: cannot update " << clip << ": " << reason << std::endl;
  return IM_RESULT_OTHER_ERROR;
}

// The path as the log shows it when it is not valid UTF-16: each unpaired surrogate as "?".
std::string shownPath(const std::u16string& path) {
  std::u16string shown = path;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const char16_t c = shown[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < shown.size() && shown[i + 1] >= 0xDC00 && shown[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF && !(c >= 0xDC80 && c <= 0xDCFF)) {
      shown[i] = u'?';
    }
  }
  return arvo::to_native_path(shown);
}

// The metadata pass on one clip, under its update lock: 0, 23, or 5 with the line that says why.
ImErr updateClip(const std::u16string& path) {
  // The clip is opened by the bytes that name it, so that a name that is not UTF-8 imports too.
  const std::string nativePath = arvo::to_native_path(path);
  try {
    // No other import reads or updates the clip until this pass ends; an update of the clip cut
    // short (a killed import) is undone before the clip is read.
    me_plugin::ClipLock lock;
    std::string refused;
    if (!lock.acquire(nativePath, refused) || !me_plugin::XmpHandler::recover(nativePath, refused)) {
      return cannotUpdate(nativePath, refused);
    }
    const me_plugin::NRTHandler nrt(nativePath);
    if (nrt.getNRT().empty()) return IM_RESULT_NONE;
    const auto status = nrt.getStatus();
    const auto shotMarks = nrt.getShotmarks();
    const double frameRate = nrt.getFramerate();

    me_plugin::XmpHandler xmp(path);
    if (!xmp.good()) {
      return cannotUpdate(nativePath, xmp.errorString().empty() ? "the clip's XMP cannot be read" : xmp.errorString());
    }
    xmp.setStatus(status);
    const bool marksSet = xmp.setShotMarks(shotMarks, frameRate, me_plugin::XmpHandler::kBlue);
    const int saved = xmp.save();
    // The clip is written when it is closed: only a completed write may report success.
    const bool closed = xmp.close();
    // A clip that should take the XMP but cannot (read-only, another user's that this user may
    // not write, no room for its backup, a failed write) is an error, told to the log; a sidecar
    // clip is only ever read.
    if (!xmp.sidecar() && (saved != 1 || !closed)) return cannotUpdate(nativePath, xmp.errorString());
    return saved == 1 && marksSet && !shotMarks.empty() && closed ? IM_RESULT_METADATA_WRITTEN : IM_RESULT_NONE;
  } catch (const std::exception& e) {
    return cannotUpdate(nativePath, e.what());
  }
}

ImErr importMetadata(ImStdParms* stdParms, void*, void* param2) {
  if (!g_hostAccepted) return IM_RESULT_UNSUPPORTED;
  std::lock_guard lock(g_importerMutex);
  auto* rec = static_cast<ImFileRec*>(param2);
  if (rec == nullptr) return IM_RESULT_NONE;
  if (rec->private_data == nullptr && stdParms != nullptr && stdParms->pi_suites != nullptr &&
      stdParms->pi_suites->memory_funcs != nullptr && stdParms->pi_suites->memory_funcs->new_handle_clear != nullptr) {
    rec->private_data = stdParms->pi_suites->memory_funcs->new_handle_clear(kPrivateDataSize);
  }
  if (rec->path == nullptr) return IM_RESULT_NONE;
  const std::u16string path = arvo::to_u16string(reinterpret_cast<const char16_t*>(rec->path));
  try {
    return updateClip(path);
  } catch (const std::exception& e) {
    // The path is not valid UTF-16: no file has that name.
    return cannotUpdate(shownPath(path), e.what());
  }
}

using Selector = ImErr (*)(ImStdParms*, void*, void*);

constexpr Selector kSelectors[IM_SEL_LAST + 1] = {
    init,        unsupported, unsupported, unsupported, unsupported,  unsupported, unsupported,       unsupported,
    sync,        closeFile,   unsupported, unsupported, unsupported,  unsupported, formatDescription, unsupported,
    unsupported, unsupported, unsupported, unsupported, unsupported,  unsupported, unsupported,       unsupported,
    unsupported, unsupported, unsupported, unsupported, unsupported,  unsupported, unsupported,       unsupported,
    unsupported, unsupported, unsupported, unsupported, queryContent, unsupported, prepare,           importMetadata};

}  // namespace

extern "C" __attribute__((visibility("default"))) ImErr xImportEntry(std::int32_t selector, ImStdParms* stdParms,
                                                                     void* param1, void* param2) {
  try {
    if (selector < 0 || selector > IM_SEL_LAST) return IM_RESULT_UNSUPPORTED;
    return kSelectors[selector](stdParms, param1, param2);
  } catch (...) {
    return IM_RESULT_OTHER_ERROR;
  }
}
