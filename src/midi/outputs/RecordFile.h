#pragma once
// A file written under a temporary name (the path plus ".part") and renamed to its real name
// only when complete, so that a run that dies half way never leaves a file that looks finished.
// Internal to midi/outputs; used by one thread at a time.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "midi/outputs/Handles.h"
#include "midi/outputs/OutputError.h"

namespace quavomat::midi::outputs {

class RecordFile {
 public:
  // Refuses a path whose folder is missing or not writable, or that names a folder.
  static Result<RecordFile> create(const std::string& path);

  // Failures are remembered and reported by commit().
  void write(std::span<const uint8_t> bytes);
  // Overwrites bytes already written, at offset from the start.
  void patch(long offset, std::span<const uint8_t> bytes);
  long size() const { return size_; }

  // Flushes to disk and renames; after it (successful or not) the file is closed.
  std::optional<OutputError> commit();
  bool open() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }

 private:
  RecordFile(std::string path, FilePtr file) : path_(std::move(path)), file_(std::move(file)) {}
  void fail(const std::string& what);

  std::string path_;
  FilePtr file_;
  long size_ = 0;
  std::optional<OutputError> error_;
};

}  // namespace quavomat::midi::outputs
