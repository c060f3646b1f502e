#include "midi/outputs/Synth.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <utility>

#include "midi/outputs/JackWatch.h"
#include "midi/outputs/PortLink.h"
#include "midi/outputs/SynthEngine.h"

#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>

namespace quavomat::midi::outputs {

const std::vector<std::string>& soundfontCandidates() {
  // default-GM.sf2 is left out on purpose: it is an alternatives link that may point anywhere.
  static const std::vector<std::string> paths = {
      "/usr/share/sounds/sf2/FluidR3_GM.sf2",           // fluid-soundfont-gm
      "/usr/share/sounds/sf3/MuseScore_General.sf3",    // musescore-general-soundfont-small
      "/usr/share/sounds/sf2/TimGM6mb.sf2",             // timgm6mb-soundfont
      "/usr/share/sounds/sf3/FluidR3Mono_GM.sf3",       // fluidr3mono-gm-soundfont
  };
  return paths;
}

Result<std::string> findSoundfont(const std::string& given) {
  std::error_code ec;
  if (!given.empty()) {
    if (std::optional<OutputError> wrong = checkSoundfont(given)) return *wrong;
    return given;
  }
  for (const std::string& path : soundfontCandidates()) {
    if (std::filesystem::is_regular_file(path, ec)) return path;
  }
  std::string message = "No General MIDI soundfont found (looked for";
  for (const std::string& path : soundfontCandidates()) message += " " + path;
  return OutputError{message + "); install timgm6mb-soundfont or fluid-soundfont-gm"};
}

std::optional<OutputError> checkSoundfont(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return OutputError{"Soundfont " + path + " not found"};
  if (std::filesystem::is_directory(path, ec)) return OutputError{"Soundfont " + path + " is a folder, not a file"};
  const FluidLogHook quiet;  // FluidSynth reports an unreadable file in its own words
  if (!fluid_is_soundfont(path.c_str())) return OutputError{"Soundfont " + path + " is not a SoundFont file (SF2 or SF3)"};
  return std::nullopt;
}

const std::vector<std::string>& audioDriverPreference() {
  static const std::vector<std::string> names = {"pipewire", "pulseaudio", "alsa", "jack"};
  return names;
}

Result<std::unique_ptr<SynthEngine>> SynthEngine::create(double sampleRateHz, const std::string& soundfont,
                                                         double gain) {
  if (!(gain >= MinGain && gain <= MaxGain)) {
    return OutputError{"Gain " + gainText(gain) + " is outside " + gainText(MinGain) + " .. " + gainText(MaxGain)};
  }
  auto engine = std::make_unique<SynthEngine>();
  engine->settings.reset(new_fluid_settings());
  if (!engine->settings) return OutputError{"FluidSynth could not create its settings"};
  fluid_settings_t* s = engine->settings.get();
  if (fluid_settings_setnum(s, "synth.sample-rate", sampleRateHz) != FLUID_OK) {
    return OutputError{"Sample rate " + std::to_string(sampleRateHz) + " Hz is not supported"};
  }
  // General MIDI: bank selects are ignored and channel 9 is the drum kit.
  fluid_settings_setstr(s, "synth.midi-bank-select", "gm");
  fluid_settings_setint(s, "synth.midi-channels", 16);
  fluid_settings_setnum(s, "synth.gain", gain);
  engine->limiter = PeakLimiter(sampleRateHz);

  FluidErrorCapture errors;
  engine->synth.reset(new_fluid_synth(s));
  if (!engine->synth) return OutputError{"FluidSynth could not start: " + errors.text()};
  if (std::optional<OutputError> wrong = checkSoundfont(soundfont)) return *wrong;
  // FluidSynth's own lines (its sample reader's internals) stay in the diagnostics.
  if (fluid_synth_sfload(engine->synth.get(), soundfont.c_str(), 1) == FLUID_FAILED)
    return OutputError{"Soundfont " + soundfont + " could not be loaded: the file is damaged or of a kind this FluidSynth cannot read"};
  return engine;
}

void SynthEngine::apply(ShortMessage message) {
  fluid_synth_t* s = synth.get();
  const int channel = statusOf(message) & 0x0F;
  const int data1 = data1Of(message) & 0x7F;
  const int data2 = data2Of(message) & 0x7F;
  // Results are not examined: a note-off for a silent note fails and is harmless.
  switch (statusOf(message) & 0xF0) {
    case 0x80: fluid_synth_noteoff(s, channel, data1); break;
    case 0x90: fluid_synth_noteon(s, channel, data1, data2); break;
    case 0xA0: fluid_synth_key_pressure(s, channel, data1, data2); break;
    case 0xB0: fluid_synth_cc(s, channel, data1, data2); break;
    case 0xC0: fluid_synth_program_change(s, channel, data1); break;
    case 0xD0: fluid_synth_channel_pressure(s, channel, data1); break;
    case 0xE0: fluid_synth_pitch_bend(s, channel, data1 | (data2 << 7)); break;
    default: break;
  }
}

void SynthEngine::render(float* left, float* right, int frames) {
  fluid_synth_write_float(synth.get(), frames, left, 0, 1, right, 0, 1);
  limiter.process(left, right, frames);
}

namespace {

// The drivers' callback: the driver's buffers come zeroed, and without buffers of their own for
// the effects (only JACK's multi-channel mode has those, and it is not used).
int renderThroughLimiter(void* data, int len, int nfx, float* fx[], int nout, float* out[]) {
  auto* engine = static_cast<SynthEngine*>(data);
  if (nout < 2) return fluid_synth_process(engine->synth.get(), len, nfx, fx, nout, out);
  engine->render(out[0], out[1], len);
  return FLUID_OK;
}

std::string builtDrivers(fluid_settings_t* settings) {
  char* list = fluid_settings_option_concat(settings, "audio.driver", ", ");
  std::string text = list ? list : "";
  fluid_free(list);
  return text;
}

class SynthSink final : public WatchedSink {
 public:
  SynthSink(std::unique_ptr<SynthEngine> engine, FluidAudioDriverPtr driver, std::unique_ptr<JackWatch> watch,
            std::function<void(const OutputError&)> onLost, std::chrono::microseconds buffered)
      : engine_(std::move(engine)), driver_(std::move(driver)), watch_(std::move(watch)), onLost_(std::move(onLost)),
        buffered_(buffered) {}
  ~SynthSink() override {
    // The last note-offs are heard before the driver stops: FluidSynth's drivers do not say
    // which period they render, so allow for every buffered period and one more after the last
    // message, at most about 100 ms.
    const auto heard = lastSend_ + std::min<std::chrono::microseconds>(buffered_, std::chrono::milliseconds(100));
    if (lastSend_.time_since_epoch().count() != 0 && !(watch_ && watch_->serverGone()))
      std::this_thread::sleep_until(heard);
    // The driver's thread renders from the synth: stop it first.
    driver_.reset();
  }
  // FluidSynth serialises calls from this thread with its audio thread, in the order made.
  void send(ShortMessage message) override {
    if (checkConnection()) return;
    engine_->apply(message);
    lastSend_ = std::chrono::steady_clock::now();
  }

  std::optional<OutputError> checkConnection() override {
    if (!lost() && watch_ && watch_->serverGone()) {
      const OutputError loss{"The JACK server stopped; the synthesiser plays on without sound",
                             OutputError::Kind::ServerStopped};
      if (onLost_) onLost_(loss);
      markLost(loss);
    }
    return lost();
  }

 private:
  std::unique_ptr<SynthEngine> engine_;
  FluidAudioDriverPtr driver_;
  // With the JACK driver: hears the server stop, and while it lives libjack's complaints about
  // that (and about closing the driver's client afterwards) go to the diagnostics.
  std::unique_ptr<JackWatch> watch_;
  std::function<void(const OutputError&)> onLost_;
  std::chrono::microseconds buffered_;
  std::chrono::steady_clock::time_point lastSend_{};
};

}  // namespace

namespace {

// ALSA's library prints its own complaints while a driver is probed; they belong in our
// diagnostics, not raw on the terminal.
void alsaError(const char* file, int line, const char* function, int err, const char* format, ...) {
  (void)file;
  (void)line;
  (void)function;
  (void)err;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  diagnose(std::string("alsa: ") + text);
}

struct AlsaLogHook {
  AlsaLogHook() { snd_lib_error_set_handler(alsaError); }
  ~AlsaLogHook() { snd_lib_error_set_handler(nullptr); }
  AlsaLogHook(const AlsaLogHook&) = delete;
  AlsaLogHook& operator=(const AlsaLogHook&) = delete;
};

}  // namespace

void keepJackFromStartingServers() { setenv("JACK_NO_START_SERVER", "1", 0); }

Result<std::unique_ptr<WatchedSink>> openSynth(const SynthOptions& options) {
  const JackLogHook jackLog;
  const AlsaLogHook alsaLog;
  if (options.audioPeriodFrames < 16 || options.audioPeriodFrames > 8192) {
    return OutputError{"Audio period of " + std::to_string(options.audioPeriodFrames) +
                       " frames is outside 16 .. 8192"};
  }
  if (options.periods < 2 || options.periods > 64) {
    return OutputError{"Audio period count " + std::to_string(options.periods) + " is outside 2 .. 64"};
  }
  Result<std::string> soundfont = findSoundfont(options.soundfont);
  if (!soundfont) return soundfont.error();
  auto engine = SynthEngine::create(options.sampleRateHz, soundfont.value(), options.gain);
  if (!engine) return engine.error();
  fluid_settings_t* s = engine.value()->settings.get();
  fluid_settings_setint(s, "audio.period-size", options.audioPeriodFrames);
  fluid_settings_setint(s, "audio.periods", options.periods);
  // Our MIDI client holds the name itself on the same JACK server.
  const std::string jackName = options.clientName + "-synth";
  fluid_settings_setstr(s, "audio.jack.id", jackName.c_str());
  fluid_settings_setint(s, "audio.jack.autoconnect", 1);
  fluid_settings_setstr(s, "audio.pulseaudio.media-role", "music");
  // JACK_NO_START_SERVER was set at start-up (keepJackFromStartingServers).

  // FluidSynth's file driver would write fluidsynth.wav where we run, a file nobody named.
  if (options.driver == "file")
    return OutputError{"Audio driver file writes a file, not sound (--wav names one); choose another"};
  const std::vector<std::string> chosen =
      options.driver.empty() ? audioDriverPreference() : std::vector<std::string>{options.driver};
  const std::string built = builtDrivers(s);
  std::string reasons;
  for (const std::string& name : chosen) {
    std::string reason;
    if ((", " + built + ", ").find(", " + name + ", ") == std::string::npos) {
      if (!options.driver.empty()) {
        return OutputError{"Audio driver " + name + " is not built into this FluidSynth (it has " + built + ")"};
      }
      reason = "not built into this FluidSynth";
    } else if (name == "jack" && jackNameInUse(jackName)) {
      // FluidSynth would take "-01" behind it: two instances must not look alike. JACK is the
      // last driver tried, so nothing else could sound: the player must hear of it, not play
      // silently.
      return OutputError{"The synthesiser's JACK client name \"" + jackName +
                         "\" is taken by another JACK client (choose another with --name)"};
    } else if (fluid_settings_setstr(s, "audio.driver", name.c_str()) != FLUID_OK) {
      reason = "refused by FluidSynth";
    } else {
      // The watch listens before the driver's client exists: a server that stops as soon as
      // the driver is there is still heard.
      std::unique_ptr<JackWatch> watch;
      if (name == "jack")
        if (auto opened = JackWatch::open(options.clientName + "-synth")) watch = std::move(opened.value());
      FluidErrorCapture errors;
      FluidAudioDriverPtr driver(new_fluid_audio_driver2(s, renderThroughLimiter, engine.value().get()));
      if (!driver && errors.text().find("Callback mode unsupported") != std::string::npos) {
        // A driver that renders only on its own (SDL2, for one) plays FluidSynth's output as it is.
        diagnose("audio driver " + name + " cannot take the limiter; its peaks may clip");
        driver.reset(new_fluid_audio_driver(s, engine.value()->synth.get()));
      }
      const auto buffered = std::chrono::microseconds(static_cast<long long>(
          1e6 * options.audioPeriodFrames * (options.periods + 1) / options.sampleRateHz));
      if (driver) {
        return std::unique_ptr<WatchedSink>(new SynthSink(std::move(engine.value()), std::move(driver), std::move(watch),
                                                       options.onLost, buffered));
      }
      reason = errors.text().empty() ? "failed" : errors.text();
    }
    if (!reasons.empty()) reasons += "; ";
    reasons += name + ": " + reason;
  }
  // A driver the player chose is not swapped for silence.
  if (!options.driver.empty()) return OutputError{"Audio driver " + options.driver + " did not open (" + reasons + ")"};
  return OutputError{"No audio device (" + reasons + "); playing without sound", OutputError::Kind::NoAudioDevice};
}

}  // namespace quavomat::midi::outputs
