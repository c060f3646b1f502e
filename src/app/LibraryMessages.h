#pragma once
// What the libraries underneath print. Without --verbose their chatter is dropped, but a fatal
// message (a failed allocation inside GLib, which then stops the program) or a critical one
// still reaches standard error, as one line.

namespace quavomat::app {

// Before the application object: Qt's complaints about a display it cannot reach are ours to
// report (the program says so in its own words once it has parsed the command line).
void quietPlatformProbe();
// After it: Qt's own messages as Qt prints them.
void endPlatformProbe();

// GLib's log (the soundfont reader, GStreamer's elements) and the outputs' diagnostics.
void quietLibraries();

}  // namespace quavomat::app
