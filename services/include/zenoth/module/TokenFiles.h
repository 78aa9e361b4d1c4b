// The token files: the account tokens of the signed-in user, shared by both effect plug-ins and
// the sign-in application, in the token folder (zenoth::core::get_token_folder()):
//   "inf.txt"  the token text enciphered with AES-128-CBC (PKCS#7), cipher bytes only;
//   "for.txt"  the IV, 16 random letters and digits;
//   "rs.txt"   the key part, 4 random letters and digits.
// Writers write the IV and the key part without a line end; readers accept one trailing LF or
// CR LF. The key is six characters of the hardware-address text (positions: a build setting),
// a fixed six-character text and the key part; it is never stored whole. The token text is four
// lines joined by LF: access token, refresh token, access expiry, refresh expiry.
//
// Files are written whole (KvFileSystem::writeFileAtomically), mode 0600. A write never leaves a
// mixed set, even when the process is killed: the new set is first written whole into a hidden
// folder beside the files and made current by renaming that folder to ".tokens-current"; then the
// three files are replaced from it and the folder is removed. A reader (and the next write) that
// finds ".tokens-current" completes the files from it first (a set that cannot be installed is
// dropped: that folder never outranks the files once its writer has ended). A file the user may
// not replace (KvFileSystem::checkUserFile: read-only, another user's, no regular file) refuses
// the whole write before anything is staged, with one WARN line naming it and 0x8004E01B; the
// stored set stays in force. A write that fails later puts the old set back. No token, key or IV
// is logged.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kv/KvDevice.h"

namespace zenoth::module {

class Crypto {
 public:
  // One AES-128-CBC pass with PKCS#7 padding. Key and IV texts shorter than 16 bytes are padded
  // with zero bytes; longer ones are refused. Nothing on any failure (bad padding included).
  static std::optional<std::string> aes128(bool encrypt, const std::string& bytes, const std::string& key,
                                           const std::string& iv);
  // Enciphers text and writes it whole to path (0600); false when nothing was written.
  static bool doEncrypt(const std::string& path, const std::string& text, const std::string& key,
                        const std::string& iv);
  // The deciphered text of the file; empty when it cannot be read or deciphered, or is no UTF-8.
  static std::string doDecrypt(const std::string& path, const std::string& key, const std::string& iv);
  // The greatest hardware address of the network interfaces, upper-case hexadecimal without
  // separators; the fallback text when there is none.
  static std::string getMACaddressStr();
  // The address text of a list of interfaces (the rule above).
  static std::string addressTextOf(const std::vector<KvDevice::NetworkInterface>& interfaces);
};

// Replaces where the interfaces come from (tests); null restores KvDevice::findNetworkInterfaces.
using NetworkInterfaceSource = std::function<KvResult(std::vector<KvDevice::NetworkInterface>&)>;
void setNetworkInterfaceSource(NetworkInterfaceSource source);

class CryptoHelper {
 public:
  // Random letters and digits from the system's secure source, without modulo bias.
  static std::string genRandomStr(std::size_t length);
  // Writes the text whole (no line end), mode 0600; false on failure.
  static bool saveFile(const std::string& path, const std::string& text);
  // The file's first line without one trailing LF or CR LF; false when it cannot be read.
  static bool readRandomStr(const std::string& path, std::string& text);
  // The key of a key part: the six address characters, the fixed text and the key part.
  static std::string makeKey(const std::string& keyPart);
  // Reads "rs.txt" and builds the key; false when it cannot be read.
  static bool restoreKey(std::string& key);
  // The six characters at the fixed positions; std::out_of_range for a text under 12 characters.
  static std::string extractMACStr(const std::string& address);
};

// Paths of the three files ("<token folder>/inf.txt", ...).
std::string tokenFilePath(const char* name);
// Where a file of the current set is read: in ".tokens-current" while a set made current there is
// not yet in the files, else tokenFilePath.
std::string tokenSetPath(const char* name);
// Completes a set that a killed write made current but did not install in the files; a set that
// may not or cannot be installed is dropped (the files stay as they are).
void settleTokenSet();
// Removes the hidden set folders (sign-out: the files themselves are the caller's).
void discardTokenSetFolders();
// Tests: called with the step number (1 to 10) as a write passes each step; a hook that ends the
// process there shows what a kill at that moment leaves. Null for none.
using TokenWriteStepHook = void (*)(int step);
void setTokenWriteStepHook(TokenWriteStepHook hook);

// The deciphered token text of the store. nullopt when the key part, the IV or "inf.txt" cannot
// be read or the text does not decipher (no tokens).
std::optional<std::string> readTokenText();
// Enciphers the token text and writes the set (new key part and IV each time). False, with a
// WARN line, when something could not be written or may not be replaced; the old set then still
// reads.
bool writeTokenText(const std::string& text);

// The plug-in side: reads the four values (outputs untouched when there is nothing to read; a
// damaged text starts the sign-out action of removeFiles) and writes them.
void getRegistryParam(std::string& accessToken, std::uint64_t& accessExpiry, std::string& refreshToken,
                      std::uint64_t& refreshExpiry);
void setRegistryParam(const std::string& accessToken, std::uint64_t accessExpiry, const std::string& refreshToken,
                      std::uint64_t refreshExpiry);

}  // namespace zenoth::module
