// The per-clip analysis data file: the engine's saved analysis with the engine version that made
// it and the identity of the clip it was made from, in
// "<Application Support>/Arvo/<product>/<major>.<minor>/plugin_data/<hash>.dat", where the hash is
// the 64-bit FNV-1a of the clip path. Integers are 32-bit unsigned, little-endian.
//
// Layout 2 (written since files carry the clip's identity):
//   0        4  0 (no version length: a plug-in that knows only layout 1 loads nothing from it)
//   4        4  layout, 2
//   8        4  identity length m (1 to kMaxIdentityBytes)
//   12       m  the clip's identity, text (tamsa_ofx::ClipIdentity, e.g.
//               "clip-identity 1; format mxf; frames 48; metadata xxh64 0123456789abcdef")
//   12+m     4  version length n (1 to kMaxVersionTextBytes)
//   16+m     n  the engine version text
//   16+m+n      the analysis bytes, to the end of the file
// Layout 1 (older files): the version length n, the version text, the analysis bytes. Such a file
// names no clip: it is used only after the engine, having parsed the clip at the path, accepts it
// as that clip's analysis (KvTamsaPlugin::load).
//
// Reads, writes and deletes of one file are serialised process-wide by one mutex per file path.
// A file is replaced whole (written beside it, then renamed over it), so a failed save leaves the
// previous file as it was. A file is measured against what its header says it can hold before
// anything else of it is read; a file whose head is no version followed by a saved analysis header
// is refused after its head. A file the user may not replace (read-only, another user's, no
// regular file: KvFileSystem::checkUserFile) is neither replaced nor removed: the operation fails
// (0x80000008) with a line naming it and 0x8004E01B.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kv/KvResult.h"
#include "velm/VelmTypes.h"

namespace tamsa_ofx {

// What a data file can hold: a version text of at most this many bytes and the engine's saved
// analysis of the longest clip (velm::kMaxSavedAnalysisBytes). A larger file is neither read nor
// copied; every other file is held to the frame count its saved analysis header gives.
inline constexpr std::uint64_t kMaxVersionTextBytes = 64u << 10;
inline constexpr std::uint64_t kMaxIdentityBytes = 4u << 10;
inline constexpr std::uint32_t kDataFileLayout = 2;
// Layout 2's header before the version length: the zero, the layout and the identity.
inline constexpr std::uint64_t kMaxIdentityHeaderBytes = 12 + kMaxIdentityBytes;
inline constexpr std::uint64_t kMaxDataFileBytes =
    kMaxIdentityHeaderBytes + 4 + kMaxVersionTextBytes + velm::kMaxSavedAnalysisBytes;
// The bytes of a file's start that dataFileLimit needs at most.
inline constexpr std::uint64_t kDataFileHeadBytes =
    kMaxIdentityHeaderBytes + 4 + kMaxVersionTextBytes + velm::kSavedAnalysisHeaderBytes;

// What a data file holds: the clip's identity (empty in a layout-1 file), the engine version text
// and the engine's saved analysis.
struct StoredAnalysis {
  std::string identity;
  std::string version;
  std::vector<std::uint8_t> bytes;
};

class TamsaDataFileManager {
 public:
  struct ProductInfo {
    std::wstring productName;
    std::int64_t majorVersion = 0;
    std::int64_t minorVersion = 0;
  };

  // An empty clip path (or one that is not UTF-8) names no file: every operation then fails.
  TamsaDataFileManager(const std::string& clipPath, const ProductInfo& productInfo);
  TamsaDataFileManager(const TamsaDataFileManager&) = delete;
  TamsaDataFileManager& operator=(const TamsaDataFileManager&) = delete;

  // The data file's path for the clip (UTF-8; empty when the clip path names no file). Creates
  // the folder and, when the file is not there yet, copies one of an older version into place.
  std::string getDataFilePath(const std::string& clipPath);
  const std::string& dataFilePath() const { return m_dataFilePath; }

  // 0, or 0x80000008 (empty bytes or version, no file, a file that may not be replaced, a write
  // error); the previous file stays unless the new one was written whole.
  // With a clip identity the file is written in layout 2, without one in layout 1.
  KvResult save(const std::vector<std::uint8_t>& bytes, const std::string& version, const std::string& identity = {});
  KvResult saveToFile(const std::string& version, const std::vector<std::uint8_t>& bytes,
                      const std::string& identity = {});
  // Why the last save that reached the file failed ("<path> may not be replaced (0x8004E01B)",
  // "cannot write <path>"); empty after a save that succeeded.
  std::string lastFailure() const;
  // The stored version text and analysis bytes; both empty when the file is missing, malformed or
  // holds no saved analysis (its head is then all that is read).
  std::pair<std::string, std::vector<std::uint8_t>> loadFromFile();
  // All that the file holds, its clip identity included (empty for layout 1); all empty on failure.
  StoredAnalysis load();
  // As load(), telling a path where nothing stands (none) from a file that cannot be used (all empty).
  std::optional<StoredAnalysis> loadIfPresent();
  // The stored analysis bytes (the versions are only logged: the engine decides what it accepts).
  // The plug-in itself loads through load(), which also gives the clip's identity.
  std::vector<std::uint8_t> getBinaryAnalyzeData(const std::string& engineVersion);
  // 0 when the file was removed; 0x80000008 when there was none, it may not be removed or it could
  // not be removed.
  KvResult deleteFile();

  // Copies the first file of the same name found in the data folders of older versions (the
  // current major version down to 2) to newPath (one above dataFileLimit is not copied).
  void searchOldDataFile(const std::wstring& name, const std::wstring& newPath);
  // 1 when source was copied to destination; 0 otherwise (also for equal paths, and for a source
  // above dataFileLimit). The copy is written whole (KvFileSystem::writeFileAtomically), a new
  // file for the user alone (0600).
  static int copyFile(const std::wstring& destination, const std::wstring& source);

  // The mutex of this manager's file (shared with every manager of the same path); null without file.
  const std::shared_ptr<std::mutex>& lock() const { return m_lock; }

 private:
  std::shared_ptr<std::mutex> m_lock;
  std::string m_dataFilePath;
  ProductInfo m_productInfo;
  std::string m_lastFailure;  // under m_lock
};

std::shared_ptr<TamsaDataFileManager> CreateTamsaDataFileManager(const std::string& clipPath,
                                                                 const TamsaDataFileManager::ProductInfo& productInfo);

// Where a data file that may not be replaced or removed is reported besides the analysis log: one
// WARN line "analysis data file <path> may not be replaced (0x8004E01B): <what is not done>". The
// plug-in points it at its own log when it loads; without a sink the line is dropped. Answers the
// previous sink.
inline constexpr int kDataFileLogWarn = 2;
inline constexpr const char* kDataFileLogCategory = "CORE";
using DataFileRefusalSink = void (*)(int level, const char* category, const char* message);
DataFileRefusalSink setDataFileRefusalSink(DataFileRefusalSink sink);

// "<Application Support>/Arvo/<product>/<major>.<minor>/plugin_data" (no trailing '/').
std::wstring getDataFileFolder(const std::wstring& product, std::int64_t major, std::int64_t minor);

// "<16 lower-case hex digits>.dat" for the clip path; empty for an empty path or one that is not UTF-8.
std::wstring getDataFileName(const std::string& clipPath);

// The largest size a data file starting with head (its first bytes, up to kDataFileHeadBytes) may
// have: its header (layout 2's identity included), the version and the saved analysis its header
// describes; 0 when the head is no version (length 1 to kMaxVersionTextBytes), after a layout-2
// header when it has one, followed by a saved analysis header of this layout.
std::uint64_t dataFileLimit(const std::string& head);

// The file layout, both ways: layout 2 with an identity, layout 1 without. parseDataFile answers
// false with the reason when the bytes are not a data file (shorter than a length, version length 0
// in layout 1, an unknown layout, an identity or version longer than the rest or than its limit).
std::string makeDataFile(const std::string& version, const std::vector<std::uint8_t>& bytes,
                         const std::string& identity = {});
bool parseDataFile(const std::string& file, std::string& version, std::vector<std::uint8_t>& bytes,
                   const char*& reason);
bool parseDataFile(const std::string& file, StoredAnalysis& stored, const char*& reason);

}  // namespace tamsa_ofx
