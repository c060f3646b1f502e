/*
 * Lists and changes a camera's image adjustments through V4L2 ioctls, limited to the controls in
 * one table. The functions that do the work take the ioctl as a callable and leave opening the
 * device to their caller; the three device functions at the end open the node, wrap its descriptor
 * and close it again on return. Locking the exposure starts from a listing, because the time to
 * hold is read from it, and then makes two writes: manual mode first, the time second. Failed
 * opens and writes come back as a CaptureError built from errno, and nothing is kept between
 * calls.
 */
#include "capture/CameraControls.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace quavomat::capture {
namespace {

// The adjustments that matter for motion detection. Manual exposure is here because automatic
// exposure darkens the whole picture when something bright enters it, which reads as motion;
// the power-line frequency because a lamp's flicker beating with the frame rate does too.
constexpr std::array kOfferedControls{
    uint32_t{V4L2_CID_BRIGHTNESS},        uint32_t{V4L2_CID_CONTRAST},
    uint32_t{V4L2_CID_SATURATION},        uint32_t{V4L2_CID_HUE},
    uint32_t{V4L2_CID_AUTOGAIN},          uint32_t{V4L2_CID_GAIN},
    uint32_t{V4L2_CID_AUTO_WHITE_BALANCE}, uint32_t{V4L2_CID_WHITE_BALANCE_TEMPERATURE},
    uint32_t{V4L2_CID_POWER_LINE_FREQUENCY},
    uint32_t{V4L2_CID_EXPOSURE_AUTO},     uint32_t{V4L2_CID_EXPOSURE_ABSOLUTE},
    uint32_t{V4L2_CID_EXPOSURE},
};

// The name sits in a fixed-size byte field; strnlen stops at the terminator or at the field's end,
// so a name that fills the field is not read past it.
std::string driverName(const __u8* name, size_t size) {
  return std::string(reinterpret_cast<const char*>(name), strnlen(reinterpret_cast<const char*>(name), size));
}

// Both listing and writing go through this test, so a control left out of the table can be neither
// seen nor set.
bool offered(uint32_t id) {
  for (uint32_t c : kOfferedControls)
    if (c == id) return true;
  return false;
}

std::string errnoText(int error) {
  switch (error) {
    case EINVAL: return "the device has no such control";
    case ERANGE: return "value out of range";
    case EBUSY: return "the control is locked by another setting (e.g. automatic exposure)";
    case EACCES: return "the control is read-only";
    default: return std::strerror(error);
  }
}

// The returned callable holds only the descriptor's number, not its ownership: it must not be
// called after the DeviceFd it came from is gone.
DeviceIoctl ioctlOn(int fd) {
  return [fd](unsigned long request, void* argument) {
    int r;
    // A signal can interrupt the call before it has done its work; only EINTR is retried, other
    // errors go to the caller with errno intact.
    do r = ::ioctl(fd, request, argument);
    while (r == -1 && errno == EINTR);
    return r;
  };
}

// Owns one descriptor for the length of a call. A failed open leaves -1, which callers check
// through get() before use and the destructor does not close.
class DeviceFd {
 public:
  explicit DeviceFd(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {}
  ~DeviceFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice, the second time perhaps one that has since been
  // reused.
  DeviceFd(const DeviceFd&) = delete;
  DeviceFd& operator=(const DeviceFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

CaptureError openError(const std::string& devicePath, int error) {
  const auto kind = error == ENOENT ? CaptureError::Kind::NotFound
                    : error == EBUSY ? CaptureError::Kind::Busy
                                     : CaptureError::Kind::NotReadable;
  return {kind, "camera " + devicePath + ": cannot open (" + std::strerror(error) + ")"};
}

}  // namespace

// Walks the driver's own list of controls, keeps those that are offered, usable and of a known
// type, then sorts them into table order. If the first query fails, the result is empty, not an
// error.
std::vector<CameraControl> enumerateControls(const DeviceIoctl& ioctl) {
  std::vector<CameraControl> found;
  v4l2_queryctrl query{};
  // With this flag the driver answers with the first control whose id is above the given one, here
  // above 0, and fails once there is none left, which ends the loop.
  query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
  while (ioctl(VIDIOC_QUERYCTRL, &query) == 0) {
    const uint32_t id = query.id;
    const bool usable = (query.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY)) == 0;
    const bool knownType = query.type == V4L2_CTRL_TYPE_INTEGER || query.type == V4L2_CTRL_TYPE_BOOLEAN ||
                           query.type == V4L2_CTRL_TYPE_MENU;
    if (usable && knownType && offered(id)) {
      CameraControl c;
      c.id = id;
      c.name = driverName(query.name, sizeof query.name);
      c.type = query.type == V4L2_CTRL_TYPE_MENU      ? CameraControl::Type::Menu
               : query.type == V4L2_CTRL_TYPE_BOOLEAN ? CameraControl::Type::Boolean
                                                      : CameraControl::Type::Integer;
      c.minimum = query.minimum;
      c.maximum = query.maximum;
      c.step = query.step;
      c.defaultValue = query.default_value;
      c.inactive = (query.flags & V4L2_CTRL_FLAG_INACTIVE) != 0;
      v4l2_control current{};
      current.id = id;
      // A control whose value cannot be read is still listed, showing its default.
      c.value = ioctl(VIDIOC_G_CTRL, &current) == 0 ? current.value : query.default_value;
      if (c.type == CameraControl::Type::Menu) {
        // Drivers skip values inside the range (exposure offers 1 and 3 of 0..3): ask for each.
        for (int32_t v = query.minimum; v <= query.maximum; ++v) {
          v4l2_querymenu item{};
          item.id = id;
          item.index = static_cast<uint32_t>(v);
          if (ioctl(VIDIOC_QUERYMENU, &item) == 0) c.menu.emplace_back(v, driverName(item.name, sizeof item.name));
        }
      }
      found.push_back(std::move(c));
    }
    query = v4l2_queryctrl{};
    // The driver has overwritten the struct with its answer, so the next query starts from a
    // cleared one. It continues from the id just seen, also when that control was skipped;
    // otherwise the loop would not advance.
    query.id = id | V4L2_CTRL_FLAG_NEXT_CTRL;
  }
  // The order the window lists them in is ours, not the driver's.
  std::vector<CameraControl> ordered;
  // Moving from c leaves its numeric id readable, so the comparisons of later rounds still work.
  for (uint32_t id : kOfferedControls)
    for (auto& c : found)
      if (c.id == id) ordered.push_back(std::move(c));
  return ordered;
}

CaptureError setControlValue(const DeviceIoctl& ioctl, uint32_t id, int32_t value, const std::string& deviceLabel) {
  if (!offered(id))
    return {CaptureError::Kind::Unsupported, deviceLabel + ": control " + std::to_string(id) + " is not offered"};
  v4l2_control control{};
  control.id = id;
  control.value = value;
  if (ioctl(VIDIOC_S_CTRL, &control) == 0) return CaptureError::success();
  // Kept at once, since building the message strings below may change errno.
  const int error = errno;
  // For example, ERANGE gives BadSource, EBUSY gives Busy, and ENODEV falls through to
  // StreamFailed.
  const auto kind = error == EINVAL || error == ERANGE ? CaptureError::Kind::BadSource
                    : error == EBUSY || error == EACCES ? CaptureError::Kind::Busy
                                                        : CaptureError::Kind::StreamFailed;
  return {kind, deviceLabel + ": cannot set control " + std::to_string(id) + " to " + std::to_string(value) + " (" +
                    errnoText(error) + ")"};
}

bool canLockExposure(const std::vector<CameraControl>& controls) {
  bool manual = false;
  bool time = false;
  for (const CameraControl& c : controls) {
    // Having the control is not enough: its menu must contain the manual item, as some cameras
    // list only automatic modes.
    if (c.id == V4L2_CID_EXPOSURE_AUTO)
      manual = std::any_of(c.menu.begin(), c.menu.end(), [](const auto& item) { return item.first == V4L2_EXPOSURE_MANUAL; });
    if (c.id == V4L2_CID_EXPOSURE_ABSOLUTE) time = true;
  }
  return manual && time;
}

CaptureError lockExposure(const std::vector<CameraControl>& controls, const SetControl& set, const std::string& label) {
  if (!canLockExposure(controls))
    return {CaptureError::Kind::Unsupported, label + ": exposure cannot be locked (the camera offers no manual exposure time)"};
  // While exposure is automatic the driver still reports the time the camera chose; it is taken
  // before the switch, since some cameras fall back to their default time when manual mode begins.
  const auto time = std::find_if(controls.begin(), controls.end(),
                                 [](const CameraControl& c) { return c.id == V4L2_CID_EXPOSURE_ABSOLUTE; });
  // The search cannot have come up empty, because canLockExposure has already found this control
  // in the same list.
  const int32_t now = time->value;
  // The mode goes first because drivers may refuse a time while exposure is automatic. With a
  // listed time of 156, the writes are manual mode, then 156. If the first fails, the time is not
  // written.
  if (const CaptureError e = set(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL); !e.ok()) return e;
  return set(V4L2_CID_EXPOSURE_ABSOLUTE, now);
}

// Takes a fresh listing, so the time that is locked is the one reported just before the switch.
CaptureError lockExposure(const DeviceIoctl& ioctl, const std::string& deviceLabel) {
  return lockExposure(enumerateControls(ioctl),
                      [&](uint32_t id, int32_t value) { return setControlValue(ioctl, id, value, deviceLabel); },
                      deviceLabel);
}

Result<std::vector<CameraControl>> listDeviceControls(const std::string& devicePath) {
  DeviceFd fd(devicePath);
  // errno still belongs to the failed open here; it is passed on before anything else can replace
  // it.
  if (fd.get() < 0) return openError(devicePath, errno);
  return enumerateControls(ioctlOn(fd.get()));
}

CaptureError setDeviceControl(const std::string& devicePath, uint32_t id, int32_t value) {
  DeviceFd fd(devicePath);
  if (fd.get() < 0) return openError(devicePath, errno);
  return setControlValue(ioctlOn(fd.get()), id, value, "camera " + devicePath);
}

CaptureError lockDeviceExposure(const std::string& devicePath) {
  DeviceFd fd(devicePath);
  if (fd.get() < 0) return openError(devicePath, errno);
  return lockExposure(ioctlOn(fd.get()), "camera " + devicePath);
}

}  // namespace quavomat::capture
