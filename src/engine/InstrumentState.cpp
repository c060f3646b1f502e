/*
 * Copies the engine's settings into a saved instrument document and applies such a document back
 * to the engine. Applying works in a fixed order: the controls that shape the grid go first, then
 * the switch table laid over the fresh layout, then the remaining settings. Table and muted cells
 * are taken over only if the engine's grid has the document's width and height by then.
 */
#include "engine/InstrumentState.h"

namespace quavomat::engine {

instrument::Instrument currentInstrument(const Engine& e) {
  instrument::Instrument in;
  in.pattern = e.value(Control::Pattern);
  in.smallSwitches = e.value(Control::SmallSwitches) != 0;
  in.chord = e.value(Control::Chord);
  in.programs = {e.value(Control::Program1), e.value(Control::Program2), e.value(Control::Program3)};
  in.threshold = e.value(Control::Threshold);
  in.noteLength = e.value(Control::NoteLength);
  in.velocity = e.value(Control::Velocity) != 0;
  in.randomChord = e.value(Control::RandomChord) != 0;
  in.randomInstruments = e.value(Control::RandomInstruments) != 0;
  in.switchTime = e.value(Control::SwitchTime);
  in.afterimageColour = e.trailColor();
  in.switches = CurrentSwitchTable(e.model());
  // With no name in the engine, the document's input and output stay as a new Instrument has them.
  if (!e.sourceName().empty()) in.input = e.sourceName();
  if (!e.outputLabel().empty()) in.output = e.outputLabel();
  in.sceneGuard = e.sceneGuard();
  // The share, like the slide steps below, is stored only while its feature is on; applyInstrument
  // puts the default in place of a missing value.
  if (e.sceneGuard()) in.sceneShare = e.sceneShare();
  in.slideCatch = e.slideCatch();
  if (e.slideCatch()) in.slideSteps = e.slideSteps();
  in.mutedCells = e.model().Muted;
  in.lightMatch = e.lightMatch();
  in.motionModel = e.motionModel();
  in.rearm = e.rearm();
  in.sizeRule = e.sizeRule();
  in.presence = e.presence();
  in.room = e.room();
  // Only the range has bounds of its own; another curve's are not the file's.
  in.velocityCurve.Shape = e.velocityCurve().Shape;
  if (in.velocityCurve.Shape == VelocityShape::Range) in.velocityCurve = e.velocityCurve();
  return in;
}

void applyInstrument(Engine& e, const instrument::Instrument& d, SwitchEdits edits) {
  // Compared before the setControl calls below, which would otherwise make old and new values
  // equal and hide the change.
  const bool smallChanges = (e.value(Control::SmallSwitches) != 0) != d.smallSwitches;
  const bool chordChanges = e.value(Control::Chord) != d.chord;
  const bool patternChanges = e.value(Control::Pattern) != d.pattern;
  e.setControl(Control::SmallSwitches, d.smallSwitches ? 1 : 0);
  e.setControl(Control::Chord, d.chord);
  e.setControl(Control::Pattern, d.pattern);
  // The switch size re-lays the pattern out only while the capture runs.
  const bool laidOut = chordChanges || patternChanges || (smallChanges && e.isConnected());
  // For example, if only the switch size differs and no capture runs, laidOut is false and the
  // pattern is laid out here, so earlier switch edits don't linger.
  if (!laidOut) e.reapplyPattern();

  // Must follow the layout, which would overwrite the document's switches.
  if (edits == SwitchEdits::Keep && e.model().GridW == d.gridW() && e.model().GridH == d.gridH())
    e.setSwitchTable(d.switches);

  e.setControl(Control::Program1, d.programs[0]);
  e.setControl(Control::Program2, d.programs[1]);
  e.setControl(Control::Program3, d.programs[2]);
  e.setControl(Control::Threshold, d.threshold);
  e.setControl(Control::NoteLength, d.noteLength);
  e.setControl(Control::Velocity, d.velocity ? 1 : 0);
  e.setVelocityCurve(d.velocityCurve);
  e.setControl(Control::RandomChord, d.randomChord ? 1 : 0);
  e.setControl(Control::RandomInstruments, d.randomInstruments ? 1 : 0);
  e.setControl(Control::SwitchTime, d.switchTime);
  e.setTrailColor(d.afterimageColour);
  e.setSceneGuard(d.sceneGuard);
  e.setSceneShare(d.sceneShare.value_or(DefaultSceneSharePercent));
  e.setSlideSteps(d.slideSteps.value_or(DefaultSlideSteps));
  e.setSlideCatch(d.slideCatch);
  // On the grid the file chooses, which applies only while the capture runs (as the switch table).
  if (e.model().GridW == d.gridW() && e.model().GridH == d.gridH()) e.setMutedCells(d.mutedCells);
  e.setLightMatch(d.lightMatch);
  e.setMotionModel(d.motionModel);
  e.setRearm(d.rearm);
  e.setSizeRule(d.sizeRule);
  e.setPresence(d.presence);
  e.setRoom(d.room);
}

}  // namespace quavomat::engine
