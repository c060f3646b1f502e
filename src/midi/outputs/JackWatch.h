#pragma once
// A JACK client of our own that only listens. Internal to midi/outputs.

#include <atomic>
#include <memory>
#include <string>

#include "midi/outputs/Diagnostics.h"
#include "midi/outputs/Handles.h"
#include "midi/outputs/OutputError.h"

namespace quavomat::midi::outputs {

// RtMidi never tells its JACK client that the server went away, and once its queue is full its
// send spins for ever; FluidSynth's JACK driver only logs it. A client of our own hears the
// shutdown and the graph changes instead.
class JackWatch {
 public:
  static Result<std::unique_ptr<JackWatch>> open(const std::string& clientName) {
    auto watch = std::unique_ptr<JackWatch>(new JackWatch);
    jack_status_t status{};
    const std::string name = clientName + "-watch";
    watch->client_.reset(jack_client_open(name.c_str(), JackNoStartServer, &status));
    if (!watch->client_) return OutputError{"jack: no JACK server is running"};
    jack_on_shutdown(watch->client_.get(), onShutdown, watch.get());
    jack_set_port_registration_callback(watch->client_.get(), onPortRegistration, watch.get());
    if (jack_activate(watch->client_.get()) != 0) return OutputError{"jack: the JACK server refused a client"};
    return watch;
  }

  bool serverGone() const { return gone_.load(); }
  bool takeGraphChange() { return graphChanged_.exchange(false); }
  bool portExists(const std::string& name) const {
    return !gone_.load() && jack_port_by_name(client_.get(), name.c_str()) != nullptr;
  }

 private:
  JackWatch() = default;
  // JACK's threads: only the flags are touched.
  static void onShutdown(void* self) { static_cast<JackWatch*>(self)->gone_ = true; }
  static void onPortRegistration(jack_port_id_t, int registered, void* self) {
    if (!registered) static_cast<JackWatch*>(self)->graphChanged_ = true;
  }

  JackLogHook logHook_;
  JackClientPtr client_;
  std::atomic<bool> gone_{false};
  std::atomic<bool> graphChanged_{false};
};

}  // namespace quavomat::midi::outputs
