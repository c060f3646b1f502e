/*
 * Carries one output file from creation through appends and in-place patches to its final rename.
 * write() and patch() return nothing: the first failure is kept in error_, and commit() hands it
 * back instead of renaming. Once commit() has released the handle, both do nothing.
 */
#include "midi/outputs/RecordFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace quavomat::midi::outputs {

Result<RecordFile> RecordFile::create(const std::string& path) {
  std::error_code ec;
  if (path.empty()) return OutputError{"No file name given for the recording"};
  if (std::filesystem::is_directory(path, ec)) return OutputError{"Cannot write " + path + ": it is a folder"};
  const std::string temporary = path + ".part";
  FilePtr file(std::fopen(temporary.c_str(), "wb"));
  if (!file) return OutputError{"Cannot create " + path + ": " + std::strerror(errno)};
  return RecordFile(path, std::move(file));
}

void RecordFile::fail(const std::string& what) {
  // The first failure is kept, since later ones may only follow from it.
  if (!error_) error_ = OutputError{"Writing " + path_ + " failed: " + what};
}

void RecordFile::write(std::span<const uint8_t> bytes) {
  if (!file_ || bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) fail(std::strerror(errno));
  size_ += static_cast<long>(bytes.size());
}

void RecordFile::patch(long offset, std::span<const uint8_t> bytes) {
  if (!file_) return;
  // The last seek returns to the end, so that the next write() appends; size_ stays, as patched
  // bytes were already counted.
  if (std::fseek(file_.get(), offset, SEEK_SET) != 0 ||
      std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size() ||
      std::fseek(file_.get(), 0, SEEK_END) != 0) {
    fail(std::strerror(errno));
  }
}

std::optional<OutputError> RecordFile::commit() {
  if (!file_) return error_;
  std::FILE* file = file_.release();
  // The data must reach the disk before the rename, or a crash could leave the real name on an
  // incomplete file.
  if (std::fflush(file) != 0 || fsync(fileno(file)) != 0) fail(std::strerror(errno));
  if (std::fclose(file) != 0) fail(std::strerror(errno));
  const std::string temporary = path_ + ".part";
  if (error_) return error_;
  if (std::rename(temporary.c_str(), path_.c_str()) != 0) {
    fail(std::string("cannot rename ") + temporary + ": " + std::strerror(errno));
  }
  return error_;
}

}  // namespace quavomat::midi::outputs
