#pragma once
// A file written under a temporary name and renamed to its real name only when complete, so that
// a run that dies half way never leaves a file that looks finished, and two runs writing the same
// name never rename each other's work. The temporary is a short hidden name unique in the target's
// folder (so a long target name still fits); it is removed on every path that does not complete
// the file: a failed write, a full disk, discard(), or destruction without commit().
// The one helper every recording (the MIDI file, the WAV, the video) and the instrument save
// use; used by one thread at a time. Errors are sentences naming the file and the cause.

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/Result.h"

namespace quavomat {

// What a name that is not a regular file is, for a refusal: "/dev/null is a device, not a file".
const char* kindOf(mode_t mode);

// The permissions of a new file: 0666 less the umask. The umask can only be read by setting it,
// which would race with threads creating files meanwhile, so it is read once: main() calls this
// before any thread starts, and every later call returns what that read.
mode_t newFileMode();

class RecordFile {
 public:
  // Refuses a path whose folder is missing or not writable, a folder, and anything else that
  // exists and is not a regular file (a device, a FIFO, a socket). A symbolic link is written
  // through: the file it points to gets the recording and the link stays.
  static Result<RecordFile, std::string> create(const std::string& path);
  // The temporary for a target the caller has resolved and checked itself, with the given
  // permissions; the error is the errno of what failed. Messages then name the target.
  static Result<RecordFile, int> createFor(const std::string& target, mode_t mode);

  RecordFile(RecordFile&& other) noexcept;
  RecordFile& operator=(RecordFile&&) = delete;
  ~RecordFile();

  // Failures are remembered and reported by commit().
  void write(std::span<const uint8_t> bytes);
  // Overwrites bytes already written, at offset from the start.
  void patch(int64_t offset, std::span<const uint8_t> bytes);
  int64_t size() const { return size_; }

  // Flushes to disk and renames; after it (successful or not) the file is closed and no
  // temporary is left.
  std::optional<std::string> commit();
  // The errno of the failure commit() reports (ENOSPC for a full disk), 0 when none.
  int cause() const { return cause_; }
  // Closes and removes the temporary; the real name is never touched.
  void discard();
  bool open() const { return file_ != nullptr; }
  // For a writer that writes through the descriptor itself (nothing through write() then).
  int descriptor() const;
  const std::string& path() const { return path_; }
  const std::string& temporaryPath() const { return temporary_; }

 private:
  struct Close {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  using FilePtr = std::unique_ptr<std::FILE, Close>;
  RecordFile(std::string path, std::string target, std::string temporary, FilePtr file)
      : path_(std::move(path)), target_(std::move(target)), temporary_(std::move(temporary)), file_(std::move(file)) {}
  void fail(int cause);
  void fail(int cause, const std::string& what);

  std::string path_;       // as the user named it, for messages
  std::string target_;     // what gets renamed onto: the path, or the file a link points to
  std::string temporary_;  // empty once committed or discarded
  FilePtr file_;
  int64_t size_ = 0;
  std::optional<std::string> error_;
  int cause_ = 0;
};

}  // namespace quavomat
