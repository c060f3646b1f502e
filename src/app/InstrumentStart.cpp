/*
 * Merges command-line start values into an instrument document and finds the folder of example
 * instruments. Values not given leave the document's fields alone, and the merged result is
 * compared with the saved copy to decide whether switch edits survive.
 */
#include "app/InstrumentStart.h"

#include <QDir>
#include <QFileInfo>

namespace quavomat::app {

StartInstrument withStartValues(instrument::Instrument d, const Options& o) {
  const instrument::Instrument saved = d;
  // Plain flags work one way: without the flag, the document's own setting stands.
  if (o.largeSwitches) d.smallSwitches = false;
  if (o.chord) d.chord = *o.chord;
  if (o.pattern) d.pattern = *o.pattern;
  for (size_t i = 0; i < 3; ++i)
    if (o.programs[i]) d.programs[i] = *o.programs[i];
  if (o.threshold) d.threshold = *o.threshold;
  if (o.length) d.noteLength = *o.length;
  if (o.velocity) d.velocity = true;
  if (o.randomChord) d.randomChord = true;
  if (o.randomInstruments) d.randomInstruments = true;
  if (o.switchTime) d.switchTime = *o.switchTime;
  if (o.sceneGuard) d.sceneGuard = true;
  if (o.sceneShare) d.sceneShare = *o.sceneShare;
  if (o.slideCatch) d.slideCatch = true;
  if (o.slideSteps) d.slideSteps = *o.slideSteps;
  // The document's muted cells are the same part of the picture on another switch size.
  if (d.smallSwitches != saved.smallSwitches)
    d.mutedCells = regridded(d.mutedCells, saved.smallSwitches ? 5 : 8, d.smallSwitches ? 5 : 8);
  // Set after the regridding, so cells given here are taken as they are, for the final switch
  // size.
  if (o.mutedCells) d.mutedCells = mutedCellsOf(*o.mutedCells);
  if (o.lightMatch) d.lightMatch = true;
  if (o.motionModel) d.motionModel = true;
  if (o.rearm) d.rearm = true;
  if (o.sizeRule) d.sizeRule = true;
  if (o.presence) d.presence = true;
  if (o.room) d.room = true;
  // Values are compared, not whether an option was given: with chord 3 in the document, a given 3
  // keeps the edits and a 4 discards them.
  const bool relaid = d.smallSwitches != saved.smallSwitches || d.chord != saved.chord || d.pattern != saved.pattern;
  return {d, relaid ? engine::SwitchEdits::Discard : engine::SwitchEdits::Keep};
}

QString exampleInstrumentsFolder(const QString& programFolder) {
  // From /usr/bin this gives /usr/share/quavomat/instruments, with the ".." and symbolic links
  // resolved.
  const QFileInfo folder(QDir(programFolder).filePath("../share/quavomat/instruments"));
  return folder.isDir() ? folder.canonicalFilePath() : QString();
}

}  // namespace quavomat::app
