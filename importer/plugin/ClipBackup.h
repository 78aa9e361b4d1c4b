// A whole copy of a clip, kept while the clip is updated in place (its inode, links, extended
// attributes, owner and mode stay), so that an update cut short is undone: by the updater itself
// when the write fails, else by the next import of the clip when a killed update left the copy.
//
// The copy lies beside the clip as ".NAME.<inode>.import-backup"; when the clip's folder cannot
// take it, in "$HOME/Library/Application Support/Arvo/importer/backups/<device>-<inode>.import-backup".
// It is filled under a temporary name and renamed only when whole and flushed, and it is locked
// for as long as its update runs, so that another import never restores a live update's clip.
#pragma once

#include <string>

namespace me_plugin {

// The steps of an update, for the test hook that ends the process at one of them.
enum class UpdateStep {
  kBackupFilled = 1,    // the copy is written under its temporary name
  kBackupComplete = 2,  // the copy is flushed and named
  kPacketPut = 3,       // the toolkit holds the new packet
  kClipWritten = 4,     // the toolkit has written the clip (not yet flushed)
  kClipFlushed = 5,     // the clip is flushed, the copy not yet removed
  kRestoreWritten = 6,  // a restore has written the old bytes back (not yet cut to size)
};

// Test-hook builds end the process (_exit 86) at the step named by VOP_TEST_IMPORTER_EXIT_AT.
void reachedUpdateStep(UpdateStep step);

class ClipBackup {
 public:
  ClipBackup() = default;
  // A copy still held (neither committed nor discarded) is restored into the clip.
  ~ClipBackup();
  ClipBackup(const ClipBackup&) = delete;
  ClipBackup& operator=(const ClipBackup&) = delete;

  // Copies the clip (absolute path, links resolved); false with the reason in error.
  bool make(const std::string& clip, std::string& error);
  // The clip is updated: it is flushed and the copy removed. False when the flush failed; the
  // clip then gets its old bytes back.
  bool commit(std::string& error);
  // The clip was not touched: the copy goes.
  void discard();
  // The update failed part way: the clip gets its old bytes back and the copy goes.
  bool restore(std::string& error);

  // Undoes an update of the clip that was cut short, when its copy is found. True when there was
  // nothing to undo or the clip got its old bytes back; false, with the reason, when the copy
  // belongs to an update still running or cannot be put back.
  static bool recover(const std::string& clip, std::string& error);

 private:
  std::string clip_;
  std::string path_;
  int fd_ = -1;
};

}  // namespace me_plugin
