#pragma once
// The embedded General MIDI synthesiser, the default output: FluidSynth playing through its own
// audio driver, its output through the peak limiter that the WAV renderer uses too (Limiter.h). Messages are applied as they are sent (UI thread); the driver's thread renders
// them within one audio period.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "midi/MidiOut.h"
#include "midi/outputs/Gain.h"
#include "midi/outputs/OutputError.h"
#include "midi/outputs/WatchedSink.h"

namespace quavomat::midi::outputs {

// The General MIDI soundfonts of Debian's soundfont packages, best first.
const std::vector<std::string>& soundfontCandidates();

// The given file if it is a soundfont (checkSoundfont), otherwise the first candidate that exists.
Result<std::string> findSoundfont(const std::string& given = {});

// A soundfont the player named: it must exist and be a SoundFont (SF2 or SF3) file. Checks the
// file's header only; a damaged body is found when the synthesiser loads it.
std::optional<OutputError> checkSoundfont(const std::string& path);

// FluidSynth's audio drivers, by their names, in the order they are tried.
const std::vector<std::string>& audioDriverPreference();

struct SynthOptions {
  std::string soundfont{};      // empty: findSoundfont()
  int audioPeriodFrames = 128;  // one period is the latency the synthesiser adds
  int periods = 2;
  double sampleRateHz = 48000;
  std::string driver{};         // empty: the first of audioDriverPreference() that opens
  // Once, on the thread that sends, at the first message after the JACK server the synthesiser
  // played through stopped; from then on it plays nothing.
  std::function<void(const OutputError&)> onLost{};
  double gain = DefaultGain;    // MinGain .. MaxGain
  std::string clientName = "Quavomat";  // JACK's audio client is "<clientName>-synth"
};

// Fails with a message for a soundfont that is missing, not a soundfont or damaged, a bad
// setting, JACK as the driver left to play through while another client has our JACK name, or
// no audio device at all (kind NoAudioDevice: the caller shows it and plays on
// without sound).
// Expects keepJackFromStartingServers() to have run, so that probing JACK never starts a server.
// Through JACK, the sink is lost (kind ServerStopped) once the server stops, and stays so; a
// synthesiser opened anew once the server is back plays through it again.
Result<std::unique_ptr<WatchedSink>> openSynth(const SynthOptions& options);

// Sets JACK_NO_START_SERVER=1 (unless already set): FluidSynth's JACK driver has no option of
// its own for it, and without it probing JACK where no server runs tries to start one and hangs
// for seconds. The environment is not safe to change while other threads run (Qt's, GStreamer's
// and the openers read it): main() calls this first, before any thread starts.
void keepJackFromStartingServers();

}  // namespace quavomat::midi::outputs
