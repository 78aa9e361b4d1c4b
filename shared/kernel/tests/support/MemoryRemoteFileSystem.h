// A remote file system held in memory, for tests of the file-system layer's remote branches:
// files and folders under one volume name ("mem://server/" unless told), open-file handles,
// growing files, failures on demand, and a record of every call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kv/KvNetworkFileSystem.h"

namespace kvtest {

// Keeps a whole volume in two flat collections keyed by normalised full path, one for files and
// one for folders, so the tree exists only in the path texts. Tests fill it through the set-up
// methods, hand it to code that expects an `IFileSystem`, then inspect the stored content and the
// call log. An interface call typically takes the lock, records itself, lets a planned failure
// answer in its place, and only then touches the stored data. Open handles refer to files by path
// and carry their own read or write position. One non-recursive mutex guards the mutable state, so
// private helpers that do not lock must be called with it held, and `simple` and `flag`, which do
// lock, without it.
class MemoryRemoteFileSystem : public arvo::network::IFileSystem {
 public:
  using Text = _KvString<wchar_t>;
  using NameList = arvo::network::NameList;
  using FileHandle = arvo::network::FileHandle;

  // Stored times of files that the tests do not set.
  static constexpr std::int64_t kDefaultTime = 1700000000;

  // The root folder is present from the start, so `createFolder` and `createFile` work directly
  // below it without any set-up.
  explicit MemoryRemoteFileSystem(Text root = L"mem://server/") : root_(std::move(root)) {
    folders_.insert(key(root_));
  }

  // ---- setting up (not recorded) ----

  void addFolder(const Text& path) {
    std::lock_guard<std::mutex> hold(lock_);
    makeFolders(key(path));
  }
  // Missing parent folders are made as well, and a file already at the path is replaced together
  // with its growing mark and time. The capacity is not checked here.
  void addFile(const Text& path, std::string content, bool growing = false, std::int64_t time = kDefaultTime) {
    std::lock_guard<std::mutex> hold(lock_);
    const Text k = key(path);
    makeFolders(parentOf(k));
    files_[k] = File{std::move(content), growing, time};
  }
  // More data for a file that is being written.
  void append(const Text& path, const std::string& data) {
    // Call `addFile` first: the subscript would make an entry for an unknown path without making
    // its parent folders. The stored time stays as it was, and open handles see the new data on
    // their next read.
    std::lock_guard<std::mutex> hold(lock_);
    files_[key(path)].content += data;
  }
  void setGrowing(const Text& path, bool growing) {
    std::lock_guard<std::mutex> hold(lock_);
    files_[key(path)].growing = growing;
  }
  // The next `times` calls of the operation answer `code` (and do nothing else).
  void failNext(const std::string& operation, KvResult code, int times = 1) {
    std::lock_guard<std::mutex> hold(lock_);
    failures_[operation].assign(static_cast<std::size_t>(times), code);
  }
  // Every later call answers 0x8004E195 (the volume is gone).
  void loseVolume() {
    std::lock_guard<std::mutex> hold(lock_);
    lost_ = true;
  }
  void setProperty(const Text& key, const Text& value) {
    std::lock_guard<std::mutex> hold(lock_);
    properties_[key] = value;
  }
  void setSubVolumes(NameList names) {
    std::lock_guard<std::mutex> hold(lock_);
    subVolumes_ = std::move(names);
  }
  void setFlags(bool seekable, bool secure, bool arvoDevice, bool streamChase) {
    std::lock_guard<std::mutex> hold(lock_);
    seekable_ = seekable;
    secure_ = secure;
    arvoDevice_ = arvoDevice;
    streamChase_ = streamChase;
  }
  // Limits `writeFile` only; `addFile` and `append` can take the volume past this size.
  void setCapacity(std::uint64_t bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    capacity_ = bytes;
  }

  // ---- looking at the result ----

  bool hasFile(const Text& path) const {
    std::lock_guard<std::mutex> hold(lock_);
    return files_.count(key(path)) != 0;
  }
  bool hasFolder(const Text& path) const {
    std::lock_guard<std::mutex> hold(lock_);
    return folders_.count(key(path)) != 0;
  }
  // A missing file and an empty one both give an empty string; `hasFile` tells them apart.
  std::string content(const Text& path) const {
    std::lock_guard<std::mutex> hold(lock_);
    const auto f = files_.find(key(path));
    return f == files_.end() ? std::string() : f->second.content;
  }
  // Code under test that closes everything it opened brings this back to 0.
  std::size_t openHandles() const {
    std::lock_guard<std::mutex> hold(lock_);
    return open_.size();
  }
  // Every call in order, as "operation" or "operation <UTF-8 path>".
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  int callCount(const std::string& operation) const {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(std::count_if(calls_.begin(), calls_.end(), [&](const std::string& c) {
      return c == operation || c.compare(0, operation.size() + 1, operation + " ") == 0;
    }));
  }
  void clearCalls() {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.clear();
  }

  // ---- the interface ----

  KvResult disconnect() override { return simple("disconnect"); }

  // Has no result code to fail with, so planned failures and a lost volume do not change the
  // answer.
  bool isSeekable() override {
    std::lock_guard<std::mutex> hold(lock_);
    record("isSeekable");
    return seekable_;
  }

  // An unknown path answers false. As with `isSeekable`, planned failures are not consulted.
  bool isGrowingFile(const Text& path) override {
    std::lock_guard<std::mutex> hold(lock_);
    record("isGrowingFile", path);
    const auto f = files_.find(key(path));
    return f != files_.end() && f->second.growing;
  }

  KvResult getDeviceInformation(std::shared_ptr<arvo::network::IPropertySet>& information) override {
    std::lock_guard<std::mutex> hold(lock_);
    record("getDeviceInformation");
    if (const KvResult r = injected("getDeviceInformation"); r != KV_OK) return r;
    // The set receives its own copy of the properties, so a later `setProperty` shows up only in
    // sets fetched after it.
    information = std::make_shared<Properties>(properties_);
    return KV_OK;
  }

  // The second argument is ignored, so nothing is filtered. Names are appended to both lists
  // without clearing them first.
  KvResult listFolder(const Text& folder, const Text&, NameList& files, NameList& folders) override {
    std::lock_guard<std::mutex> hold(lock_);
    record("listFolder", folder);
    if (const KvResult r = injected("listFolder"); r != KV_OK) return r;
    return list(key(folder), files, folders);
  }

  KvResult listNames(const Text& folder, const Text&, NameList& names) override {
    std::lock_guard<std::mutex> hold(lock_);
    record("listNames", folder);
    if (const KvResult r = injected("listNames"); r != KV_OK) return r;
    NameList files;
    // Folder names go straight into `names` and file names are added after them, so folders come
    // first, each group in path order. For an unknown folder both lists gain nothing and the
    // not-found code is returned.
    const KvResult r = list(key(folder), files, names);
    names.insert(names.end(), files.begin(), files.end());
    return r;
  }

  // A path that is missing or names a file is a successful call with `folder` set to false, not an
  // error.
  KvResult isFolder(const Text& path, bool& folder) override {
    std::lock_guard<std::mutex> hold(lock_);
    record("isFolder", path);
    if (const KvResult r = injected("isFolder"); r != KV_OK) return r;
    folder = folders_.count(key(path)) != 0;
    return KV_OK;
  }

  // Only checks that the folder exists; no current folder is kept, so later calls still need full
  // paths.
  KvResult changeFolder(const Text& path) override {
    std::lock_guard<std::mutex> hold(lock_);
    record("changeFolder", path);
    if (const KvResult r = injected("changeFolder"); r != KV_OK) return r;
    return folders_.count(key(path)) != 0 ? KV_OK : KV_E_NOT_FOUND;
  }

  KvResult isFilePresent(const Text& path, bool& present) override {
    std::lock_guard<std::mutex> hold(lock_);
    record("isFilePresent", path);
    if (const KvResult r = injected("isFilePresent"); r != KV_OK) return r;
    present = files_.count(key(path)) != 0;
    return KV_OK;
  }

  KvResult getStrictFileName(const Text& path, bool& found, Text& name) override {
    std::lock_guard<std::mutex> hold(lock_);
    record("getStrictFileName", path);
    if (const KvResult r = injected("getStrictFileName"); r != KV_OK) return r;
    const Text k = key(path);
    found = files_.count(k) != 0 || folders_.count(k) != 0;
    // `name` is left untouched when nothing is found. For the root it becomes empty, because the
    // root's text ends in its separator.
    if (found) name = nameOf(k);
    return KV_OK;
  }

  KvResult getFileInfo(const Text& path, arvo::network::FileInfo& info, bool) override {
    std::lock_guard<std::mutex> hold(lock_);
    record("getFileInfo", path);
    if (const KvResult r = injected("getFileInfo"); r != KV_OK) return r;
    const auto f = files_.find(key(path));
    // Folders are not looked up here, so the path of an existing folder also gives not found.
    if (f == files_.end()) return KV_E_NOT_FOUND;
    info.size = static_cast<std::int64_t>(f->second.content.size());
    return KV_OK;
  }

  KvResult getLastModified(const Text& path, std::int64_t& time) override {
    std::lock_guard<std::mutex> hold(lock_);
    record("getLastModified", path);
    if (const KvResult r = injected("getLastModified"); r != KV_OK) return r;
    const auto f = files_.find(key(path));
    if (f == files_.end()) return KV_E_NOT_FOUND;
    time = f->second.time;
    return KV_OK;
  }

  // An offset outside the file is pulled to the nearest end instead of failing: with 120 bytes
  // stored, 500 gives `reached` 120 and -5 gives 0. The caller must use `reached` as the true
  // start.
  KvResult openFileAt(std::int64_t offset, std::int64_t& reached, const Text& path, FileHandle& handle, bool) override {
    std::lock_guard<std::mutex> hold(lock_);
    record("openFileAt", path);
    if (const KvResult r = injected("openFileAt"); r != KV_OK) return r;
    const auto f = files_.find(key(path));
    if (f == files_.end()) return KV_E_NOT_FOUND;
    const auto size = static_cast<std::int64_t>(f->second.content.size());
    reached = std::clamp<std::int64_t>(offset, 0, size);
    // Numbers count up from 1 and closed ones are not given out again, so a stale handle is not
    // mistaken for a newer file.
    handle = nextHandle_++;
    open_[handle] = Open{key(path), static_cast<std::uint64_t>(reached), false};
    return KV_OK;
  }

  KvResult openFile(const Text& path, FileHandle& handle, bool) override {
    std::lock_guard<std::mutex> hold(lock_);
    record("openFile", path);
    if (const KvResult r = injected("openFile"); r != KV_OK) return r;
    if (files_.count(key(path)) == 0) return KV_E_NOT_FOUND;
    handle = nextHandle_++;
    open_[handle] = Open{key(path), 0, false};
    return KV_OK;
  }

  KvResult readFile(FileHandle& handle, void* buffer, std::uint64_t length, std::uint64_t& read,
                    bool growing) override {
    std::lock_guard<std::mutex> hold(lock_);
    record("readFile");
    // Set before any early return, so a failed read reports 0 bytes.
    read = 0;
    if (const KvResult r = injected("readFile"); r != KV_OK) return r;
    const auto o = open_.find(handle);
    if (o == open_.end()) return KV_E_INVALIDARG;
    const File& file = files_[o->second.path];
    const std::uint64_t size = file.content.size();
    if (o->second.position >= size) {
      // The end of the data is a success with 0 bytes read. The growing-end code needs both the
      // caller's `growing` argument and the file's own mark; once `setGrowing` clears the mark,
      // the same read reports a plain end.
      return growing && file.growing ? arvo::network::KV_S_GROWING_FILE_END : KV_OK;
    }
    // The last read is cut to what remains: at position 100 of 120 bytes, a request for 64 returns
    // 20 and moves the position to 120.
    read = std::min(length, size - o->second.position);
    std::memcpy(buffer, file.content.data() + o->second.position, static_cast<std::size_t>(read));
    o->second.position += read;
    return KV_OK;
  }

  // Planned failures and a lost volume are not consulted, so handles can still be released after
  // `loseVolume`. Closing a handle twice gives the invalid-argument code the second time.
  KvResult closeFile(FileHandle& handle, bool beforeEnd) override {
    std::lock_guard<std::mutex> hold(lock_);
    record(beforeEnd ? "closeFile early" : "closeFile");
    return open_.erase(handle) != 0 ? KV_OK : KV_E_INVALIDARG;
  }

  // Unlike `addFile`, the parent folder must already exist. An existing file is emptied and loses
  // its growing mark and set time.
  KvResult createFile(const Text& path, FileHandle& handle, bool) override {
    std::lock_guard<std::mutex> hold(lock_);
    record("createFile", path);
    if (const KvResult r = injected("createFile"); r != KV_OK) return r;
    const Text k = key(path);
    if (folders_.count(parentOf(k)) == 0) return KV_E_NOT_FOUND;
    files_[k] = File{std::string(), false, kDefaultTime};
    handle = nextHandle_++;
    open_[handle] = Open{k, 0, true};
    return KV_OK;
  }

  KvResult writeFile(FileHandle& handle, const void* data, std::uint64_t length, std::uint64_t& written) override {
    std::lock_guard<std::mutex> hold(lock_);
    record("writeFile");
    written = 0;
    if (const KvResult r = injected("writeFile"); r != KV_OK) return r;
    const auto o = open_.find(handle);
    // Only handles from `createFile` are writable; those from `openFile` and `openFileAt` are
    // refused with the same code as an unknown handle.
    if (o == open_.end() || !o->second.writable) return KV_E_INVALIDARG;
    // All or nothing: a write that does not fit stores no bytes and leaves the position alone.
    // With a capacity of 100 and 90 bytes used, 10 more fit and 11 do not.
    if (used() + length > capacity_) return KV_E_NO_SPACE;
    std::string& content = files_[o->second.path].content;
    // `replace` clips the replaced range at the end of the content, so a write at the end appends,
    // and one over existing bytes overwrites them.
    content.replace(static_cast<std::size_t>(o->second.position), static_cast<std::size_t>(length),
                    static_cast<const char*>(data), static_cast<std::size_t>(length));
    o->second.position += length;
    written = length;
    return KV_OK;
  }

  KvResult renameFile(const Text& source, const Text& target) override {
    std::lock_guard<std::mutex> hold(lock_);
    record("renameFile", source);
    if (const KvResult r = injected("renameFile"); r != KV_OK) return r;
    const Text from = key(source), to = key(target);
    // The file is taken out before it is stored under the new key, so renaming a file to its own
    // path keeps it. A file already at the target is replaced.
    if (const auto f = files_.find(from); f != files_.end()) {
      File moved = std::move(f->second);
      files_.erase(f);
      files_[to] = std::move(moved);
      return KV_OK;
    }
    if (folders_.count(from) == 0) return KV_E_NOT_FOUND;
    std::map<Text, File> files;
    for (auto& [path, file] : files_) files[beneath(path, from) ? Text(to + path.substr(from.size())) : path] = file;
    std::set<Text> folders;
    for (const Text& path : folders_)
      folders.insert(path == from || beneath(path, from) ? Text(to + path.substr(from.size())) : path);
    files_ = std::move(files);
    folders_ = std::move(folders);
    return KV_OK;
  }

  KvResult deleteFile(const Text& path) override {
    std::lock_guard<std::mutex> hold(lock_);
    record("deleteFile", path);
    if (const KvResult r = injected("deleteFile"); r != KV_OK) return r;
    return files_.erase(key(path)) != 0 ? KV_OK : KV_E_NOT_FOUND;
  }

  KvResult deleteFolder(const Text& path) override {
    std::lock_guard<std::mutex> hold(lock_);
    record("deleteFolder", path);
    if (const KvResult r = injected("deleteFolder"); r != KV_OK) return r;
    const Text k = key(path);
    // Removes the folder whether or not it is empty; the two loops then drop everything below it.
    // `erase` returns the next valid iterator, which keeps each loop going after a removal.
    if (folders_.erase(k) == 0) return KV_E_NOT_FOUND;
    for (auto f = files_.begin(); f != files_.end();) f = beneath(f->first, k) ? files_.erase(f) : std::next(f);
    for (auto d = folders_.begin(); d != folders_.end();) d = beneath(*d, k) ? folders_.erase(d) : std::next(d);
    return KV_OK;
  }

  // Only the last level is made, so the parent must exist. Creating a folder that is already there
  // succeeds and changes nothing.
  KvResult createFolder(const Text& path) override {
    std::lock_guard<std::mutex> hold(lock_);
    record("createFolder", path);
    if (const KvResult r = injected("createFolder"); r != KV_OK) return r;
    const Text k = key(path);
    if (folders_.count(parentOf(k)) == 0) return KV_E_NOT_FOUND;
    folders_.insert(k);
    return KV_OK;
  }

  KvResult isOptCart(const Text& path, bool& optCart) override {
    std::lock_guard<std::mutex> hold(lock_);
    record("isOptCart", path);
    // Set before the failure check, so the output is defined even when the call fails.
    optCart = false;
    return injected("isOptCart");
  }

  KvResult getSubVolumes(bool& found, NameList& names) override {
    std::lock_guard<std::mutex> hold(lock_);
    record("getSubVolumes");
    if (const KvResult r = injected("getSubVolumes"); r != KV_OK) return r;
    found = !subVolumes_.empty();
    names = subVolumes_;
    return KV_OK;
  }

  KvResult getVolumeSpace(const Text& path, std::uint64_t& total, std::uint64_t& available) override {
    std::lock_guard<std::mutex> hold(lock_);
    record("getVolumeSpace", path);
    if (const KvResult r = injected("getVolumeSpace"); r != KV_OK) return r;
    total = capacity_;
    // The `min` keeps the unsigned subtraction from wrapping when set-up stored more than the
    // capacity: 120 bytes used of 100 leaves 0 available.
    available = capacity_ - std::min(capacity_, used());
    return KV_OK;
  }

  KvResult isArvoDevice(bool& arvoDevice) override { return flag("isArvoDevice", arvoDevice_, arvoDevice); }
  KvResult isSecureConnection(bool& secure) override { return flag("isSecureConnection", secure_, secure); }
  KvResult isStreamChaseSupportArvoDevice(bool& supported) override {
    return flag("isStreamChaseSupportArvoDevice", streamChase_, supported);
  }

  KvResult updateNetworkFileCash(const Text& path) override {
    std::lock_guard<std::mutex> hold(lock_);
    record("updateNetworkFileCash", path);
    return injected("updateNetworkFileCash");
  }

  KvResult suspendDirAutoUpdate(bool suspend) override {
    return simple(suspend ? "suspendDirAutoUpdate on" : "suspendDirAutoUpdate off");
  }

  // The text is set by planned failures and a lost volume only; an ordinary not-found result does
  // not change it, and a successful call does not clear it.
  Text getLastErrorMsgForFileOperation() override {
    std::lock_guard<std::mutex> hold(lock_);
    record("getLastErrorMsgForFileOperation");
    return lastError_;
  }

  void clearLastErrorMsgForFileOperation() override {
    std::lock_guard<std::mutex> hold(lock_);
    record("clearLastErrorMsgForFileOperation");
    lastError_.clear();
  }

 private:
  struct File {
    std::string content;
    bool growing = false;
    std::int64_t time = kDefaultTime;
  };
  struct Open {
    Text path;
    std::uint64_t position = 0;
    bool writable = false;
  };
  class Properties : public arvo::network::IPropertySet {
   public:
    explicit Properties(std::map<Text, Text> values) : values_(std::move(values)) {}
    // The handle points into this object's own map, so it is valid only as long as the property
    // set lives. An unknown key gives null.
    const void* find(const Text& key) const override {
      const auto v = values_.find(key);
      return v == values_.end() ? nullptr : &v->second;
    }
    // `handle` must be a non-null result of `find`, since it is dereferenced without a check.
    void valueText(const void* handle, Text& value) const override { value = *static_cast<const Text*>(handle); }

   private:
    std::map<Text, Text> values_;
  };

  // Paths are kept without trailing separators (the root keeps its own).
  Text key(const Text& path) const {
    Text k = path;
    while (k.size() > root_.size() && (k.back() == L'/' || k.back() == L'\\')) k.pop_back();
    if (k.size() < root_.size() && root_.compare(0, k.size(), k) == 0) return root_;
    return k;
  }
  Text parentOf(const Text& k) const {
    if (k.size() <= root_.size()) return root_;
    const std::size_t slash = k.find_last_of(L'/');
    return slash == Text::npos || slash + 1 < root_.size() ? root_ : key(Text(k.substr(0, slash + 1)));
  }
  static Text nameOf(const Text& k) {
    const std::size_t slash = k.find_last_of(L'/');
    return slash == Text::npos ? k : Text(k.substr(slash + 1));
  }
  bool beneath(const Text& path, const Text& folder) const {
    const Text prefix = folder.back() == L'/' ? folder : Text(folder + L"/");
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
  }
  // Lists direct children only, by comparing each entry's parent with `k`, and appends to the
  // caller's lists.
  KvResult list(const Text& k, NameList& files, NameList& folders) const {
    if (folders_.count(k) == 0) return KV_E_NOT_FOUND;
    for (const auto& entry : files_) {
      if (parentOf(entry.first) == k) files.push_back(nameOf(entry.first));
    }
    for (const Text& path : folders_) {
      // Without the first test the root would list itself, as its parent is the root again.
      if (path != k && parentOf(path) == k) folders.push_back(nameOf(path));
    }
    return KV_OK;
  }
  void makeFolders(const Text& k) {
    // Climbs from the deepest folder and stops at the first one already present, whose own parents
    // are taken to be there, or at the root.
    for (Text folder = k; folders_.insert(folder).second && folder != root_;) folder = parentOf(folder);
  }
  // Summed afresh on each call, so no running total has to be kept in step with deletes, renames
  // and appends.
  std::uint64_t used() const {
    std::uint64_t total = 0;
    for (const auto& entry : files_) total += entry.second.content.size();
    return total;
  }
  // Runs before the failure check in the interface methods, so calls that fail are in the log as
  // well.
  void record(const std::string& operation, const Text& path = Text()) {
    calls_.push_back(path.empty() ? operation : operation + " " + KvWideToUtf8(path));
  }
  // A lost volume wins over planned failures and does not use them up. Otherwise each call takes
  // one code off the list, and KV_OK tells the caller to carry on with its real work.
  KvResult injected(const std::string& operation) {
    if (lost_) {
      lastError_ = L"volume lost";
      return KV_E_REMOTE_GONE;
    }
    auto f = failures_.find(operation);
    if (f == failures_.end() || f->second.empty()) return KV_OK;
    const KvResult code = f->second.back();
    f->second.pop_back();
    lastError_ = utf8ToWstring(operation + " failed");
    return code;
  }
  KvResult simple(const std::string& operation) {
    std::lock_guard<std::mutex> hold(lock_);
    record(operation);
    // The log keeps the full text, but failures are looked up by the part before the space:
    // "suspendDirAutoUpdate on" uses the plan for "suspendDirAutoUpdate". Without a space, `find`
    // gives npos and the whole name is used.
    return injected(operation.substr(0, operation.find(' ')));
  }
  // On a failure `out` keeps the caller's value.
  KvResult flag(const char* operation, bool value, bool& out) {
    std::lock_guard<std::mutex> hold(lock_);
    record(operation);
    if (const KvResult r = injected(operation); r != KV_OK) return r;
    out = value;
    return KV_OK;
  }

  const Text root_;
  mutable std::mutex lock_;
  std::map<Text, File> files_;
  std::set<Text> folders_;
  std::map<FileHandle, Open> open_;
  FileHandle nextHandle_ = 1;
  // Codes still to be given, per operation; `failNext` fills a list with equal codes, so taking
  // them from the back does not affect the order.
  std::map<std::string, std::vector<KvResult>> failures_;
  std::map<Text, Text> properties_;
  NameList subVolumes_;
  bool lost_ = false;
  bool seekable_ = true, secure_ = false, arvoDevice_ = false, streamChase_ = false;
  // 1 << 20 is 1,048,576 bytes, which leaves ordinary small test files well within the limit.
  std::uint64_t capacity_ = 1 << 20;
  std::vector<std::string> calls_;
  Text lastError_;
};

}  // namespace kvtest
