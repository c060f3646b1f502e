/*
 * Checks the listing, setting and locking of camera controls against an in-memory V4L2 device. The
 * tests pass the code under test a callable that takes an ioctl request and its argument struct,
 * and FakeCamera answers it from a table of controls. Reads come from that table, while accepted
 * writes are only appended to a log, so a test can check which values were sent and in what order.
 * The last test goes to a device path instead and needs that node to be absent.
 */
#include "capture/CameraControls.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace quavomat::capture {
namespace {

// No camera exists on the test machine: this stands in for a UVC webcam's control ioctls.
struct FakeCamera {
  struct Control {
    v4l2_queryctrl query;
    int32_t value;
    std::map<uint32_t, const char*> menu;
  };
  std::vector<Control> controls;
  std::map<uint32_t, int> setErrors;  // errno that VIDIOC_S_CTRL gives for a control
  // Accepted writes in call order; a refused one is not recorded, and the entries do not feed back
  // into Control::value.
  std::vector<std::pair<uint32_t, int32_t>> written;

  void add(uint32_t id, uint32_t type, const char* name, int32_t min, int32_t max, int32_t value,
           uint32_t flags = 0, std::map<uint32_t, const char*> menu = {}) {
    v4l2_queryctrl q{};
    q.id = id;
    q.type = type;
    // q was zeroed and one byte is held back, so the name stays terminated even when it is cut to
    // fit.
    std::strncpy(reinterpret_cast<char*>(q.name), name, sizeof q.name - 1);
    q.minimum = min;
    q.maximum = max;
    q.step = 1;
    q.default_value = min;
    q.flags = flags;
    controls.push_back({q, value, std::move(menu)});
  }

  int ioctl(unsigned long request, void* argument) {
    if (request == VIDIOC_QUERYCTRL) {
      auto* q = static_cast<v4l2_queryctrl*>(argument);
      // Only stepwise enumeration is answered; a query for one exact id fails here.
      if (!(q->id & V4L2_CTRL_FLAG_NEXT_CTRL)) return fail(EINVAL);
      const uint32_t after = q->id & ~uint32_t{V4L2_CTRL_FLAG_NEXT_CTRL};
      const Control* next = nullptr;
      // Picks the lowest id above the last one, so the order of the add calls does not matter: hue
      // is added after sharpness but is returned before white balance. With nothing above, the
      // EINVAL below ends the enumeration.
      for (const auto& c : controls)
        if (c.query.id > after && (!next || c.query.id < next->query.id)) next = &c;
      if (!next) return fail(EINVAL);
      *q = next->query;
      return 0;
    }
    if (request == VIDIOC_G_CTRL) {
      auto* c = static_cast<v4l2_control*>(argument);
      for (const auto& control : controls)
        if (control.query.id == c->id) return c->value = control.value, 0;
      return fail(EINVAL);
    }
    if (request == VIDIOC_QUERYMENU) {
      auto* m = static_cast<v4l2_querymenu*>(argument);
      // An index inside the range can still have no entry: auto exposure spans 0 to 3 but holds
      // only 1 and 3, so 0 and 2 end in EINVAL, and the caller must skip them rather than end its
      // walk.
      for (const auto& control : controls)
        if (control.query.id == m->id && control.menu.count(m->index)) {
          std::strncpy(reinterpret_cast<char*>(m->name), control.menu.at(m->index), sizeof m->name - 1);
          return 0;
        }
      return fail(EINVAL);
    }
    if (request == VIDIOC_S_CTRL) {
      auto* c = static_cast<v4l2_control*>(argument);
      // The refusal comes before the log, and the id is not checked against the table, so a write
      // to an absent control would be recorded and noticed.
      if (setErrors.count(c->id)) return fail(setErrors[c->id]);
      written.emplace_back(c->id, c->value);
      return 0;
    }
    return fail(ENOTTY);
  }
  static int fail(int error) {
    errno = error;
    return -1;
  }
  DeviceIoctl device() {
    // The callable holds a pointer to this object, so the camera must outlive it and must not be
    // moved; the tests call device() on their own local camera.
    return [this](unsigned long request, void* argument) { return ioctl(request, argument); };
  }
};

FakeCamera uvcWebcam() {
  FakeCamera cam;
  // Listed by the driver in id order; user class first, then camera class.
  cam.add(V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", -64, 64, 10);
  cam.add(V4L2_CID_CONTRAST, V4L2_CTRL_TYPE_INTEGER, "Contrast", 0, 95, 32);
  cam.add(V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CTRL_TYPE_BOOLEAN, "White Balance, Automatic", 0, 1, 1);
  cam.add(V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CTRL_TYPE_INTEGER, "White Balance Temperature", 2800, 6500, 4600,
          V4L2_CTRL_FLAG_INACTIVE);
  cam.add(V4L2_CID_SHARPNESS, V4L2_CTRL_TYPE_INTEGER, "Sharpness", 0, 7, 2);  // not offered
  cam.add(V4L2_CID_HUE, V4L2_CTRL_TYPE_INTEGER, "Hue", -2000, 2000, 0, V4L2_CTRL_FLAG_DISABLED);
  cam.add(V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CTRL_TYPE_MENU, "Power Line Frequency", 0, 3, 1, 0,
          {{0, "Disabled"}, {1, "50 Hz"}, {2, "60 Hz"}, {3, "Auto"}});
  cam.add(V4L2_CID_EXPOSURE_AUTO, V4L2_CTRL_TYPE_MENU, "Auto Exposure", 0, 3, 3, 0,
          {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}});
  cam.add(V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, "Exposure Time, Absolute", 3, 2047, 250,
          V4L2_CTRL_FLAG_INACTIVE);
  return cam;
}

TEST(CameraControls, ListsTheOfferedControlsWithRangesValuesAndMenus) {
  FakeCamera cam = uvcWebcam();
  // The result has its own order: power line frequency has a lower id than white balance
  // temperature, so the driver gives it earlier, yet it is expected after it. The indexes used
  // below depend on that order.
  const auto controls = enumerateControls(cam.device());
  std::vector<std::string> names;
  for (const auto& c : controls) names.push_back(c.name);
  // Sharpness is not ours to offer; hue is disabled by the driver.
  EXPECT_EQ(names, (std::vector<std::string>{"Brightness", "Contrast", "White Balance, Automatic",
                                             "White Balance Temperature", "Power Line Frequency",
                                             "Auto Exposure", "Exposure Time, Absolute"}));
  const auto& brightness = controls[0];
  EXPECT_EQ(brightness.type, CameraControl::Type::Integer);
  EXPECT_EQ(brightness.minimum, -64);
  EXPECT_EQ(brightness.maximum, 64);
  EXPECT_EQ(brightness.value, 10);
  EXPECT_FALSE(brightness.inactive);
  EXPECT_EQ(controls[2].type, CameraControl::Type::Boolean);

  const auto& powerLine = controls[4];
  EXPECT_EQ(powerLine.type, CameraControl::Type::Menu);
  EXPECT_EQ(powerLine.value, 1);
  EXPECT_EQ(powerLine.menu,
            (std::vector<std::pair<int32_t, std::string>>{{0, "Disabled"}, {1, "50 Hz"}, {2, "60 Hz"}, {3, "Auto"}}));
  const auto& exposure = controls[5];
  EXPECT_EQ(exposure.type, CameraControl::Type::Menu);
  EXPECT_EQ(exposure.value, 3);
  EXPECT_EQ(exposure.menu, (std::vector<std::pair<int32_t, std::string>>{{1, "Manual Mode"}, {3, "Aperture Priority Mode"}}));
  EXPECT_TRUE(controls[6].inactive) << "exposure time has no effect while exposure is automatic";
}

TEST(CameraControls, NoControlsFromADeviceThatHasNone) {
  FakeCamera empty;
  EXPECT_TRUE(enumerateControls(empty.device()).empty());
}

TEST(CameraControls, SetsOneLiveAndExplainsARefusal) {
  FakeCamera cam = uvcWebcam();
  cam.setErrors[V4L2_CID_EXPOSURE_ABSOLUTE] = EBUSY;
  EXPECT_TRUE(setControlValue(cam.device(), V4L2_CID_EXPOSURE_AUTO, 1, "camera /dev/video0").ok());
  EXPECT_EQ(cam.written, (std::vector<std::pair<uint32_t, int32_t>>{{V4L2_CID_EXPOSURE_AUTO, 1}}));

  const auto refused = setControlValue(cam.device(), V4L2_CID_EXPOSURE_ABSOLUTE, 100, "camera /dev/video0");
  EXPECT_EQ(refused.kind, CaptureError::Kind::Busy);
  EXPECT_NE(refused.message.find("camera /dev/video0"), std::string::npos) << refused.message;
  EXPECT_NE(refused.message.find("automatic exposure"), std::string::npos) << refused.message;

  // The fake would accept this write, so the log still holding one entry shows that the refusal
  // came before any ioctl to set it.
  const auto notOurs = setControlValue(cam.device(), V4L2_CID_SHARPNESS, 3, "camera /dev/video0");
  EXPECT_EQ(notOurs.kind, CaptureError::Kind::Unsupported);
  EXPECT_EQ(cam.written.size(), 1u);
}

// The fake does not itself refuse a time set in automatic mode, so the order is checked through
// the log: mode first, then the 250 that the control reports as its current value.
TEST(CameraControls, LockingExposureTurnsAutomaticOffAtTheTimeInUse) {
  FakeCamera cam = uvcWebcam();
  EXPECT_TRUE(lockExposure(cam.device(), "camera /dev/video0").ok());
  // Manual mode first: the time is refused while exposure is automatic.
  EXPECT_EQ(cam.written, (std::vector<std::pair<uint32_t, int32_t>>{{V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL},
                                                                    {V4L2_CID_EXPOSURE_ABSOLUTE, 250}}));
}

// Each case lacks one half of what a lock needs: the manual menu entry or the exposure time
// control. The empty log requires both to be checked before the first write, so a refusal leaves
// the camera's mode as it was.
TEST(CameraControls, ACameraWithoutManualExposureCannotBeLocked) {
  const struct {
    const char* name;
    bool manualMode;
    bool exposureTime;
  } cases[] = {
      {"only aperture priority", false, true},
      {"no exposure time", true, false},
  };
  for (const auto& c : cases) {
    FakeCamera cam;
    cam.add(V4L2_CID_EXPOSURE_AUTO, V4L2_CTRL_TYPE_MENU, "Auto Exposure", 0, 3, 3, 0,
            c.manualMode ? std::map<uint32_t, const char*>{{1, "Manual Mode"}, {3, "Aperture Priority Mode"}}
                         : std::map<uint32_t, const char*>{{3, "Aperture Priority Mode"}});
    if (c.exposureTime) cam.add(V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, "Exposure Time, Absolute", 3, 2047, 250);
    const CaptureError e = lockExposure(cam.device(), "camera /dev/video0");
    EXPECT_EQ(e.kind, CaptureError::Kind::Unsupported) << c.name;
    EXPECT_EQ(e.message, "camera /dev/video0: exposure cannot be locked (the camera offers no manual exposure time)")
        << c.name;
    EXPECT_TRUE(cam.written.empty()) << c.name;
  }
}

TEST(CameraControls, AMissingDeviceNodeIsNamed) {
  const auto controls = listDeviceControls("/dev/video97");
  ASSERT_FALSE(controls.ok());
  EXPECT_EQ(controls.error().kind, CaptureError::Kind::NotFound);
  EXPECT_NE(controls.error().message.find("/dev/video97"), std::string::npos);
}

}  // namespace
}  // namespace quavomat::capture
