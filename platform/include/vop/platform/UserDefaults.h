// An application's user defaults: a key-value store kept as an XML property list
// "<bundle identifier>.plist" in the user's Preferences folder ($HOME/Library/Preferences). Values
// are read and written by key; synchronize writes the whole list at once (atomically). A file
// that does not parse or is larger than kMaxPropertyListBytes reads as empty and is kept aside
// before a write replaces it, under a name nothing stands at ("<name>.corrupt", else
// "<name>.corrupt.2" ... : KvFileSystem::setAsideUserFile); when it cannot be set aside it stays
// where it is, untouched, synchronize answers false and one line says so. A file that exists but cannot be read (no
// permission) reads as empty and is never replaced: synchronize then writes nothing and answers
// false. A file the user may not replace (read-only, another user's, immutable, a link at its
// name: KvFileSystem::checkUserFile)
// is neither kept aside nor replaced, malformed or not: synchronize answers false, the values stay
// in memory, and one line naming the file (0x8004E01B) goes to standard error, the log of the
// applications. Main thread only, like the store it stands for.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vop::platform {

class UserDefaults {
 public:
  // The store in that file (read now; a missing file is an empty store).
  explicit UserDefaults(std::string path);
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // The running program's store: <Preferences>/<mainBundleIdentifier()>.plist, made on first use.
  static UserDefaults& standard();
  // Forgets the standard store (the next use reads the file again).
  static void resetStandard();

  const std::string& path() const { return m_path; }

  bool contains(const std::string& key) const;
  // The value of the key when it holds that kind; nullopt when missing or of another kind.
  std::optional<std::string> string(const std::string& key) const;
  std::optional<std::int64_t> integer(const std::string& key) const;
  std::optional<bool> boolean(const std::string& key) const;

  void setString(const std::string& key, const std::string& value);
  void setInteger(const std::string& key, std::int64_t value);
  void setBool(const std::string& key, bool value);
  void remove(const std::string& key);

  // Writes the store to its file; false when it could not be written.
  bool synchronize();

 private:
  struct State;
  std::string m_path;
  std::unique_ptr<State> m_state;
};

// The "CFBundleIdentifier" of the running program's bundle; "vop.<program name>" outside a bundle.
std::string mainBundleIdentifier();
// The running program's bundle folder (<App>.app); empty when the program is in no bundle.
std::string mainBundlePath();

}  // namespace vop::platform
