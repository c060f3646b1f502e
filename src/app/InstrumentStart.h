#pragma once
// The command line's instrument: the start values given beside --instrument override its
// fields, and one that would lay the switches out again as a player's change would (another
// pattern, chord or switch size) discards the document's switch edits.

#include <QString>

#include "app/CommandLine.h"
#include "engine/InstrumentState.h"
#include "instrument/Instrument.h"

namespace quavomat::app {

struct StartInstrument {
  instrument::Instrument document;
  engine::SwitchEdits edits = engine::SwitchEdits::Keep;
};

StartInstrument withStartValues(instrument::Instrument document, const Options& options);

// The example instruments shipped with the program, in ../share/quavomat/instruments beside it
// (installed, and in the build tree alike); empty when there is no such folder.
QString exampleInstrumentsFolder(const QString& programFolder);

}  // namespace quavomat::app
