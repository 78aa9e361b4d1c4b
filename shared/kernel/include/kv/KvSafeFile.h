// The temporary file of a whole-file replacement, for writers that fill it themselves before it
// is renamed over the file (KvFileSystem::writeFileAtomically is the common case).
#pragma once

#include <string>

namespace KvFileSystem {

// A new file beside target for a replacement that is renamed over it later: named
// ".NAME.<16 hex digits>.tmp" + suffix, made exclusively with mode less the umask, open for
// reading and writing, and locked for as long as the descriptor stays open. The leftovers of
// earlier replacements of target with the same suffix that no live process holds (those of
// killed writes) are removed first. An existing target that the user may not replace
// (KvFileSystem::userMayReplace) is refused with EACCES before anything is made. The descriptor,
// or -1 (errno set).
int makeReplacementFile(const std::string& targetNativePath, const std::string& suffix, unsigned mode,
                        std::string& temporary);

}  // namespace KvFileSystem
