// One performance with everything real around it, as a headless run or the window has it: the
// GStreamer test pattern and a file as the sources, the synthesiser and the virtual port on a
// private JACK server as the outputs, the motion as OSC to a local socket. The source is lost
// and switched, the outputs switched, the server stopped and started again, while frames flow;
// then the engine shuts down. The tsan stage runs it under ThreadSanitizer, where every thread
// of these parts hands over to the engine's.
#include <QCoreApplication>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../capture/TestMedia.h"
#include "../midi/outputs/TestSupport.h"
#include "capture/GstInput.h"
#include "engine/Engine.h"
#include "engine/Outputs.h"
#include "osc/OscSender.h"

using namespace quavomat;
using namespace quavomat::engine;
namespace jt = quavomat::midi::outputs::test;

namespace {

constexpr int WaitMs = 30000;  // a bound on what must happen, not a timing check

struct Reports final : Listener {
  void captureSettled(bool connected) override { settled.push_back(connected); }
  void frameAnalysed() override { ++frames; }
  void inputEnded(const std::string& problem) override { ended.push_back(problem); }
  void inputFailed(const std::string& message, bool) override { failures.push_back(message); }
  void outputMessage(const std::string& text) override { messages.push_back(text); }
  void outputSelected(const std::string& choice, bool playing) override { selections.emplace_back(choice, playing); }
  // For a failure's message: what was selected and said.
  std::string story() const {
    std::string text;
    for (const auto& [choice, playing] : selections) text += "selected " + choice + (playing ? "\n" : " (not playing)\n");
    for (const std::string& m : messages) text += "said: " + m + "\n";
    return text;
  }
  size_t said(const std::string& part) const {
    return static_cast<size_t>(
        std::count_if(messages.begin(), messages.end(), [&](const std::string& m) { return m.find(part) != std::string::npos; }));
  }
  std::vector<bool> settled;
  int64_t frames = 0;
  std::vector<std::string> ended;
  std::vector<std::string> failures;
  std::vector<std::string> messages;
  std::vector<std::pair<std::string, bool>> selections;
};

// A UDP socket on the loopback that counts the datagrams sent to it.
class OscListener {
 public:
  OscListener() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&at), size) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
      return;
    port_ = ntohs(at.sin_port);
  }
  ~OscListener() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  int64_t received() {
    char buffer[65536];
    while (recv(fd_, buffer, sizeof buffer, 0) >= 0) ++received_;
    return received_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  int64_t received_ = 0;
};

}  // namespace

class LiveRunTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    server_ = std::make_unique<jt::JackServer>();
    QVERIFY(server_->ready());
    // 20 frames: a file that ends after little more than a second of live play.
    clip_ = capture::test::freshFolder("live-run") / "clip.avi";
    capture::test::writeVideo(clip_, 20, "avimux");
    QVERIFY(osc_.port() > 0);
    auto sender = osc::OscSender::open({{"127.0.0.1", osc_.port()}});
    QVERIFY(sender);
    sender_ = std::move(sender.value());

    settings_.soundfont = jt::TestSoundfont;
    settings_.name = Name;
    settings_.audioDriver = "jack";
    auto input = capture::openInput("test", capture::Reading::Live);
    QVERIFY(input);
    Environment env;
    env.input = std::move(input.value());
    env.sourceName = "test";
    env.output = openOutput("synth", settings_);
    QVERIFY(env.output.errors.empty());
    env.makeInput = [](const std::string& source) { return capture::openInput(source, capture::Reading::Live); };
    env.openOutput = [this](const std::string& choice) { return openOutput(choice, settings_); };
    env.openOneOutput = [this](const std::string& choice, std::string& warning) {
      return openOneOutput(choice, settings_, warning);
    };
    env.seed = 1;
    engine_ = std::make_unique<Engine>(std::move(env));
    engine_->setListener(&reports_);
    engine_->setFrameObserver(sender_.get());
    engine_->FormCreate();
    QVERIFY(QTest::qWaitFor([&] { return !reports_.settled.empty(); }, WaitMs));
    QCOMPARE(reports_.settled, std::vector<bool>{true});
  }

  void cleanupTestCase() {
    if (engine_) {
      engine_->setFrameObserver(nullptr);
      engine_.reset();
    }
    sender_.reset();
    if (server_) server_->stop();
  }

  void theTestPatternPlaysIntoOsc() {
    QVERIFY(flows());
    QVERIFY(QTest::qWaitFor([&] { return osc_.received() > 0; }, WaitMs));
    QVERIFY(server_->hasPort(Name + "-synth:left"));
  }

  // A choice superseded while it opens, the one after it taking over from the synthesiser (which
  // closes), then outputs put beside it and taken out again, each while frames flow.
  void outputsAreSwitchedWhileFramesFlow() {
    const size_t from = reports_.selections.size();
    engine_->selectOutput("none");
    engine_->selectOutput("virtual");
    QVERIFY(QTest::qWaitFor([&] { return !engine_->outputOpening(); }, WaitMs));
    QVERIFY(flows());
    QVERIFY(engine_->hasOutput("virtual"));
    QVERIFY(!engine_->hasOutput("synth"));
    QVERIFY(jt::eventually([&] { return server_->hasPort(Name + ":" + Name); }));

    engine_->toggleOutput("synth");
    QVERIFY(QTest::qWaitFor([&] { return !engine_->outputOpening(); }, WaitMs));
    QVERIFY(flows());
    engine_->toggleOutput("virtual");
    QVERIFY(!engine_->hasOutput("virtual"));
    QVERIFY(flows());
    engine_->toggleOutput("virtual");
    QVERIFY(QTest::qWaitFor([&] { return !engine_->outputOpening(); }, WaitMs));
    QVERIFY(flows());
    const std::vector<std::pair<std::string, bool>> switched{
        {"virtual", true}, {"synth", true}, {"virtual", true}, {"virtual", true}};
    QVERIFY2(std::vector(reports_.selections.begin() + static_cast<long>(from), reports_.selections.end()) == switched,
             reports_.story().c_str());
    QVERIFY(engine_->hasOutput("synth"));
    QVERIFY(engine_->hasOutput("virtual"));
    QVERIFY(jt::eventually([&] { return server_->hasPort(Name + "-synth:left"); }));
  }

  // Both outputs are lost with their server and come back with it; frames flow throughout.
  void theServerStopsAndComesBack() {
    server_->stop();
    QVERIFY2(QTest::qWaitFor([&] { return reports_.said("JACK server stopped") >= 2; }, WaitMs), reports_.story().c_str());
    QVERIFY(engine_->outputLost());
    QVERIFY(flows());
    QVERIFY(server_->restart());
    QVERIFY2(QTest::qWaitFor([&] { return reports_.said("The JACK server is back") >= 2; }, WaitMs),
             reports_.story().c_str());
    QVERIFY(!engine_->outputLost());
    QVERIFY(engine_->outputsAwaitingServer().empty());
    QVERIFY(jt::eventually([&] { return server_->hasPort(Name + ":" + Name); }));
    QVERIFY(flows());
  }

  // The test pattern stopped under the frames for a file, which ends; then the pattern again.
  void theSourceIsSwitchedAndLost() {
    QVERIFY(engine_->selectInput(clip_.string()));
    QVERIFY(QTest::qWaitFor([&] { return !reports_.ended.empty(); }, WaitMs));
    QCOMPARE(reports_.ended, std::vector<std::string>{""});
    QCOMPARE(reports_.failures, std::vector<std::string>{});
    QVERIFY(engine_->selectInput("test"));
    QVERIFY(flows());
  }

  // Shutdown while frames flow, OSC goes out and the synthesiser sounds.
  void itShutsDown() {
    const int64_t sent = osc_.received();
    QVERIFY(flows());
    QVERIFY(QTest::qWaitFor([&] { return osc_.received() > sent; }, WaitMs));
    engine_->FormClose();
    QVERIFY(engine_->closed());
    engine_->setFrameObserver(nullptr);
    engine_.reset();
    sender_.reset();
    QCOMPARE(reports_.failures, std::vector<std::string>{});
  }

 private:
  // A few more frames analysed from now.
  bool flows() {
    const int64_t from = reports_.frames;
    return QTest::qWaitFor([&] { return reports_.frames >= from + 5; }, WaitMs);
  }

  inline static const std::string Name = "LiveRun";
  std::unique_ptr<jt::JackServer> server_;
  std::filesystem::path clip_;
  OscListener osc_;
  std::unique_ptr<osc::OscSender> sender_;
  OutputSettings settings_;
  Reports reports_;
  std::unique_ptr<Engine> engine_;
};

QTEST_GUILESS_MAIN(LiveRunTest)

#include "LiveRunTest.moc"
