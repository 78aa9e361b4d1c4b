// A whole copy of a clip, kept while the clip is updated in place (its inode, links, extended
// attributes, owner and mode stay), so that an update cut short is undone: by the updater itself
// when the write fails, else by the next import of the clip when a killed update left the copy.
//
// The copy lies beside the clip as ".NAME.<inode>.import-backup"; when the clip's folder cannot
// take it, in "$HOME/Library/Application Support/Arvo/importer/backups/<device>-<inode>.import-backup".
// It is filled under a temporary name and renamed only when whole and flushed. Its last bytes are
// its record: the clip's inode, size and modification time when it was copied, a checksum of the
// copy, and how far the update went (copied, updating, written, restoring), kept in two slots so
// that a record cut short by a crash leaves the one before it. The next import puts a copy back
// only when it is provably one this user's import made of this clip and the clip is in a state
// that update can have left; anything else at the copy's name is left as it is.
//
// Two updates never run on one clip at once: the pass holds the clip's update lock (ClipLock) from
// before a copy is looked for until the update is on disk.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>

namespace me_plugin {

// The steps of an update, for the test hooks that end the process at one of them
// (VOP_TEST_IMPORTER_EXIT_AT=N) or hold it there until a file is removed
// (VOP_TEST_IMPORTER_PAUSE_AT=N with VOP_TEST_IMPORTER_PAUSE_FILE=PATH).
enum class UpdateStep {
  kBackupFilled = 1,    // the copy is written under its temporary name
  kBackupComplete = 2,  // the copy is flushed and named
  kPacketPut = 3,       // the toolkit holds the new packet
  kClipWritten = 4,     // the toolkit has written the clip (not yet flushed)
  kClipFlushed = 5,     // the clip is flushed, the copy not yet removed
  kRestoreWritten = 6,  // a restore has written the old bytes back (not yet cut to size)
};

// Test-hook builds end the process (_exit 86) or pause at the step named by the variables above.
void reachedUpdateStep(UpdateStep step);

// The rule for a clip, which is updated (and restored) in place: its owner's write bit is set and
// the system lets this user write it (an immutable clip is refused). Root is held to the owner's
// write bit too. Another user's clip in a shared folder that this user may write is updated
// (owner and mode stay); a read-only clip, or one the system refuses, is left as it is. False with
// the reason ("the clip is read-only (0x8004E01B)", ...).
bool clipUpdatableInPlace(const std::string& clip, std::string& refused);

// The update lock of a clip: an advisory lock (flock) on the clip file itself, so that no other
// import, in this process or another, reads and updates the clip meanwhile. The thread that holds
// it may take it again; other threads and processes wait for it, at most kClipLockWaitMs
// (VOP_TEST_IMPORTER_LOCK_WAIT_MS in test-hook builds), telling the log once that they wait.
inline constexpr int kClipLockWaitMs = 10000;

class ClipLock {
 public:
  ClipLock() = default;
  ~ClipLock() { release(); }
  ClipLock(const ClipLock&) = delete;
  ClipLock& operator=(const ClipLock&) = delete;

  // Locks the clip (links followed). False, with the reason, when the clip cannot be read, is not
  // a regular file, or another import still updates it when the wait ends.
  bool acquire(const std::string& clip, std::string& error);
  void release();
  bool held() const { return held_; }

 private:
  std::pair<dev_t, ino_t> key_{};
  bool held_ = false;
};

class ClipBackup {
 public:
  ClipBackup() = default;
  // A copy still held (neither committed nor discarded) is restored into the clip.
  ~ClipBackup();
  ClipBackup(const ClipBackup&) = delete;
  ClipBackup& operator=(const ClipBackup&) = delete;

  // Copies the clip (absolute path, links resolved) with its record; false with the reason.
  bool make(const std::string& clip, std::string& error);
  // The clip is about to be written: the record says so (flushed) before anything is.
  bool beginUpdate(std::string& error);
  // The clip is updated: it is flushed, the record takes its new identity, and the copy is
  // removed. False when the flush failed; the clip then gets its old bytes back.
  bool commit(std::string& error);
  // The clip was not touched: the copy goes.
  void discard();
  // The update failed part way: the clip gets its old bytes back and the copy goes.
  bool restore(std::string& error);

  // Undoes an update of the clip that was cut short, when its copy is found. True when there was
  // nothing to undo or the clip got its old bytes back; false, with the reason naming the file,
  // when a file at a copy's name is not this user's copy of this clip (another user's, the wrong
  // size or checksum, no record), the clip was changed since the copy was made, the copy belongs
  // to an update still running, the clip may not be written (clipUpdatableInPlace: checked before
  // anything is restored, for root too), or it cannot be put back. Such a file and the clip stay as
  // they are. A restore logs one line naming the clip and its copy. The caller holds the clip's
  // ClipLock.
  static bool recover(const std::string& clip, std::string& error);

  // What the record of a copy holds (one slot).
  struct Record {
    char magic[8];
    std::uint64_t sequence;      // the slot with the higher sequence is the newer
    std::uint64_t state;         // 1 copied, 2 updating, 3 written, 4 restoring
    std::uint64_t inode;         // the clip's, before the update
    std::uint64_t size;          // the clip's size before the update: the copy's bytes before the record
    std::int64_t modified;       // the clip's modification time before the update, ns since 1970
    std::uint64_t checksum;      // XXH64 of the copy's bytes
    std::int64_t marked;         // when this state was entered, ns since 1970
    std::uint64_t sizeAfter;     // written: the clip's size after the update
    std::int64_t modifiedAfter;  // written: its modification time after the update
    std::uint64_t reserved;
    std::uint64_t recordChecksum;  // XXH64 of the bytes above
  };

 private:
  bool mark(std::uint64_t state, std::string& error);

  std::string clip_;
  std::string path_;
  int fd_ = -1;
  Record record_{};
};

}  // namespace me_plugin
