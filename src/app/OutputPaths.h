#pragma once
// The files a run is told to write, checked against what exists before anything is opened: an
// output never replaces something that is not a regular file (a device, a FIFO, a folder, a
// socket), never the source (nor a picture of its image sequence), the soundfont or the
// instrument read, and no two outputs share a file; an image pattern of --record-video counts
// as each of its pictures. The saved instrument may be the one read. The MIDI log, written as it
// goes and never renamed, may also be a FIFO or a terminal.

#include <optional>
#include <string>
#include <vector>

#include "app/CommandLine.h"

namespace quavomat::app {

struct PathProblem {
  int exitStatus;  // 2: the command line asks for something refused; 1: a file cannot be written
  std::string message;
};

std::optional<PathProblem> checkFilePaths(const Options& options);

// The outputs' names held against other running instances for as long as this lives, so that
// two runs given the same name do not both write it and silently keep the one that ended last.
// An advisory lock between instances of this program; it creates no file.
class OutputClaims {
 public:
  OutputClaims() = default;
  ~OutputClaims();
  OutputClaims(const OutputClaims&) = delete;
  OutputClaims& operator=(const OutputClaims&) = delete;
  // Claims every output of the run (a FIFO or a terminal is shared, not claimed); the first
  // that another instance holds is named, with that instance's process (status 1).
  std::optional<PathProblem> claim(const Options& options);

 private:
  std::vector<int> sockets_;
};

}  // namespace quavomat::app
