// Zip archives through the system's zip and unzip tools.
#include "kv/KvCommon.h"
#include "kv/KvZip.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "KvPathGuards.h"
#include "kv/KvFileAttributes.h"
#include "kv/KvFileSystem.h"
#include "kv/KvPlatform.h"
#include "kv/KvProcess.h"

namespace KvFileSystem {
namespace {

namespace fs = std::filesystem;

// The tools are waited for until they end: packing a large folder takes as long as it takes.
constexpr int kToolWait = -1;
// unzip's exit status for warnings only (such as an empty archive).
constexpr int kUnzipWarnings = 1;
constexpr const char* kStagingPattern = "ziptemp_XXXXXX";

using KvPathGuards::nativeOf;

// Folders nested deeper than this in an archive are not moved into the destination.
constexpr int kMaxUnpackedDepth = 256;

// An absolute form, so that the tools find the path whatever their current folder.
std::string absoluteOf(const std::string& native) {
  std::error_code error;
  const fs::path absolute = fs::absolute(fs::path(native), error);
  return error ? std::string() : absolute.lexically_normal().string();
}

// The path without trailing separators ("/" stays).
std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool ranCleanly(const KvProcess::RunResult& run) { return run.started && run.exited && run.exitCode == 0; }

// A private staging folder, removed with everything in it when the object goes.
class StagingFolder {
 public:
  StagingFolder() {
    std::string base = nativeOf(KvPlatform::tempFolder());
    if (base.empty()) base = "/tmp";
    std::string pattern = withoutTrailingSlash(base) + "/" + kStagingPattern;
    if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
  }
  ~StagingFolder() {
    if (root_.empty()) return;
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  bool made() const { return !root_.empty(); }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// Mirrors the folder's tree into stage: folders made, files and links copied (links as links).
bool stageTree(const fs::path& folder, const fs::path& stage) {
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, error);
  if (error) return false;
  for (fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) return false;
    // The walk does not follow links to folders, so every entry lies textually inside the folder.
    const fs::path relative = it->path().lexically_relative(folder);
    if (relative.empty() || *relative.begin() == "..") return false;
    const fs::path target = stage / relative;
    const fs::file_status own = it->symlink_status(error);
    if (error) return false;
    if (fs::is_directory(own)) {
      fs::create_directories(target, error);
    } else if (fs::is_regular_file(own) || fs::is_symlink(own)) {
      fs::create_directories(target.parent_path(), error);
      if (!error) {
        fs::copy(it->path(), target,
                 fs::copy_options::skip_existing | fs::copy_options::recursive | fs::copy_options::copy_symlinks,
                 error);
      }
    }
    if (error) return false;
  }
  return !error;
}

// Links in stage to the regular files directly in the folder (links followed).
bool stageFiles(const fs::path& folder, const fs::path& stage) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return false;
  for (fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return false;
    std::error_code statusError;
    if (!fs::is_regular_file(it->status(statusError))) continue;
    fs::create_symlink(fs::absolute(it->path()), stage / it->path().filename(), error);
    if (error) return false;
  }
  return !error;
}

KvResult zipStaged(const std::string& folder, const std::string& archive, bool recursive) {
  StagingFolder staging;
  if (!staging.made()) return KV_E_CANT_CREATE;
  const std::string top = KvWideToUtf8(_KvString<wchar_t>(kStagedTopFolder));
  const fs::path stage = staging.root() / top;
  std::error_code error;
  fs::create_directories(stage, error);
  if (error) return KV_E_CANT_CREATE;
  if (!(recursive ? stageTree(folder, stage) : stageFiles(folder, stage))) return KV_E_CANT_CREATE;
  const KvProcess::RunResult run =
      KvProcess::run(kZipToolPath, {"zip", "-r", archive, "--", top}, kToolWait, staging.root().string());
  return ranCleanly(run) ? KV_OK : KV_E_CANT_CREATE;
}

// Splits tool output into lines.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool hasUnsafeElement(const std::string& name) {
  if (name.empty()) return false;
  std::string path = name;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.front() == '/') return true;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return false;
}

// A symbolic link in a short listing: "lrwxrwxrwx  ..." (mode letters, then a blank).
bool isLinkLine(const std::string& line) {
  if (line.size() < 11 || line[0] != 'l' || line[10] != ' ') return false;
  for (std::size_t i = 1; i < 10; ++i) {
    if (std::string("rwxsStT-").find(line[i]) == std::string::npos) return false;
  }
  return true;
}

// Closes a descriptor when it goes.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int d) : fd(d) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

// Moves what the tool unpacked into the folder `from` over into `to`, through descriptors opened
// without following links: a link already in the destination (a folder "sub" that leads elsewhere)
// is never written through, and an existing file is never replaced. False when something could
// not be moved.
bool moveUnpacked(int from, int to, int depth) {
  if (depth > kMaxUnpackedDepth) return false;
  const int copy = ::dup(from);
  if (copy < 0) return false;
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    ::close(copy);
    return false;
  }
  bool whole = true;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  for (const std::string& name : names) {
    struct stat info {};
    if (::fstatat(from, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      whole = false;
    } else if (S_ISDIR(info.st_mode)) {
      if (::mkdirat(to, name.c_str(), 0777) != 0 && errno != EEXIST) {
        whole = false;
        continue;
      }
      const Descriptor source(::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      const Descriptor target(::openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (source.fd < 0 || target.fd < 0 || !moveUnpacked(source.fd, target.fd, depth + 1)) whole = false;
    } else if (S_ISREG(info.st_mode)) {
      // Never replaces what is there (a file, a folder or a link): the tool's "-n".
      if (::renameat2(from, name.c_str(), to, name.c_str(), RENAME_NOREPLACE) != 0 && errno != EEXIST) whole = false;
    }
  }
  return whole;
}

}  // namespace

bool isSafeArchiveName(const std::string& name) {
  if (hasUnsafeElement(name)) return false;
  // The tool shows a control character as '^' and a letter, and may drop it when it unpacks.
  std::string dropped;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '^' && i + 1 < name.size()) {
      ++i;
      continue;
    }
    if (static_cast<unsigned char>(name[i]) < 0x20 || name[i] == 0x7F) continue;
    dropped.push_back(name[i]);
  }
  return !hasUnsafeElement(dropped);
}

bool archiveListingIsSafe(const std::string& names, const std::string& modes) {
  for (const std::string& name : linesOf(names)) {
    if (!isSafeArchiveName(name)) return false;
  }
  for (const std::string& line : linesOf(modes)) {
    if (isLinkLine(line)) return false;
  }
  return true;
}

std::string mainBundleFolder() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const std::string bundle = bundleOfPath(executable.string());
  return bundle.empty() ? bundle : bundle + "/";
}

std::string _getUnzipUrl(const _KvString<wchar_t>& archive) { return _getUnzipUrl(archive, mainBundleFolder()); }

std::string _getUnzipUrl(const _KvString<wchar_t>& archive, const std::string& bundleFolder) {
  std::int64_t size = 0;
  getFileSize(archive, size);
  if (size < 0 || static_cast<std::uint64_t>(size) < kLargeArchiveBytes || bundleFolder.empty()) return kUnzipToolPath;
  std::string bundled = bundleFolder;
  if (bundled.back() != '/') bundled.push_back('/');
  bundled += KvWideToUtf8(_KvString<wchar_t>(kBundleUnzipPath));
  struct stat info {};
  if (::stat(bundled.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return bundled;
  return kUnzipToolPath;
}

KvResult zipFolder(const _KvString<wchar_t>& folder, const _KvString<wchar_t>& archive, bool junkPaths, bool recursive,
                   bool staged) {
  const std::string folderNative = nativeOf(folder), archiveNative = nativeOf(archive);
  if (folderNative.empty() || archiveNative.empty()) return KV_E_FAIL;
  const std::string archivePath = absoluteOf(archiveNative);
  const std::string folderPath = absoluteOf(folderNative);
  if (archivePath.empty() || folderPath.empty()) return KV_E_FAIL;
  if (staged) return zipStaged(folderPath, archivePath, recursive);

  const std::string shared = withoutTrailingSlash(KvWideToUtf8(_KvString<wchar_t>(kKvUsersSharedFolder)));
  const std::string own = withoutTrailingSlash(folderPath);
  if (own == shared) return KV_E_FAIL;
  const fs::path path(own);
  const std::string name = path.filename().string();
  if (name.empty() || own == "/") return KV_E_FAIL;
  std::vector<std::string> arguments{"zip", "-q"};
  if (recursive) arguments.push_back("-r");
  arguments.push_back("-u");
  arguments.push_back("-0");
  if (junkPaths) arguments.push_back("-j");
  arguments.push_back(archivePath);
  arguments.push_back("--");  // a folder name that begins with '-' is still a name
  arguments.push_back(name);
  const KvProcess::RunResult run = KvProcess::run(kZipToolPath, arguments, kToolWait, path.parent_path().string());
  return ranCleanly(run) ? KV_OK : KV_E_CANT_CREATE;
}

KvResult unzipArchive(const _KvString<wchar_t>& archive, const _KvString<wchar_t>& destination, bool junkPaths) {
  const std::string archiveNative = nativeOf(archive), destinationNative = nativeOf(destination);
  if (archiveNative.empty() || destinationNative.empty()) return KV_E_CANT_OPEN;
  const std::string archivePath = absoluteOf(archiveNative);
  if (archivePath.empty()) return KV_E_CANT_OPEN;
  const std::string tool = _getUnzipUrl(archive);

  // Every entry is looked at before anything is written.
  const KvProcess::RunResult names = KvProcess::run(tool, {"unzip", "-Z1", archivePath}, kToolWait);
  const KvProcess::RunResult modes = KvProcess::run(tool, {"unzip", "-Z", "-s", archivePath}, kToolWait);
  for (const KvProcess::RunResult* listing : {&names, &modes}) {
    if (!listing->started || !listing->exited || (listing->exitCode != 0 && listing->exitCode != kUnzipWarnings)) {
      return KV_E_CANT_OPEN;
    }
    // A listing cut off at the capture limit cannot be vouched for.
    if (listing->output.size() >= KvProcess::kMaxCapturedOutput) return KV_E_CANT_OPEN;
  }
  if (!archiveListingIsSafe(names.output, modes.output)) return KV_E_CANT_OPEN;

  // Unpacked into a new folder of its own inside the destination (nothing there to lead
  // elsewhere), then moved over without following links.
  const Descriptor destinationFolder(::open(destinationNative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (destinationFolder.fd < 0) return KV_E_CANT_OPEN;
  std::string stage = destinationNative;
  if (stage.back() != '/') stage.push_back('/');
  stage += ".unzip-XXXXXX";
  if (::mkdtemp(stage.data()) == nullptr) return KV_E_CANT_OPEN;
  std::vector<std::string> arguments{"unzip", "-q", "-n", "-u"};
  if (junkPaths) arguments.push_back("-j");
  arguments.push_back(archivePath);
  const KvProcess::RunResult run = KvProcess::run(tool, arguments, kToolWait, stage);
  bool moved = false;
  if (ranCleanly(run)) {
    const Descriptor staged(::open(stage.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    moved = staged.fd >= 0 && moveUnpacked(staged.fd, destinationFolder.fd, 0);
  }
  std::error_code ignored;
  fs::remove_all(stage, ignored);
  return moved ? KV_OK : KV_E_CANT_OPEN;
}

}  // namespace KvFileSystem
