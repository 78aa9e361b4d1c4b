#include "zenoth/module/TokenFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <utf8.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "kv/KvFileSystem.h"
#include "kv/KvString.h"
#include "zenoth/core/PluginFolders.h"
#include "zenoth/module/ExternalProcess.h"
#include "zenoth/module/ServiceBuildSettings.h"
#include "zenoth/module/ServiceLimits.h"
#include "zenoth/module/ServiceLog.h"

namespace zenoth::module {

namespace {

std::mutex g_sourceMutex;
NetworkInterfaceSource g_source;

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// A name in a folder, joined by one slash (the token folder's text ends in one).
std::string pathIn(const std::string& folder, const char* name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool readFile(const std::string& path, std::string& bytes, std::size_t limit) {
  return !path.empty() && KvFileSystem::readWholeFile(utf8ToWstring(path), bytes, limit) == KV_OK;
}

// Writes a whole file that only its owner may read: an existing file is made 0600 first, a new
// one is made 0600 before the content goes in (writeFileAtomically keeps the mode).
bool writeSecret(const std::string& path, const std::string& bytes) {
  // Only nothing, or a regular file of the user's that its owner may write, is replaced; anything
  // else (a link at the name included) keeps its bytes and even its mode.
  if (path.empty() || KvFileSystem::checkUserFile(path) != KV_OK) return false;
  bool made = false;
  if (::chmod(path.c_str(), 0600) != 0) {
    if (errno != ENOENT) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    made = true;
  }
  if (KvFileSystem::writeFileAtomically(utf8ToWstring(path), bytes) == KV_OK) return true;
  if (made) ::unlink(path.c_str());
  return false;
}

// The set is made current in one rename: written whole into a new hidden folder beside the
// files, which is renamed to kPendingName; then each file is replaced from it and the folder is
// retired (renamed away, then removed). A reader that finds kPendingName completes the set
// from it first, or reads it there, so a kill at any moment leaves the old set or the new one.
constexpr const char* kSetNames[] = {"rs.txt", "for.txt", "inf.txt"};
constexpr std::size_t kSetFiles = std::size(kSetNames);
constexpr char kStagingPrefix[] = ".tokens-new-";
constexpr char kPendingName[] = ".tokens-current";
constexpr char kRetiredPrefix[] = ".tokens-old-";

std::atomic<TokenWriteStepHook> g_stepHook{nullptr};

void stepReached(int step) {
  if (const TokenWriteStepHook hook = g_stepHook.load()) hook(step);
}

struct TokenSet {
  std::string bytes[kSetFiles];
};

// The first of the three files beside folder that a write may not replace (the ownership rule:
// read-only, another user's, or no regular file), logged as the reason the store was not written;
// empty when all three may be replaced.
std::string refusedFile(const std::string& folder) {
  for (const char* name : kSetNames) {
    const std::string path = pathIn(folder, name);
    if (KvFileSystem::checkUserFile(path) != KV_OK) {
      serviceLog(kServiceLogWarn, kAccountLogCategory, "token store not written: %s may not be replaced (0x%08X)",
                 path.c_str(), static_cast<unsigned>(KV_E_READ_ONLY));
      return path;
    }
  }
  return {};
}

bool writeNewFile(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  bool good = true;
  while (good && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      good = false;
    else
      done += static_cast<std::size_t>(n);
  }
  good = ::fsync(fd) == 0 && good;
  return ::close(fd) == 0 && good;
}

void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The folder opened and locked (held by a live writer while it works); -1 when it is held already
// or cannot be opened.
int lockFolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Removes a set folder of this unit with its files.
void removeSetFolder(const std::string& path) {
  if (DIR* listing = ::opendir(path.c_str())) {
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    for (const std::string& name : names) ::unlink((path + "/" + name).c_str());
  }
  ::rmdir(path.c_str());
}

// Renames the current set's folder away and removes it; step is reported between the two.
void retireSet(const std::string& folder, const std::string& pending, int step) {
  std::string retired = folder + "/" + kRetiredPrefix + "XXXXXX";
  if (::mkdtemp(retired.data()) == nullptr) return;
  // A folder is renamed over an empty one in one step.
  if (::rename(pending.c_str(), retired.c_str()) != 0) {
    ::rmdir(retired.c_str());
    return;
  }
  syncFolder(folder);
  if (step > 0) stepReached(step);
  removeSetFolder(retired);
}

// Removes the set folders of killed writes (a live writer holds its folder's lock).
void removeStaleSets(const std::string& folder) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.rfind(kStagingPrefix, 0) == 0 || name.rfind(kRetiredPrefix, 0) == 0) stale.push_back(name);
  }
  ::closedir(listing);
  for (const std::string& name : stale) {
    const std::string path = folder + "/" + name;
    const int fd = lockFolder(path);
    if (fd < 0) continue;
    removeSetFolder(path);
    ::close(fd);
  }
}

bool readSet(const std::string& folder, TokenSet& set) {
  for (std::size_t i = 0; i < kSetFiles; ++i) {
    if (!readFile(folder + "/" + kSetNames[i], set.bytes[i], kMaxTokenFileBytes)) return false;
  }
  return true;
}

// Replaces the three files from the set in order, reporting firstStep and on after each (0:
// none). How many were replaced (kSetFiles: all); a file that failed is left as it was.
std::size_t installSet(const std::string& folder, const TokenSet& set, int firstStep) {
  for (std::size_t i = 0; i < kSetFiles; ++i) {
    if (!writeSecret(folder + "/" + kSetNames[i], set.bytes[i])) return i;
    if (firstStep > 0) stepReached(firstStep + static_cast<int>(i));
  }
  return kSetFiles;
}

bool isSetFolder(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isFolder(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A line of the token text as a number: leading blanks and a sign are accepted, parsing stops at
// the first other character; no digits or a value outside the signed 64-bit range raise. Negative
// values wrap as unsigned.
std::uint64_t parseExpiry(const std::string& line) {
  const char* start = line.c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(start, &end, 10);
  if (end == start) throw std::invalid_argument("token store: expiry is no number");
  if (errno == ERANGE) throw std::invalid_argument("token store: expiry out of range");
  return static_cast<std::uint64_t>(value);
}

}  // namespace

void setNetworkInterfaceSource(NetworkInterfaceSource source) {
  std::lock_guard<std::mutex> lock(g_sourceMutex);
  g_source = std::move(source);
}

// ---- Crypto ----

std::optional<std::string> Crypto::aes128(bool encrypt, const std::string& bytes, const std::string& key,
                                          const std::string& iv) {
  if (key.size() > 16 || iv.size() > 16 || bytes.size() > static_cast<std::size_t>(INT_MAX - 16)) return std::nullopt;
  unsigned char keyBlock[16] = {}, ivBlock[16] = {};
  std::memcpy(keyBlock, key.data(), key.size());
  std::memcpy(ivBlock, iv.data(), iv.size());
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
  if (!context || EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, keyBlock, ivBlock, encrypt ? 1 : 0) != 1)
    return std::nullopt;
  std::string out(bytes.size() + 16, '\0');
  int produced = 0, last = 0;
  auto* target = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(context.get(), target, &produced, reinterpret_cast<const unsigned char*>(bytes.data()),
                       static_cast<int>(bytes.size())) != 1 ||
      EVP_CipherFinal_ex(context.get(), target + produced, &last) != 1)
    return std::nullopt;
  out.resize(static_cast<std::size_t>(produced + last));
  return out;
}

bool Crypto::doEncrypt(const std::string& path, const std::string& text, const std::string& key,
                       const std::string& iv) {
  const std::optional<std::string> cipher = aes128(true, text, key, iv);
  return cipher && writeSecret(path, *cipher);
}

std::string Crypto::doDecrypt(const std::string& path, const std::string& key, const std::string& iv) {
  std::string bytes;
  if (!readFile(path, bytes, kMaxTokenFileBytes)) return {};
  std::optional<std::string> text = aes128(false, bytes, key, iv);
  if (!text || !utf8::is_valid(text->begin(), text->end())) return {};
  return std::move(*text);
}

std::string Crypto::addressTextOf(const std::vector<KvDevice::NetworkInterface>& interfaces) {
  std::string greatest;
  for (const KvDevice::NetworkInterface& interface : interfaces) {
    char text[18];
    const auto& a = interface.address;
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    greatest = std::max(greatest, std::string(text));
  }
  if (greatest.empty()) return build_settings::kTokenFallbackAddress;
  greatest.erase(std::remove(greatest.begin(), greatest.end(), ':'), greatest.end());
  return greatest;
}

std::string Crypto::getMACaddressStr() {
  NetworkInterfaceSource source;
  {
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    source = g_source;
  }
  std::vector<KvDevice::NetworkInterface> interfaces;
  try {
    const KvResult result = source ? source(interfaces) : KvDevice::findNetworkInterfaces(interfaces);
    if (result != KV_OK) interfaces.clear();
  } catch (const std::exception&) {
    interfaces.clear();
  }
  return addressTextOf(interfaces);
}

// ---- CryptoHelper ----

std::string CryptoHelper::genRandomStr(std::size_t length) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string out;
  out.reserve(length);
  unsigned char pool[64];
  while (out.size() < length) {
    if (RAND_bytes(pool, sizeof pool) != 1) throw std::runtime_error("no secure random bytes");
    for (const unsigned char byte : pool) {
      // 248 = 4 × 62: taking only bytes below it keeps every character equally likely.
      if (byte < 248 && out.size() < length) out.push_back(kAlphabet[byte % 62]);
    }
  }
  return out;
}

bool CryptoHelper::saveFile(const std::string& path, const std::string& text) { return writeSecret(path, text); }

bool CryptoHelper::readRandomStr(const std::string& path, std::string& text) {
  std::string bytes;
  if (!readFile(path, bytes, kMaxTokenFileBytes)) return false;
  const std::size_t lineEnd = bytes.find('\n');
  if (lineEnd != std::string::npos) {
    bytes.resize(lineEnd);
    if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
  }
  text = std::move(bytes);
  return true;
}

std::string CryptoHelper::extractMACStr(const std::string& address) {
  if (address.size() < 12) throw std::out_of_range("hardware-address text shorter than 12 characters");
  std::string out;
  for (const int position : build_settings::kTokenAddressPositions)
    out.push_back(address[static_cast<std::size_t>(position)]);
  return out;
}

std::string CryptoHelper::makeKey(const std::string& keyPart) {
  return extractMACStr(Crypto::getMACaddressStr()) + build_settings::kTokenFixedText + keyPart;
}

bool CryptoHelper::restoreKey(std::string& key) {
  std::string part;
  if (!readRandomStr(tokenSetPath("rs.txt"), part)) return false;
  key = makeKey(part);
  return true;
}

// ---- the store ----

std::string tokenFilePath(const char* name) {
  const std::string folder = zenoth::core::get_token_folder();
  return folder.empty() ? std::string() : pathIn(folder, name);
}

std::optional<std::string> readTokenText() {
  settleTokenSet();
  const std::string infPath = tokenSetPath("inf.txt");
  if (infPath.empty() || ::access(infPath.c_str(), R_OK) != 0) return std::nullopt;
  std::string key, iv;
  if (!CryptoHelper::restoreKey(key)) return std::nullopt;
  if (!CryptoHelper::readRandomStr(tokenSetPath("for.txt"), iv)) return std::nullopt;
  std::string text = Crypto::doDecrypt(infPath, key, iv);
  if (text.empty()) return std::nullopt;
  return text;
}

void setTokenWriteStepHook(TokenWriteStepHook hook) { g_stepHook.store(hook); }

void settleTokenSet() {
  const std::string folder = zenoth::core::get_token_folder();
  if (folder.empty()) return;
  const std::string pending = folder + "/" + kPendingName;
  if (!isSetFolder(pending)) return;
  // A live writer holds the folder until it is done with it.
  const int lock = lockFolder(pending);
  if (lock < 0) return;
  // Never a set: the files beside it are the current set. A set that may not replace one of the
  // files, or that could not be installed, is dropped all the same: a set in this folder never
  // outranks the files for longer than its writer lives.
  TokenSet set;
  if (readSet(pending, set) && refusedFile(folder).empty() && installSet(folder, set, 0) != kSetFiles) {
    serviceLog(kServiceLogWarn, kAccountLogCategory, "token store: an interrupted write could not be completed");
  }
  retireSet(folder, pending, 0);
  ::close(lock);
}

std::string tokenSetPath(const char* name) {
  const std::string folder = zenoth::core::get_token_folder();
  if (folder.empty()) return {};
  const std::string pending = folder + "/" + kPendingName;
  return isSetFolder(pending) ? pending + "/" + name : folder + "/" + name;
}

void discardTokenSetFolders() {
  const std::string folder = zenoth::core::get_token_folder();
  if (folder.empty()) return;
  const std::string pending = folder + "/" + kPendingName;
  if (isSetFolder(pending)) retireSet(folder, pending, 0);
  removeStaleSets(folder);
}

bool writeTokenText(const std::string& text) {
  const std::string folder = zenoth::core::get_token_folder();
  if (!isFolder(folder)) {
    serviceLog(kServiceLogWarn, kAccountLogCategory, "token store not written: no token folder");
    return false;
  }
  TokenSet set;
  try {
    std::string& part = set.bytes[0];
    std::string& iv = set.bytes[1];
    iv = CryptoHelper::genRandomStr(16);
    part = CryptoHelper::genRandomStr(4);
    std::optional<std::string> enciphered = Crypto::aes128(true, text, CryptoHelper::makeKey(part), iv);
    if (!enciphered) throw std::runtime_error("encryption failed");
    set.bytes[2] = std::move(*enciphered);
  } catch (const std::exception& error) {
    serviceLog(kServiceLogWarn, kAccountLogCategory, "token store not written: %s", error.what());
    return false;
  }
  const auto refuse = [](const char* what) {
    serviceLog(kServiceLogWarn, kAccountLogCategory, "token store not written: %s could not be written", what);
    return false;
  };
  // A set that an earlier write left half installed is completed first, so that it never mixes
  // with this one.
  settleTokenSet();
  removeStaleSets(folder);
  // A file the user may not replace (read-only, another user's, no regular file) refuses the
  // whole write before anything is staged: the stored set stays in force, as it is.
  if (!refusedFile(folder).empty()) return false;
  TokenSet previous;
  bool existed[kSetFiles] = {};
  for (std::size_t i = 0; i < kSetFiles; ++i) {
    existed[i] = readFile(folder + "/" + kSetNames[i], previous.bytes[i], kMaxTokenFileBytes);
  }
  stepReached(1);
  // The new set is written whole beside the old one ...
  std::string staging = folder + "/" + kStagingPrefix + "XXXXXX";
  if (::mkdtemp(staging.data()) == nullptr) return refuse("the new set");
  const int lock = lockFolder(staging);
  const auto abandon = [&](const char* what) {
    removeSetFolder(staging);
    if (lock >= 0) ::close(lock);
    return refuse(what);
  };
  for (std::size_t i = 0; i < kSetFiles; ++i) {
    if (!writeNewFile(staging + "/" + kSetNames[i], set.bytes[i])) return abandon(kSetNames[i]);
    stepReached(2 + static_cast<int>(i));
  }
  syncFolder(staging);
  // ... and made the current set in one rename: from here on readers find the new set.
  const std::string pending = folder + "/" + kPendingName;
  if (::rename(staging.c_str(), pending.c_str()) != 0) return abandon("the new set");
  syncFolder(folder);
  stepReached(5);
  const std::size_t replaced = installSet(folder, set, 6);
  const bool installed = replaced == kSetFiles;
  bool restored = true;
  if (!installed) {
    // The files already replaced get the old set back, so that the three hold one whole set (a
    // file that was not there is removed again).
    for (std::size_t i = 0; i < replaced; ++i) {
      const std::string path = folder + "/" + kSetNames[i];
      bool back = false;
      if (existed[i]) {
        back = writeSecret(path, previous.bytes[i]);
      } else {
        back = KvFileSystem::removeUserFile(path) == KV_OK;
      }
      restored = back && restored;
    }
  }
  // The new set's folder never stays in force after a failed install: without the old set back
  // the files hold no whole set, which reads as no tokens.
  retireSet(folder, pending, 9);
  if (lock >= 0) ::close(lock);
  if (!installed) {
    serviceLog(kServiceLogWarn, kAccountLogCategory, "token store not written: %s could not be replaced%s",
               pathIn(folder, kSetNames[replaced]).c_str(), restored ? "" : " (nor the old set put back)");
    return false;
  }
  stepReached(10);
  return true;
}

void getRegistryParam(std::string& accessToken, std::uint64_t& accessExpiry, std::string& refreshToken,
                      std::uint64_t& refreshExpiry) {
  try {
    const std::optional<std::string> text = readTokenText();
    if (!text) return;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text->size()) {
      const std::size_t end = text->find('\n', start);
      lines.push_back(text->substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (lines.size() < 4) throw std::invalid_argument("token store: fewer than four lines");
    accessToken = lines[0];
    refreshToken = lines[1];
    accessExpiry = parseExpiry(lines[2]);
    refreshExpiry = parseExpiry(lines[3]);
  } catch (const std::exception& error) {
    serviceLog(kServiceLogWarn, kAccountLogCategory, "%s; signing out", error.what());
    removeFiles();
  }
}

void setRegistryParam(const std::string& accessToken, std::uint64_t accessExpiry, const std::string& refreshToken,
                      std::uint64_t refreshExpiry) {
  writeTokenText(accessToken + "\n" + refreshToken + "\n" + std::to_string(accessExpiry) + "\n" +
                 std::to_string(refreshExpiry));
}

}  // namespace zenoth::module
