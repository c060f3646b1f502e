#pragma once
// A camera's image adjustments (brightness, exposure, power-line frequency, ...), read and set through V4L2 ioctls on
// the device node. The device is opened for each call, next to the capture pipeline, which V4L2
// allows while streaming; so a setting takes effect live.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "capture/CaptureError.h"

namespace quavomat::capture {

struct CameraControl {
  enum class Type { Integer, Boolean, Menu };
  uint32_t id = 0;    // V4L2 control id
  std::string name;   // as the driver names it ("Exposure, Auto")
  Type type = Type::Integer;
  int32_t minimum = 0;
  int32_t maximum = 0;
  int32_t step = 1;
  int32_t defaultValue = 0;
  int32_t value = 0;
  // Driver says the control has no effect now (exposure time while exposure is automatic).
  bool inactive = false;
  std::vector<std::pair<int32_t, std::string>> menu;  // Menu: value and name of each offered item
};

// One ioctl on the device: returns 0 or -1 with errno set, as ::ioctl does.
using DeviceIoctl = std::function<int(unsigned long request, void* argument)>;

// The adjustable controls this program offers, in a fixed order, as far as the device has them.
std::vector<CameraControl> enumerateControls(const DeviceIoctl& ioctl);
CaptureError setControlValue(const DeviceIoctl& ioctl, uint32_t id, int32_t value, const std::string& deviceLabel);

// Whether the controls offer what locking the exposure needs: a manual mode of automatic
// exposure and an absolute exposure time.
bool canLockExposure(const std::vector<CameraControl>& controls);
// Turns automatic exposure off at the exposure time the camera uses at this moment, so that
// something bright entering the picture no longer darkens all of it. controls are the camera's
// as read just before; set writes one (a device's ioctl or an input's setControl).
using SetControl = std::function<CaptureError(uint32_t id, int32_t value)>;
CaptureError lockExposure(const std::vector<CameraControl>& controls, const SetControl& set, const std::string& label);
CaptureError lockExposure(const DeviceIoctl& ioctl, const std::string& deviceLabel);

// The same on a device node (opened and closed for the call).
Result<std::vector<CameraControl>> listDeviceControls(const std::string& devicePath);
CaptureError setDeviceControl(const std::string& devicePath, uint32_t id, int32_t value);
CaptureError lockDeviceExposure(const std::string& devicePath);

}  // namespace quavomat::capture
