// The sign-in application's side of the token files, over the one token-file unit that the
// plug-ins share (zenoth/module/TokenFiles.h): write the set after a sign-in, read it back, remove
// it at sign-out. Diagnostic lines go to standard output; no token, key or IV is ever printed.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace signin {

// Writes the set from a token reply: "access_token" and "refresh_token" as texts (else empty),
// "access_token_ttl" and "refresh_token_ttl" as signed 64-bit integers (else 0). All three
// contents are formed before the first file is replaced; true when every file was written (a
// failed write leaves the earlier set readable).
bool setTokens(const nlohmann::json& reply);
// The deciphered token text split into lines (LF, CR, CR LF, NEL, U+2028, U+2029; a terminator at
// the end adds no entry); empty when nothing can be read ("No file" when the key part or the IV is
// missing or empty).
std::vector<std::string> readTokenInfo();
// Removes "rs.txt", "for.txt" and "inf.txt", trying all three; prints "failed to remove token
// info" when one could not be removed (a missing file counts). A file the user made read-only, or
// another user's, is left as it is, with a line naming it (0x8004E01B) in the day's log. True when
// all three were removed.
bool removeTokens();

// The line split of readTokenInfo.
std::vector<std::string> splitTokenLines(const std::string& text);

}  // namespace signin
