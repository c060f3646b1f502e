// The panel played over OSC: datagrams from a socket of the test's own reach the engine on its
// thread through the receiver's thread, as --osc-in plays it.
#include <QCoreApplication>
#include <QTest>

#include <lo/lo.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "capture/ScriptedInput.h"
#include "engine/ControlNames.h"
#include "engine/Engine.h"
#include "engine/OscControl.h"
#include "midi/MidiOut.h"

using namespace quavomat;
using namespace quavomat::engine;

namespace {

// Builds the bytes of one OSC message as they go into a datagram. The integer comes before the
// text when both are given; with neither, the message has no arguments, as the panic needs.
std::vector<uint8_t> message(const char* path, std::optional<int32_t> value = std::nullopt,
                             const char* text = nullptr) {
  lo_message m = lo_message_new();
  if (value) lo_message_add_int32(m, *value);
  if (text) lo_message_add_string(m, text);
  // The length depends on the path as well as the arguments, so both are passed here and below in
  // the same way.
  std::vector<uint8_t> bytes(lo_message_length(m, path));
  size_t size = bytes.size();
  // Given a buffer, liblo writes into it and allocates none of its own, so the message is all
  // there is to free.
  lo_message_serialise(m, path, bytes.data(), &size);
  lo_message_free(m);
  return bytes;
}

// A controller on the IPv6 loopback address.
struct Sender {
  // Left unbound: the system gives the socket a port of its own on the first send.
  Sender() : fd(::socket(AF_INET6, SOCK_DGRAM, 0)) {}
  ~Sender() { ::close(fd); }
  void send(int port, const std::vector<uint8_t>& bytes) const {
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_addr = in6addr_loopback;
    to.sin6_port = htons(static_cast<uint16_t>(port));
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  int fd;
};

// An engine on a scripted camera, connected, with the remote control listening on a free port.
struct Rig {
  // Leaves the remote control not yet started; each test calls start() itself, as what happens
  // before it is part of what is tested.
  Rig() {
    Environment env;
    env.input = std::make_unique<capture::ScriptedInput>();
    env.sourceName = "camera";
    env.output = OpenedOutput{std::make_unique<midi::NullSink>(), nullptr, "none", {}, {}};
    env.seed = 1;
    engine = std::make_unique<Engine>(std::move(env));
    engine->FormCreate();
    // Port 0 lets the system choose a free one, so tests can run side by side. The senders ask
    // remote->port() for the number.
    auto receiver = osc::OscReceiver::open(0);
    QVERIFY2(receiver, receiver ? "" : receiver.error().message.c_str());
    OscControlSettings settings;
    // Both callbacks capture this, so the Rig must stay where it was built.
    settings.say = [this](const std::string& line) { said.push_back(line); };
    settings.panic = [this] { ++panics; };
    remote = std::make_unique<OscControl>(*engine, std::move(receiver.value()), std::move(settings));
  }
  std::unique_ptr<Engine> engine;
  std::unique_ptr<OscControl> remote;
  std::vector<std::string> said;
  int panics = 0;
  Sender sender;
};

}  // namespace

// The tests that need an engine build a new Rig for each row, so no panel value carries over. The
// other two call plain functions and need none.
class OscControlTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void everyControlHasItsNameAndBack();
  void aControlIsSetOnTheEnginesThreadClampedOnlyAfterTheStart_data();
  void aControlIsSetOnTheEnginesThreadClampedOnlyAfterTheStart();
  void faultsAreSaidOncePerKind();
  void anInstrumentIsOpenedOnlyInsideTheFolder_data();
  void anInstrumentIsOpenedOnlyInsideTheFolder();
};

// The names stand in the order of Control, since one index picks from both. A control that is
// moved in the enumeration has to move here too.
void OscControlTest::everyControlHasItsNameAndBack() {
  const char* names[] = {"threshold",          "pattern",      "chord",    "program1",
                         "program2",           "program3",     "length",   "switch-time",
                         "random-instruments", "random-chord", "velocity", "large-switches"};
  for (size_t i = 0; i < ControlCount; ++i) {
    const auto c = static_cast<Control>(i);
    QCOMPARE(std::string(controlName(c)), std::string(names[i]));
    QCOMPARE(controlByName(names[i]), std::optional<Control>(c));
  }
  // The enumerator is called SmallSwitches, but the one name it answers to is "large-switches".
  QCOMPARE(controlByName("small-switches"), std::nullopt);
  QCOMPARE(controlByName("Threshold"), std::nullopt);
  QCOMPARE(controlByName(""), std::nullopt);
}

void OscControlTest::aControlIsSetOnTheEnginesThreadClampedOnlyAfterTheStart_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("sent");
  // Passed as a plain int, which needs no metatype declaration for Control.
  QTest::addColumn<int>("control");
  QTest::addColumn<int>("held");
  QTest::newRow("threshold") << "threshold" << 55 << int(Control::Threshold) << 55;
  QTest::newRow("threshold beyond its bar") << "threshold" << 1000 << int(Control::Threshold) << 255;
  // The lowest note length is 1, so -4 is raised to it, not refused.
  QTest::newRow("note length below its bar") << "length" << -4 << int(Control::NoteLength) << 1;
  QTest::newRow("large switches clear CheckBox2") << "large-switches" << 1 << int(Control::SmallSwitches) << 0;
  // Any value but 0 counts as on, and on means SmallSwitches becomes 0.
  QTest::newRow("large switches, any true value") << "large-switches" << 9 << int(Control::SmallSwitches) << 0;
  QTest::newRow("velocity on") << "velocity" << 1 << int(Control::Velocity) << 1;
}

void OscControlTest::aControlIsSetOnTheEnginesThreadClampedOnlyAfterTheStart() {
  QFETCH(QString, name);
  QFETCH(int, sent);
  QFETCH(int, control);
  QFETCH(int, held);
  Rig rig;
  const auto c = static_cast<Control>(control);
  const int32_t before = rig.engine->value(c);
  const std::string path = "/quavomat/control/" + name.toStdString();
  rig.sender.send(rig.remote->port(), message(path.c_str(), sent));
  // Until the start nothing is taken: the start values must not be undone by what came first.
  QCoreApplication::processEvents();
  // The datagram may already be waiting in the receiver, but the panel must not have moved.
  QCOMPARE(rig.engine->value(c), before);
  // The message is not sent again, so the one that came before the start must have been kept and
  // is applied now.
  rig.remote->start();
  // Runs the event loop while it waits, which lets the value cross from the receiver's thread to
  // this one.
  QTRY_COMPARE(rig.engine->value(c), held);
  // Read back under the name it was set by.
  for (const osc::OscReply& r : rig.remote->stateReply())
    if (r.path == path) QCOMPARE(std::get<int32_t>(r.arguments.at(0)), c == Control::SmallSwitches ? 1 - held : held);
  // Values outside the range are clamped without a complaint.
  QVERIFY(rig.said.empty());
}

void OscControlTest::faultsAreSaidOncePerKind() {
  Rig rig;
  rig.remote->start();
  // The second round repeats each fault, so six faults must give three lines, while the panic has
  // to work both times.
  for (int round = 0; round < 2; ++round) {
    rig.sender.send(rig.remote->port(), message("/quavomat/control/loudness", 3));
    rig.sender.send(rig.remote->port(), message("/quavomat/control/threshold"));
    // The Rig's settings name no folder for instruments, so this request is refused whatever the
    // file.
    rig.sender.send(rig.remote->port(), message("/quavomat/instrument", std::nullopt, "a.json"));
    rig.sender.send(rig.remote->port(), message("/quavomat/panic"));
  }
  // The panic is the last message of each round. Once the second one has run, the faults sent
  // before it have been handled too, and the lines can be counted.
  QTRY_COMPARE(rig.panics, 2);
  QCOMPARE(rig.said.size(), size_t{3});
  QVERIFY(QString::fromStdString(rig.said[0]).contains("/quavomat/control/loudness is not a control (threshold, "));
  QVERIFY(QString::fromStdString(rig.said[1]).contains("takes one integer (i), not none"));
  QVERIFY(QString::fromStdString(rig.said[2]).contains("opening files over OSC is off"));
}

void OscControlTest::anInstrumentIsOpenedOnlyInsideTheFolder_data() {
  QTest::addColumn<QString>("requested");
  QTest::addColumn<QString>("problem");  // empty: the file inside
  QTest::newRow("by name") << "in.json"
                           << "";
  // The table cannot know the temporary directory, so FOLDER and ROOT stand for it until the test
  // puts the real paths in.
  QTest::newRow("by a path inside") << "FOLDER/in.json"
                                    << "";
  QTest::newRow("up and out") << "../out.json"
                              << "is outside";
  QTest::newRow("a path outside") << "ROOT/out.json"
                                  << "is outside";
  // The link itself lies inside the folder and its target outside, so the path has to be judged
  // after links are resolved.
  QTest::newRow("through a link out") << "link.json"
                                      << "is outside";
  QTest::newRow("not there") << "gone.json"
                             << "cannot be read";
  QTest::newRow("nothing") << ""
                           << "no file named";
}

void OscControlTest::anInstrumentIsOpenedOnlyInsideTheFolder() {
  QFETCH(QString, requested);
  QFETCH(QString, problem);
  // The process number keeps runs at the same time out of each other's files.
  const std::filesystem::path root = std::filesystem::temp_directory_path() / ("oscin-" + std::to_string(::getpid()));
  const std::filesystem::path folder = root / "allowed";
  std::filesystem::create_directories(folder);
  // The temporary stream is closed at the end of the statement, so the file is complete before it
  // is looked up.
  std::ofstream(folder / "in.json") << "{}";
  std::ofstream(root / "out.json") << "{}";
  std::error_code ignored;
  std::filesystem::create_symlink(root / "out.json", folder / "link.json", ignored);
  std::string asked = requested.toStdString();
  // Replaces a mark just at the start of the request: "ROOT/out.json" becomes the path of out.json
  // in root, and "../out.json" stays as it is.
  for (const auto& [mark, value] : {std::pair{"FOLDER", folder.string()}, std::pair{"ROOT", root.string()}})
    if (asked.rfind(mark, 0) == 0) asked = value + asked.substr(std::strlen(mark));
  const auto found = instrumentInFolder(folder.string(), asked);
  // Removed before the checks, since a failed one returns at once and would leave the files
  // behind.
  std::filesystem::remove_all(root);
  if (problem.isEmpty()) {
    QVERIFY2(found, found ? "" : found.error().why.c_str());
    // The result is expected with links resolved, and the temporary directory may itself be
    // reached through one. The test's own folder is gone by now and can no longer be resolved, so
    // its parent is, and the rest is appended.
    QCOMPARE(found.value(),
             (std::filesystem::canonical(root.parent_path()) / root.filename() / "allowed" / "in.json").string());
  } else {
    QVERIFY(!found);
    QVERIFY2(QString::fromStdString(found.error().why).contains(problem), found.error().why.c_str());
  }
}

QTEST_GUILESS_MAIN(OscControlTest)
#include "OscControlTest.moc"
