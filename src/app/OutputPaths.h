#pragma once
// The files a run is told to write, checked against what exists before anything is opened: an
// output never replaces something that is not a regular file (a device, a FIFO, a folder, a
// socket), never the source or the soundfont, and no two outputs share a file. The MIDI log,
// written as it goes and never renamed, may also be a FIFO or a terminal.

#include <optional>
#include <string>

#include "app/CommandLine.h"

namespace quavomat::app {

struct PathProblem {
  int exitStatus;  // 2: the command line asks for something refused; 1: a file cannot be written
  std::string message;
};

std::optional<PathProblem> checkFilePaths(const Options& options);

}  // namespace quavomat::app
