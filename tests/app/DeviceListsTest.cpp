// The device lists behind the input and output menus: asked on a thread of their own, never on
// the UI thread, which shows the last lists meanwhile.
#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

#include "app/DeviceLists.h"
#include "support/Gate.h"

using namespace quavomat;
using namespace quavomat::app;
using quavomat::test::Gate;

namespace {

// Lists what the test has put there, once the gate lets it; counts its calls and notes whether
// any ran on the UI thread.
struct Lister {
  Devices operator()() {
    ++calls;
    if (std::this_thread::get_id() == uiThread) onUiThread = true;
    gate->pass();
    return {{{"Cam " + std::to_string(calls.load()), "/dev/video7"}}, {{"JACK", "system:midi_playback_1"}}};
  }
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::thread::id uiThread = std::this_thread::get_id();
  std::atomic<int> calls{0};
  std::atomic<bool> onUiThread{false};
};

}  // namespace

class DeviceListsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void aRefreshDoesNotWaitForTheDevices();
  void anUnchangedListIsNotAnnounced();
  void goingAwayWhileAskingWaitsForTheAnswerAndTakesNothing();
};

void DeviceListsTest::aRefreshDoesNotWaitForTheDevices() {
  auto lister = std::make_shared<Lister>();
  DeviceLists lists([lister] { return (*lister)(); });
  int arrivals = 0;
  lists.arrived = [&] { ++arrivals; };
  lists.refresh();
  QVERIFY2(!lister->gate->open(), "the refresh waited for the devices");
  QVERIFY(lists.refreshing());
  QVERIFY(lists.devices().cameras.empty());  // nothing found yet: the menus list none
  lists.refresh();  // a menu opened again meanwhile: the refresh asking answers for it
  lister->gate->release();
  QTRY_COMPARE(arrivals, 1);
  QVERIFY(!lists.refreshing());
  QCOMPARE(lister->calls.load(), 1);
  QVERIFY(!lister->onUiThread);
  QVERIFY(!lister->gate->forced());
  QCOMPARE(lists.devices().cameras.size(), size_t{1});
  QCOMPARE(lists.devices().cameras[0].name, std::string("Cam 1"));
  QCOMPARE(lists.devices().ports.size(), size_t{1});
  QCOMPARE(lists.devices().ports[0].name, std::string("system:midi_playback_1"));
  // The next refresh finds another camera name: it replaces the list once it is in.
  lists.refresh();
  QTRY_COMPARE(arrivals, 2);
  QCOMPARE(lists.devices().cameras[0].name, std::string("Cam 2"));
}

void DeviceListsTest::anUnchangedListIsNotAnnounced() {
  std::atomic<int> calls{0};
  DeviceLists lists([&calls] {
    ++calls;
    return Devices{{{"Cam", "/dev/video7"}}, {}};
  });
  int arrivals = 0;
  lists.arrived = [&] { ++arrivals; };
  lists.refresh();
  QTRY_VERIFY(!lists.refreshing());
  QCOMPARE(arrivals, 1);
  lists.refresh();
  QTRY_VERIFY(!lists.refreshing());
  QCOMPARE(calls.load(), 2);
  QCOMPARE(arrivals, 1);  // an open menu is not filled again for the same devices
}

void DeviceListsTest::goingAwayWhileAskingWaitsForTheAnswerAndTakesNothing() {
  auto lister = std::make_shared<Lister>();
  int arrivals = 0;
  {
    DeviceLists lists([lister] { return (*lister)(); });
    lists.arrived = [&] { ++arrivals; };
    lists.refresh();
    std::thread late([gate = lister->gate] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      gate->release();
    });
    late.detach();
  }
  QCoreApplication::processEvents();
  QCOMPARE(lister->calls.load(), 1);
  QCOMPARE(arrivals, 0);
  QVERIFY(!lister->gate->forced());
}

QTEST_GUILESS_MAIN(DeviceListsTest)
#include "DeviceListsTest.moc"
