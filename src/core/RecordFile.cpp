/*
 * Opens a hidden temporary beside the target, streams bytes into it, and at commit() flushes,
 * closes and renames it. create() turns the user's path into a checked target, and createFor()
 * makes the temporary there. Write and patch failures go through fail(), which keeps the first
 * one, so a caller may go on writing and ask once at commit(). A non-empty temporary_ means there
 * is still a name to unlink, and a null file_ turns write() and patch() into no-ops.
 */
#include "core/RecordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quavomat {
namespace {

// The temporary must share the target's folder, because rename() cannot cross file systems.
// "a.mid" gives ".", "/a.mid" gives "/" and "out/a.mid" gives "out".
std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}


}  // namespace

mode_t newFileMode() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a umask of 022 this gives 0644.
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

Result<RecordFile, std::string> RecordFile::create(const std::string& path) {
  if (path.empty()) return std::string("No file name given for the recording");
  std::string target = path;
  struct stat info {};
  // lstat() looks at the link itself; realpath() then follows the whole chain, so the later rename
  // replaces the file pointed to and not the link.
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
      return std::string("Cannot write " + path + ": it is a symbolic link to a missing file");
    target = resolved;
  }
  if (::stat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return std::string("Cannot write " + path + ": it is a folder");
    if (!S_ISREG(info.st_mode)) return std::string("Cannot write " + path + ": it is " + kindOf(info.st_mode) + ", not a file");
  }
  // The recording gets the permissions of any new file.
  Result<RecordFile, int> file = createFor(target, newFileMode());
  if (!file) return std::string("Cannot create " + path + ": " + std::strerror(file.error()));
  file.value().path_ = path;
  return std::move(file.value());
}

Result<RecordFile, int> RecordFile::createFor(const std::string& target, mode_t mode) {
  std::string pattern = folderOf(target) + "/.quavomat-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return errno;
  std::string temporary(name.data());
  // mkstemp makes the file private.
  FilePtr file(::fchmod(fd, mode) == 0 ? ::fdopen(fd, "wb") : nullptr);
  if (!file) {
    // Saved first, since close() and unlink() may overwrite errno.
    const int cause = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return cause;
  }
  return RecordFile(target, target, std::move(temporary), std::move(file));
}

// The source's temporary_ is emptied explicitly: a moved-from string has no guaranteed content,
// and the source's destructor would unlink whatever name it still held.
RecordFile::RecordFile(RecordFile&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
      file_(std::move(other.file_)),
      size_(other.size_),
      error_(std::move(other.error_)),
      cause_(other.cause_) {}

RecordFile::~RecordFile() { discard(); }

void RecordFile::fail(int cause) { fail(cause, std::strerror(cause)); }

void RecordFile::fail(int cause, const std::string& what) {
  if (error_) return;
  error_ = std::string("Writing " + path_ + " failed: " + what);
  cause_ = cause;
}

void RecordFile::write(std::span<const uint8_t> bytes) {
  if (!file_ || bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) fail(errno);
  size_ += static_cast<int64_t>(bytes.size());
}

void RecordFile::patch(int64_t offset, std::span<const uint8_t> bytes) {
  if (!file_) return;
  // The last seek returns to the end so that the next write() appends; size_ stays as it is, since
  // patching replaces bytes.
  if (::fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0 ||
      std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size() ||
      ::fseeko(file_.get(), 0, SEEK_END) != 0) {
    fail(errno);
  }
}

std::optional<std::string> RecordFile::commit() {
  if (!file_) return error_;
  std::FILE* file = file_.release();
  // fflush() hands stdio's buffer to the kernel before fsync() forces it to disk. The rename comes
  // after both, or a crash could leave the real name on incomplete data.
  if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) fail(errno);
  if (std::fclose(file) != 0) fail(errno);
  if (!error_ && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    const int cause = errno;
    fail(cause, std::string("cannot give it its name: ") + std::strerror(cause));
  }
  if (error_) ::unlink(temporary_.c_str());
  temporary_.clear();
  return error_;
}

int RecordFile::descriptor() const { return file_ ? ::fileno(file_.get()) : -1; }

void RecordFile::discard() {
  if (file_) std::fclose(file_.release());
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace quavomat
