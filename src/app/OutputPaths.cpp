#include "app/OutputPaths.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "capture/Source.h"
#include "capture/VideoRecorder.h"
#include "core/RecordFile.h"

namespace quavomat::app {
namespace {

namespace fs = std::filesystem;

// The saved instrument is an output checked against the others here; what it may replace is
// its own reader's concern (instrument::checkWritable), and it may be the --instrument it read.
enum class Role { Input, Recording, Log, Instrument };

struct Named {
  const char* option;
  std::string path;
  Role role;
  bool sequence = false;  // an image-sequence pattern rather than one file
};

// How two names are known to be one file: by device and inode when it exists, otherwise by
// its absolute path with the folder's links resolved and "." and ".." gone.
struct Identity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string normal;
};

std::string normalPath(const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(fs::path(path), ec).lexically_normal();
  const fs::path folder = fs::weakly_canonical(absolute.parent_path(), ec);
  return (ec ? absolute : folder / absolute.filename()).string();
}

Identity identityOf(const std::string& path) {
  Identity id;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    id.exists = true;
    id.device = info.st_dev;
    id.inode = info.st_ino;
  }
  id.normal = normalPath(path);
  return id;
}

bool sameFile(const Identity& a, const Identity& b) {
  if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
  return !a.exists && !b.exists && a.normal == b.normal;
}

// Whether `text` from `at` on matches `pattern` from `p` on, where a %d conversion (with any
// width) stands for one or more digits and %% for a percent sign.
bool matchesFrom(const std::string& pattern, size_t p, const std::string& text, size_t at) {
  while (p < pattern.size()) {
    if (pattern[p] == '%' && p + 1 < pattern.size() && pattern[p + 1] == '%') {
      if (at >= text.size() || text[at] != '%') return false;
      p += 2;
      ++at;
    } else if (pattern[p] == '%') {
      ++p;
      while (p < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[p]))) ++p;
      ++p;  // the 'd'
      // One or more digits; a literal digit after the conversion may take some of them back.
      size_t end = at;
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
      for (size_t stop = end; stop > at; --stop)
        if (matchesFrom(pattern, p, text, stop)) return true;
      return false;
    } else {
      if (at >= text.size() || text[at] != pattern[p]) return false;
      ++p;
      ++at;
    }
  }
  return at == text.size();
}

// Whether an output's name is one of the pictures an image-sequence pattern reads.
bool inSequence(const std::string& pattern, const std::string& path) {
  return matchesFrom(normalPath(pattern), 0, normalPath(path), 0);
}

// Whether a picture of the recording's pattern, numbered from 0 as printf numbers it, is named
// `text`: %0Nd gives exactly N digits, or more without a leading zero; %d none but "0".
bool writtenFrom(const std::string& pattern, size_t p, const std::string& text, size_t at) {
  while (p < pattern.size()) {
    if (pattern[p] == '%' && p + 1 < pattern.size() && pattern[p + 1] == '%') {
      if (at >= text.size() || text[at] != '%') return false;
      p += 2;
      ++at;
    } else if (pattern[p] == '%') {
      size_t width = 0;
      for (++p; p < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[p])); ++p)
        width = width * 10 + size_t(pattern[p] - '0');
      ++p;  // the 'd'
      size_t end = at;
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
      for (size_t stop = end; stop > at; --stop) {
        const size_t digits = stop - at;
        const bool printed = digits == std::max<size_t>(width, 1) || (digits > width && text[at] != '0');
        if (printed && writtenFrom(pattern, p, text, stop)) return true;
      }
      return false;
    } else {
      if (at >= text.size() || text[at] != pattern[p]) return false;
      ++p;
      ++at;
    }
  }
  return at == text.size();
}

bool writtenBy(const std::string& pattern, const std::string& path) {
  return writtenFrom(normalPath(pattern), 0, normalPath(path), 0);
}

// Whether the recording's pattern writes over a picture of the source's: the same pattern, or a
// picture of it that exists.
bool writesOverSequence(const std::string& source, const std::string& recording) {
  if (normalPath(source) == normalPath(recording)) return true;
  std::error_code ec;
  const fs::path folder = fs::path(normalPath(source)).parent_path();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string picture = it->path().string();
    if (inSequence(source, picture) && writtenBy(recording, picture)) return true;
  }
  return false;
}

// Whether the output `out` (named after `earlier`) would write what `earlier` names. Only the
// source is an image sequence read, only --record-video one written.
bool sameName(const Named& earlier, const Identity& ie, const Named& out, const Identity& io) {
  if (earlier.sequence && out.sequence) return writesOverSequence(earlier.path, out.path);
  if (earlier.sequence) return inSequence(earlier.path, out.path);
  if (out.sequence) return writtenBy(out.path, earlier.path);
  return sameFile(ie, io);
}

std::string quoted(const Named& n) { return std::string(n.option) + " '" + n.path + "'"; }

std::optional<PathProblem> checkOutput(const Named& out) {
  struct stat info {};
  if (::lstat(out.path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && ::stat(out.path.c_str(), &info) != 0)
    return PathProblem{2, quoted(out) + " is a symbolic link to a missing file"};
  if (::stat(out.path.c_str(), &info) != 0) {
    if (out.role != Role::Log) return std::nullopt;  // the recorders say why they cannot create it
    const std::string folder = fs::path(out.path).parent_path().empty() ? "." : fs::path(out.path).parent_path().string();
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
      return PathProblem{1, "cannot create MIDI log '" + out.path + "': " + std::strerror(errno)};
    return std::nullopt;
  }
  const bool throughAllowed = out.role == Role::Log && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode));
  if (!S_ISREG(info.st_mode) && !throughAllowed)
    return PathProblem{2, quoted(out) + " is " + kindOf(info.st_mode) + ", not a file"};
  if (out.role == Role::Log && ::access(out.path.c_str(), W_OK) != 0)
    return PathProblem{1, "cannot create MIDI log '" + out.path + "': " + std::strerror(errno)};
  return std::nullopt;
}

std::vector<Named> namesOf(const Options& options) {
  std::vector<Named> names;
  if (const auto source = capture::parseSource(options.source); source && source->location.find("://") == std::string::npos) {
    if (source->type == capture::SourceDescription::Type::File) names.push_back({"--source", source->location, Role::Input});
    if (source->type == capture::SourceDescription::Type::ImageSequence)
      names.push_back({"--source", source->location, Role::Input, true});
  }
  if (!options.soundfont.empty()) names.push_back({"--soundfont", options.soundfont, Role::Input});
  if (!options.instrument.empty()) names.push_back({"--instrument", options.instrument, Role::Input});
  if (!options.record.empty()) names.push_back({"--record", options.record, Role::Recording});
  if (!options.wav.empty()) names.push_back({"--wav", options.wav, Role::Recording});
  if (!options.midiLog.empty()) names.push_back({"--midi-log", options.midiLog, Role::Log});
  if (!options.saveInstrument.empty()) names.push_back({"--save-instrument", options.saveInstrument, Role::Instrument});
  if (!options.recordVideo.empty()) {
    const auto video = capture::parseSource(options.recordVideo);
    names.push_back({"--record-video", options.recordVideo, Role::Recording,
                     video && video->type == capture::SourceDescription::Type::ImageSequence});
  }
  return names;
}

// 64-bit FNV-1a: a short, stable name for a long path.
uint64_t fingerprint(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

}  // namespace

std::optional<PathProblem> checkFilePaths(const Options& options) {
  std::optional<PathProblem> unwritable;
  if (!options.recordVideo.empty()) {
    const capture::CaptureError wrong = capture::VideoRecorder::check(options.recordVideo);
    if (wrong.kind == capture::CaptureError::Kind::BadSource) return PathProblem{2, wrong.message};
    if (!wrong.ok()) unwritable = PathProblem{1, wrong.message};
  }
  const std::vector<Named> names = namesOf(options);
  std::vector<Identity> ids;
  for (const Named& n : names) ids.push_back(identityOf(n.path));
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].role == Role::Input) continue;
    for (size_t j = 0; j < i; ++j) {
      // Playing an instrument and saving it where it came from is the usual way to keep it.
      if (names[i].role == Role::Instrument && std::string_view(names[j].option) == "--instrument") continue;
      if (!sameName(names[j], ids[j], names[i], ids[i])) continue;
      if (names[j].role == Role::Input)
        return PathProblem{2, quoted(names[i]) + " would overwrite the " +
                                  (names[j].sequence ? "image sequence of --source" : std::string(names[j].option) + " file")};
      return PathProblem{2, quoted(names[i]) + " and " + names[j].option + " name the same file"};
    }
  }
  // Refusals of the command line first, then what cannot be written.
  for (const Named& n : names) {
    if (n.role == Role::Input || n.role == Role::Instrument || n.sequence) continue;
    if (auto problem = checkOutput(n)) {
      if (problem->exitStatus == 2) return problem;
      if (!unwritable) unwritable = problem;
    }
  }
  return unwritable;
}

OutputClaims::~OutputClaims() {
  for (const int socket : sockets_) ::close(socket);
}

std::optional<PathProblem> OutputClaims::claim(const Options& options) {
  for (const Named& n : namesOf(options)) {
    if (n.role == Role::Input) continue;
    struct stat info {};
    // A FIFO or a terminal is shared on purpose (several writers to one reader).
    if (!n.sequence && ::stat(n.path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) continue;
    // The file a link points to is the one written.
    char* resolved = n.sequence ? nullptr : ::realpath(n.path.c_str(), nullptr);
    const std::string file = resolved ? std::string(resolved) : normalPath(n.path);
    std::free(resolved);
    char key[64];
    std::snprintf(key, sizeof key, "quavomat-output-%016llx", static_cast<unsigned long long>(fingerprint(file)));
    // An abstract socket's name is the lock: it needs no file, and the kernel lets go of it when
    // the process ends, however it ends.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, key, std::strlen(key));
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + std::strlen(key));
    const int held = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (held < 0) continue;  // no lock to be had: the run goes on as before
    if (::bind(held, reinterpret_cast<const sockaddr*>(&address), length) == 0 && ::listen(held, 4) == 0) {
      sockets_.push_back(held);
      continue;
    }
    const int cause = errno;
    ::close(held);
    if (cause != EADDRINUSE) continue;
    std::string holder = "another running quavomat";
    if (const int asking = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); asking >= 0) {
      ucred peer{};
      socklen_t size = sizeof peer;
      if (::connect(asking, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
          ::getsockopt(asking, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0)
        holder += " (process " + std::to_string(peer.pid) + ")";
      ::close(asking);
    }
    return PathProblem{1, quoted(n) + " is being written by " + holder + "; give another name or let that run end"};
  }
  return std::nullopt;
}

}  // namespace quavomat::app
