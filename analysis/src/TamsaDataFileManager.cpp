/*
 * Keeps a clip's saved analysis in one file per clip, named by a hash of the clip's path, in a
 * folder chosen by product and version. Constructing a manager settles the path, creates the
 * folder if needed and may bring over a file from an older version; save, load and delete then
 * work on that path under a mutex shared by managers of the same file. Writing goes through
 * makeDataFile and an atomic replace after an ownership check. Reading goes through openChecked,
 * which judges size and header before the body is read.
 */
#include "tamsa_ofx/TamsaDataFileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <system_error>

#include "kv/KvFileSystem.h"
#include "kv/KvString.h"
#include "tamsa_ofx/util/Logger.h"

namespace tamsa_ofx {
namespace {

using util::LOG_DEBUG;
using util::LOG_ERROR;
using util::LogLine;

// The hash runs over the path's code points as four little-endian bytes each: wchar_t's own form here.
static_assert(sizeof(wchar_t) == 4 && std::endian::native == std::endian::little);

// The process-wide registry of per-file mutexes; entries stay for the life of the process.
std::shared_ptr<std::mutex> fileLock(const std::string& path) {
  // registryMutex guards only the map; the caller locks the returned mutex itself. Managers of one
  // path get the same mutex, so a save in one can't overlap a load in another.
  static std::mutex registryMutex;
  static std::map<std::string, std::shared_ptr<std::mutex>> registry;
  std::lock_guard<std::mutex> guard(registryMutex);
  std::shared_ptr<std::mutex>& entry = registry[path];
  if (!entry) entry = std::make_shared<std::mutex>();
  return entry;
}

// Saturates instead of wrapping: 5000000000 becomes 2147483647.
int clampToInt(std::int64_t value) { return static_cast<int>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX)); }

std::wstring joinPath(const std::wstring& folder, const std::wstring& name) {
  KvStringW path;
  KvFileSystem::buildFileURL(path, folder.c_str(), name);
  return path;
}

// The caller must have checked that four bytes are there from at on. Bytes 2C 01 00 00 give 300:
// the loop runs from the highest byte down, and the uint8_t cast keeps a char above 0x7F from
// being sign-extended.
std::uint32_t littleEndian32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

bool readAt(int fd, void* out, std::size_t size, std::uint64_t at) {
  auto* bytes = static_cast<char*>(out);
  std::size_t done = 0;
  // pread may deliver less than asked, so the loop goes on from what is done. End of file before
  // size bytes is a failure, which covers a file that shrank after it was measured.
  while (done < size) {
    const ssize_t n = ::pread(fd, bytes + done, size - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Where the parts of a data file start, read from its first bytes.
struct Layout {
  // Offsets count from the start of the file. With a 5-byte identity and a 3-byte version,
  // identityAt is 12, versionAt 21 and analysisAt 24; in layout 1 the same version gives versionAt
  // 4 and analysisAt 7.
  std::uint64_t identityAt = 0;
  std::uint64_t identityLength = 0;  // 0: layout 1, no identity
  std::uint64_t versionAt = 0;
  std::uint64_t versionLength = 0;
  std::uint64_t analysisAt = 0;
};

// Reads the header of a file of `size` bytes from its head (its first bytes, at least the whole
// header when the file has one); false with the reason when it is no data file's header.
bool readLayout(const std::string& head, std::uint64_t size, Layout& layout, const char*& reason) {
  if (head.size() < 4) {
    reason = "in_file.read is failed";
    return false;
  }
  std::uint64_t at = 0;
  std::uint64_t length = littleEndian32(head, 0);
  // saveToFile refuses an empty version, so a leading zero isn't a layout 1 length and can mark
  // layout 2.
  if (length == 0) {
    // Layout 2: the zero, the layout and the clip's identity before the version length.
    if (head.size() < 12 || littleEndian32(head, 4) != kDataFileLayout) {
      reason = "versionSize is 0";
      return false;
    }
    const std::uint64_t identity = littleEndian32(head, 8);
    if (identity == 0 || identity > kMaxIdentityBytes || head.size() < 12 + identity + 4) {
      reason = "in_file identity read is failed";
      return false;
    }
    layout.identityAt = 12;
    layout.identityLength = identity;
    at = 12 + identity;
    length = littleEndian32(head, static_cast<std::size_t>(at));
    if (length == 0) {
      reason = "versionSize is 0";
      return false;
    }
  }
  // The subtraction can't wrap as long as size is at least head.size(), since the checks above
  // showed at + 4 bytes in head. Comparing this way round also avoids adding an unchecked length.
  if (length > size - at - 4 || length > kMaxVersionTextBytes) {
    reason = "in_file buffer read is failed";
    return false;
  }
  layout.versionAt = at + 4;
  layout.versionLength = length;
  layout.analysisAt = at + 4 + length;
  return true;
}

// An open data file whose size is within what its header says it can hold.
struct CheckedFile {
  int fd = -1;
  std::uint64_t size = 0;
  std::string head;
  Layout layout;
  ~CheckedFile() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens the file (never waiting on a FIFO) and measures it: the size alone, then from its head
// (read once, at most kDataFileHeadBytes) the header and the saved analysis header, whose limit
// the size must keep. Nothing beyond the head is read here, and nothing at all of a file whose
// head is no data file's. False with the reason logged by the caller.
bool openChecked(const std::string& path, CheckedFile& file, const char*& reason) {
  struct stat info {};
  // A negative result carries the error, which loadIfPresent compares with -ENOENT to tell a
  // missing file from an unreadable one.
  file.fd = KvFileSystem::openRegularForReading(path, info);
  if (file.fd < 0) {
    reason = "in_file is nullptr";
    return false;
  }
  file.size = static_cast<std::uint64_t>(info.st_size);
  if (file.size > kMaxDataFileBytes) {
    reason = "in_file is larger than an analysis";
    return false;
  }
  file.head.resize(static_cast<std::size_t>(std::min(file.size, kDataFileHeadBytes)));
  if (file.size < 4 || !readAt(file.fd, file.head.data(), file.head.size(), 0)) {
    reason = "in_file.read is failed";
    return false;
  }
  if (!readLayout(file.head, file.size, file.layout, reason)) return false;
  // A nonzero limit also proves that identity, version and the saved analysis header lie wholly in
  // head, which loadIfPresent relies on when it copies the first two from there.
  const std::uint64_t limit = dataFileLimit(file.head);
  if (limit == 0) {
    reason = "in_file holds no saved analysis";
    return false;
  }
  if (file.size > limit) {
    reason = "in_file is larger than its analysis";
    return false;
  }
  return true;
}

std::atomic<DataFileRefusalSink> g_refusalSink{nullptr};

// The ownership rule before a data file is replaced or removed: empty when it may be, else the
// refusal (the file's path and 0x8004E01B), which is logged here and handed to the sink with what
// is not done.
std::string refusal(const char* writer, const std::string& path, const char* consequence) {
  if (KvFileSystem::checkUserFile(path) == KV_OK) return {};
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(KV_E_READ_ONLY));
  std::string text = path + " may not be replaced (" + code + ")";
  LogLine(LOG_ERROR) << writer << " : " << text;
  // Loaded once into a local, so a concurrent setDataFileRefusalSink can't turn it null between
  // the test and the call. The text passed is valid only during the call.
  if (const DataFileRefusalSink sink = g_refusalSink.load()) {
    const std::string line = "analysis data file " + text + ": " + consequence;
    sink(kDataFileLogWarn, kDataFileLogCategory, line.c_str());
  }
  return text;
}

}  // namespace

// Returns the sink that was in force, so a caller can put it back; null turns these reports off
// while the log line remains.
DataFileRefusalSink setDataFileRefusalSink(DataFileRefusalSink sink) { return g_refusalSink.exchange(sink); }

// The largest size a file with this head may have, or 0 when the head isn't that of a saved
// analysis. The head must reach to the end of the saved analysis header.
std::uint64_t dataFileLimit(const std::string& head) {
  Layout layout;
  const char* reason = nullptr;
  // The file's size isn't known here, so UINT64_MAX leaves the version's own cap as the limit on
  // its length.
  if (!readLayout(head, UINT64_MAX, layout, reason)) return 0;
  const std::uint64_t at = layout.analysisAt;
  if (head.size() < at + velm::kSavedAnalysisHeaderBytes ||
      head.compare(at, sizeof velm::kSavedAnalysisMagic, velm::kSavedAnalysisMagic, sizeof velm::kSavedAnalysisMagic) !=
          0 ||
      littleEndian32(head, at + 8) != velm::kSavedAnalysisLayout) {
    return 0;
  }
  // Counts from the file are capped before they enter the size formula, so inflated counts can't
  // raise the limit beyond that of the largest allowed analysis.
  const std::uint64_t frames = std::min<std::uint64_t>(littleEndian32(head, at + 12), velm::kMaxFrames);
  const std::uint64_t calculations =
      std::min<std::uint64_t>(littleEndian32(head, at + 32), velm::kMaxSavedCalculations) +
      std::min<std::uint64_t>(littleEndian32(head, at + 36), velm::kMaxSavedCalculations);
  return at + velm::savedAnalysisBytes(frames, calculations);
}

std::wstring getDataFileFolder(const std::wstring& product, std::int64_t major, std::int64_t minor) {
  KvStringW folder;
  KvFileSystem::EXTENSION_INFO extension{false, false, true};
  if (KvFailed(KvFileSystem::getSysAppFolder(folder, KvFileSystem::eUserApplicationSupport, product.c_str(), false,
                                             true, clampToInt(major), clampToInt(minor), &extension))) {
    return std::wstring();
  }
  return folder + L"plugin_data";
}

std::wstring getDataFileName(const std::string& clipPath) {
  if (clipPath.empty()) return std::wstring();
  const std::wstring wide = utf8ToWstring(clipPath);
  if (wide.empty()) return std::wstring();  // not UTF-8: it would share the name of every other such path
  char name[32];
  // %016 pads with zeros, so the name is 16 hex digits and .dat, the 20 characters copied below.
  // The hash takes the whole path, so moving or renaming a clip leads to another name.
  std::snprintf(name, sizeof name, "%016" PRIx64 ".dat", kvFnv1aSigned(wide.data(), wide.size() * sizeof(wchar_t)));
  return std::wstring(name, name + 20);
}

// Without an identity the result is layout 1, with one it is layout 2; readLayout reads both.
// Version 1.2 and two analysis bytes make 9 bytes in layout 1: 03 00 00 00, the three characters,
// the data.
std::string makeDataFile(const std::string& version, const std::vector<std::uint8_t>& bytes,
                         const std::string& identity) {
  std::string file;
  file.reserve(16 + identity.size() + version.size() + bytes.size());
  const auto put32 = [&file](std::uint64_t value) {
    for (int shift = 0; shift < 32; shift += 8) file.push_back(static_cast<char>((value >> shift) & 0xFF));
  };
  if (!identity.empty()) {
    put32(0);
    put32(kDataFileLayout);
    put32(identity.size());
    file += identity;
  }
  put32(version.size());
  file += version;
  file.append(bytes.begin(), bytes.end());
  return file;
}

// Takes a whole file in memory and checks only the layout, not the saved analysis header or the
// size limit that openChecked applies. On false, stored is untouched and reason is set.
bool parseDataFile(const std::string& file, StoredAnalysis& stored, const char*& reason) {
  Layout layout;
  if (!readLayout(file, file.size(), layout, reason)) return false;
  // The stated lengths are checked against the bytes there before anything is taken.
  stored.identity.assign(file, static_cast<std::size_t>(layout.identityAt),
                         static_cast<std::size_t>(layout.identityLength));
  stored.version.assign(file, static_cast<std::size_t>(layout.versionAt),
                        static_cast<std::size_t>(layout.versionLength));
  stored.bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(layout.analysisAt), file.end());
  return true;
}

bool parseDataFile(const std::string& file, std::string& version, std::vector<std::uint8_t>& bytes,
                   const char*& reason) {
  StoredAnalysis stored;
  if (!parseDataFile(file, stored, reason)) return false;
  version = std::move(stored.version);
  bytes = std::move(stored.bytes);
  return true;
}

TamsaDataFileManager::TamsaDataFileManager(const std::string& clipPath, const ProductInfo& productInfo)
    : m_productInfo(productInfo) {
  // An empty path leaves m_lock null, and the methods that use the file take a null m_lock as the
  // sign that there is none to work on.
  m_dataFilePath = getDataFilePath(clipPath);
  if (m_dataFilePath.empty()) {
    LogLine(LOG_ERROR) << "TamsaDataFileManager"
                       << " : "
                       << "m_dataFilePath is nullptr";
  } else {
    m_lock = fileLock(m_dataFilePath);
  }
}

std::string TamsaDataFileManager::getDataFilePath(const std::string& clipPath) {
  const std::wstring folder =
      getDataFileFolder(m_productInfo.productName, m_productInfo.majorVersion, m_productInfo.minorVersion);
  if (folder.empty()) return std::string();
  if (!KvFileSystem::isFolder(folder)) KvFileSystem::createPrivateFolder(folder);
  const std::wstring name = getDataFileName(clipPath);
  if (name.empty()) return std::string();
  const std::wstring path = joinPath(folder, name);
  // Only when this version has no file yet, so an older analysis doesn't replace a newer one.
  if (!KvFileSystem::isFilePresent(path, true)) searchOldDataFile(name, path);
  return KvWideToUtf8(path);
}

// Walks from the current version down and stops at the first file found, even when copying it
// fails. From 3.1 the order is 3.1, 3.0, then 2.99 down to 2.1; nothing below major version 2 is
// searched.
void TamsaDataFileManager::searchOldDataFile(const std::wstring& name, const std::wstring& newPath) {
  const std::int64_t currentMajor = m_productInfo.majorVersion;
  if (currentMajor < 2) return;
  for (std::int64_t major = currentMajor; major >= 2; --major) {
    const std::int64_t first = major == 2 ? 99 : m_productInfo.minorVersion;
    const std::int64_t last = major == 2 ? 1 : 0;
    for (std::int64_t minor = first; minor >= last; --minor) {
      const std::wstring candidate = joinPath(getDataFileFolder(m_productInfo.productName, major, minor), name);
      if (!KvFileSystem::isFilePresent(candidate, true)) continue;
      copyFile(newPath, candidate);
      LogLine(LOG_DEBUG) << "searchOldDataFile"
                         << " : "
                         << "found " << KvWideToUtf8(candidate);
      return;
    }
  }
}

int TamsaDataFileManager::copyFile(const std::wstring& destination, const std::wstring& source) {
  if (destination == source) return 0;
  // Measured like a file that is loaded, and read once.
  CheckedFile file;
  const char* reason = "";
  std::string bytes;
  // The comma operator sizes bytes only after openChecked has succeeded, so the allocation stays
  // within the checked limit.
  if (!openChecked(KvWideToUtf8(source), file, reason) ||
      (bytes.resize(static_cast<std::size_t>(file.size)), !readAt(file.fd, bytes.data(), bytes.size(), 0))) {
    LogLine(LOG_DEBUG) << "copyFile"
                       << " : "
                       << "source file cannot open (" << reason << ")";
    return 0;
  }
  // Through the one whole-file writer: never a half-copied file, new files for the user alone.
  if (!refusal("copyFile", KvWideToUtf8(destination), "the older version's analysis is not copied").empty() ||
      KvFailed(KvFileSystem::writeFileAtomically(destination, bytes, 0600))) {
    LogLine(LOG_DEBUG) << "copyFile"
                       << " : "
                       << "destination file cannot open";
    return 0;
  }
  return 1;
}

KvResult TamsaDataFileManager::save(const std::vector<std::uint8_t>& bytes, const std::string& version,
                                    const std::string& identity) {
  LogLine(LOG_DEBUG) << "save"
                     << " version: " << version << ", clip: " << identity;
  return saveToFile(version, bytes, identity);
}

KvResult TamsaDataFileManager::saveToFile(const std::string& version, const std::vector<std::uint8_t>& bytes,
                                          const std::string& identity) {
  if (bytes.empty() || version.empty() || !m_lock) return KV_E_FAIL;
  // The text caps are those of readLayout, so a file written here isn't refused later for the
  // length of its version or identity.
  if (version.size() > kMaxVersionTextBytes || identity.size() > kMaxIdentityBytes || bytes.size() > UINT32_MAX) {
    LogLine(LOG_ERROR) << "saveToFile"
                       << " : "
                       << "data too large";
    return KV_E_FAIL;
  }
  std::lock_guard<std::mutex> guard(*m_lock);
  m_lastFailure = refusal("saveToFile", m_dataFilePath, "the analysis is not saved");
  if (!m_lastFailure.empty()) return KV_E_FAIL;
  if (KvFailed(KvFileSystem::writeFileAtomically(utf8ToWstring(m_dataFilePath), makeDataFile(version, bytes, identity),
                                                 0600))) {
    m_lastFailure = "cannot write " + m_dataFilePath;
    LogLine(LOG_ERROR) << "saveToFile"
                       << " : " << m_lastFailure;
    return KV_E_FAIL;
  }
  return KV_OK;
}

// Takes the file's lock because a save on another thread may be writing the text; it therefore
// waits for a running save.
std::string TamsaDataFileManager::lastFailure() const {
  if (!m_lock) return {};
  std::lock_guard<std::mutex> guard(*m_lock);
  return m_lastFailure;
}

// Folds a missing file and an unreadable one into the same empty result; loadIfPresent tells them
// apart.
StoredAnalysis TamsaDataFileManager::load() { return loadIfPresent().value_or(StoredAnalysis{}); }

// nullopt means that nothing is at the path; an empty StoredAnalysis means that something is there
// but can't be used, or that the manager has no path.
std::optional<StoredAnalysis> TamsaDataFileManager::loadIfPresent() {
  if (!m_lock) return StoredAnalysis{};
  StoredAnalysis stored;
  const char* reason = nullptr;
  bool present = true;
  {
    std::lock_guard<std::mutex> guard(*m_lock);
    CheckedFile file;
    if (!openChecked(m_dataFilePath, file, reason)) {
      // A dangling link is something there, though it opens as nothing.
      struct stat info {};
      present = file.fd != -ENOENT || ::lstat(m_dataFilePath.c_str(), &info) == 0;
    } else {
      // The identity and the version from the head already read, the analysis bytes straight into
      // their place.
      const Layout& at = file.layout;
      stored.identity.assign(file.head, static_cast<std::size_t>(at.identityAt),
                             static_cast<std::size_t>(at.identityLength));
      stored.version.assign(file.head, static_cast<std::size_t>(at.versionAt),
                            static_cast<std::size_t>(at.versionLength));
      stored.bytes.resize(static_cast<std::size_t>(file.size - at.analysisAt));
      if (!readAt(file.fd, stored.bytes.data(), stored.bytes.size(), at.analysisAt)) {
        reason = "in_file buffer read is failed";
      }
    }
  }
  // A failed read of the analysis bytes also ends here, so a partly filled stored isn't returned.
  if (reason != nullptr) {
    LogLine(LOG_DEBUG) << "loadFromFile"
                       << " : " << reason;
    if (!present) return std::nullopt;
    return StoredAnalysis{};
  }
  return stored;
}

std::pair<std::string, std::vector<std::uint8_t>> TamsaDataFileManager::loadFromFile() {
  StoredAnalysis stored = load();
  return {std::move(stored.version), std::move(stored.bytes)};
}

// engineVersion is only logged: data saved by another version is returned all the same, without a
// comparison.
std::vector<std::uint8_t> TamsaDataFileManager::getBinaryAnalyzeData(const std::string& engineVersion) {
  auto stored = loadFromFile();
  if (stored.second.empty()) {
    LogLine(LOG_DEBUG) << "getBinaryAnalyzeData"
                       << " : "
                       << "varDataPair is empty";
    return {};
  }
  LogLine(LOG_DEBUG) << "getBinaryAnalyzeData"
                     << ": velm version: " << engineVersion << ", data version: " << stored.first;
  return std::move(stored.second);
}

KvResult TamsaDataFileManager::deleteFile() {
  if (!m_lock) return KV_E_FAIL;
  std::lock_guard<std::mutex> guard(*m_lock);
  if (!refusal("deleteFile", m_dataFilePath, "it is not removed").empty()) return KV_E_FAIL;
  std::error_code ec;
  // remove gives false without an error when there was no file, so deleting a missing file also
  // ends in KV_E_FAIL.
  if (!std::filesystem::remove(std::filesystem::path(m_dataFilePath), ec) || ec) {
    LogLine(LOG_ERROR) << "deleteFile"
                       << " : "
                       << "filesystem_error Cannot remove file";
    return KV_E_FAIL;
  }
  return KV_OK;
}

std::shared_ptr<TamsaDataFileManager> CreateTamsaDataFileManager(const std::string& clipPath,
                                                                 const TamsaDataFileManager::ProductInfo& productInfo) {
  return std::make_shared<TamsaDataFileManager>(clipPath, productInfo);
}

}  // namespace tamsa_ofx
