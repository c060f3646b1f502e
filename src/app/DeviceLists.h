#pragma once
// The cameras and MIDI ports that the input and output menus list. Asking for them takes tens
// of milliseconds (a JACK server answers slowly), so they are asked on a thread of their own:
// a menu shows the lists of the last refresh at once and is filled again when the next one
// arrives. UI thread only, but for the lister, which runs on the refresh thread.

#include <QObject>

#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "capture/FrameSource.h"
#include "engine/Outputs.h"

namespace quavomat::app {

struct Devices {
  std::vector<capture::CameraInfo> cameras;
  std::vector<engine::PortEntry> ports;
};

// The cameras and ports present now (engine::availableCameras, engine::systemPorts).
Devices presentDevices();

class DeviceLists final : public QObject {
 public:
  // lister: asks for the devices, on the refresh thread; presentDevices by default.
  explicit DeviceLists(std::function<Devices()> lister = presentDevices, QObject* parent = nullptr);
  // Waits for a refresh still asking: it must not outlive what it reads.
  ~DeviceLists() override;

  // What the last refresh found; empty before the first has arrived.
  const Devices& devices() const { return devices_; }
  // Asks again off the UI thread, unless a refresh is still asking; arrived runs once it is in,
  // when the lists have changed.
  void refresh();
  bool refreshing() const { return refresher_.joinable(); }
  // Refreshes from now on with another lister (a refresh still asking finishes first).
  void setLister(std::function<Devices()> lister);

  std::function<void()> arrived;

 private:
  void take();

  std::function<Devices()> lister_;
  Devices devices_;
  std::thread refresher_;
  std::mutex mutex_;
  std::optional<Devices> found_;  // under mutex_: handed from the refresh thread
};

}  // namespace quavomat::app
