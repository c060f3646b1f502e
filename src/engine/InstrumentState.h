#pragma once
// A saved instrument and the performance: what the engine holds now as a document, and a
// document applied to the engine in the documented order, each part through the handlers a
// player's change runs. UI thread only.

#include "engine/Engine.h"
#include "instrument/Instrument.h"

namespace quavomat::engine {

enum class SwitchEdits {
  Keep,     // the document's switch table replaces the fresh layout
  Discard,  // the layout stays as the pattern lays it out (a start value re-laid it out)
};

// The panel, the colour, every switch, and the input and output in use.
instrument::Instrument currentInstrument(const Engine& engine);

// 1. the grid size, the chord and the pattern, laid out as a pattern change lays it out (its
//    silence included, also when none of them changes); 2. the switch table; 3. the programs,
//    the threshold, the note length, the options, the switching time and the colour. The
//    document's input and output are the caller's business. The switch table is left aside
//    when the grid could not change (no capture, where the grid keeps its size).
void applyInstrument(Engine& engine, const instrument::Instrument& document, SwitchEdits edits = SwitchEdits::Keep);

}  // namespace quavomat::engine
