/*
 * Device listing runs on a worker thread and its result comes back to the object's own thread.
 * refresh() starts the worker, which parks what it found in found_ and posts take(); take() moves
 * that into devices_, joins the worker and reports a change.
 */
#include "app/DeviceLists.h"

#include <algorithm>
#include <utility>

#include "engine/Engine.h"

namespace quavomat::app {

namespace {

// Order counts: cameras A, B against B, A are a change.
bool same(const Devices& a, const Devices& b) {
  const auto sameCamera = [](const capture::CameraInfo& x, const capture::CameraInfo& y) {
    return x.name == y.name && x.device == y.device;
  };
  const auto samePort = [](const engine::PortEntry& x, const engine::PortEntry& y) {
    return x.backend == y.backend && x.name == y.name;
  };
  return std::equal(a.cameras.begin(), a.cameras.end(), b.cameras.begin(), b.cameras.end(), sameCamera) &&
         std::equal(a.ports.begin(), a.ports.end(), b.ports.begin(), b.ports.end(), samePort);
}

}  // namespace

Devices presentDevices() { return {engine::availableCameras(), engine::systemPorts()}; }

DeviceLists::DeviceLists(std::function<Devices()> lister, QObject* parent) : QObject(parent), lister_(std::move(lister)) {}

DeviceLists::~DeviceLists() {
  if (refresher_.joinable()) refresher_.join();
}

void DeviceLists::refresh() {
  // Joinable until take() has joined it, even once the lister has returned; assigning over a
  // joinable std::thread would terminate the program.
  if (refresher_.joinable()) return;  // the one asking now answers for this request too
  // The lister is copied into the thread, so setLister() can replace lister_ meanwhile.
  refresher_ = std::thread([this, lister = lister_] {
    Devices found = lister();
    {
      const std::lock_guard lock(mutex_);
      found_ = std::move(found);
    }
    // Joined before this object goes, so the post always finds it.
    QMetaObject::invokeMethod(this, [this] { take(); }, Qt::QueuedConnection);
  });
}

void DeviceLists::setLister(std::function<Devices()> lister) { lister_ = std::move(lister); }

void DeviceLists::take() {
  bool changed = false;
  {
    const std::lock_guard lock(mutex_);
    if (!found_) return;
    // Compared before the move below empties found_.
    changed = !same(*found_, devices_);
    devices_ = std::move(*found_);
    found_.reset();
  }
  // It has posted, the last thing it does.
  if (refresher_.joinable()) refresher_.join();
  // Called with the mutex released and the worker joined, so arrived may itself call refresh().
  if (changed && arrived) arrived();
}

}  // namespace quavomat::app
