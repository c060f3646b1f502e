// The fast camera's benchmark: the same motion filmed at 15 and at 60 frames per second (the
// 60 fps film at four times the time resolution), each written as a PNG sequence and played
// through the headless program (the real capture and analysis) with --fps. A dark hand enters a
// switch cell at a random moment once a second and stays 300 ms; the delay is from that moment
// to the first frame whose analysis sent the switch's note-on (frame k of the MIDI log is at
// (k - 1) / fps s). The program's own time per frame (below a millisecond) is not in it.
//
//   fast_camera_bench QUAVOMAT_BINARY WORK_DIR [events]
//
// Prints the median and 95th percentile of the delay at both rates and the presses of both
// runs side by side. docs/performance.md explains the figures.
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "RunQuiet.h"
#include "layout/Patterns.h"
#include "layout/SwitchModel.h"
#include "midi/MidiOut.h"

namespace {

using namespace quavomat;
namespace fs = std::filesystem;

constexpr int32_t Pattern = 4;  // three rows of 16 switches
constexpr int32_t Cell = 5;     // small switches
constexpr double HoldMs = 300;

struct Switch {
  int32_t col, row, channel, note;
};

std::vector<Switch> switches() {
  SwitchModel model;
  MapBitmap map;
  midi::MidiOut out;
  model.SetGridSize(true, map);
  SetPattern(Pattern, 0, model, out);
  std::vector<Switch> out_;
  for (int32_t i = 0; i < SwitchCount; ++i) {
    const TSwitch& s = model.Switches[i];
    if (model.CellMap[s.Y][s.X] == i + 1) out_.push_back({s.X, s.Y, s.Channel, s.Note});
  }
  return out_;
}

struct Event {
  double ms;
  size_t sw;
};

void film(const std::vector<Switch>& sw, const std::vector<Event>& events, int32_t fps, double seconds,
          const fs::path& dir) {
  fs::create_directories(dir);
  const int32_t frames = static_cast<int32_t>(std::lround(seconds * fps));
  QImage image(160, 120, QImage::Format_RGB888);
  for (int32_t k = 0; k < frames; ++k) {
    const double t = k * 1000.0 / fps;
    image.fill(QColor(190, 180, 170));
    for (const Event& e : events) {
      if (t < e.ms || t >= e.ms + HoldMs) continue;
      const Switch& s = sw[e.sw];
      // The picture is mirrored: grid column c is read from the frame's column 31 - c.
      for (int32_t y = s.row * Cell; y < s.row * Cell + Cell; ++y)
        for (int32_t x = (31 - s.col) * Cell; x < (31 - s.col) * Cell + Cell; ++x) image.setPixel(x, y, qRgb(40, 35, 30));
    }
    char name[32];
    std::snprintf(name, sizeof name, "%05d.png", k);
    image.save(QString::fromStdString((dir / name).string()), "PNG", 100);
  }
}

bool run(const std::string& binary, const fs::path& dir, int32_t fps, const fs::path& log) {
  std::vector<std::string> args{binary, "--headless", "--source", (dir / "%05d.png").string(), "--fps",
                                std::to_string(fps), "--pattern", std::to_string(Pattern), "--midi-log", log.string()};
  return bench::runQuiet(std::move(args)) == 0;
}

struct Press {
  double ms;
  int32_t channel, note;
};

// Note-ons after the start (the first frame is compared with white and presses everything).
std::vector<Press> presses(const fs::path& log, int32_t fps) {
  std::ifstream in(log);
  std::vector<Press> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    long long frame = 0;
    unsigned status = 0, note = 0, velocity = 0;
    fields >> frame >> std::hex >> status >> note >> velocity;
    if (!fields || frame <= 1 || (status & 0xF0) != 0x90 || velocity == 0) continue;
    out.push_back({static_cast<double>(frame - 1) * 1000.0 / fps, static_cast<int32_t>(status & 0x0F), static_cast<int32_t>(note)});
  }
  return out;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return NAN;
  const size_t i = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fast_camera_bench QUAVOMAT_BINARY WORK_DIR [events]\n");
    return 2;
  }
  const std::string binary = argv[1];
  const fs::path work = argv[2];
  const int32_t count = argc > 3 ? std::atoi(argv[3]) : 60;
  const std::vector<Switch> sw = switches();
  std::mt19937 rng(18);
  std::uniform_real_distribution<double> when(100, 600);
  std::vector<Event> events;
  size_t last = sw.size();
  for (int32_t i = 0; i < count; ++i) {
    size_t s;
    do s = rng() % sw.size();
    while (s == last);
    last = s;
    events.push_back({1000.0 * i + when(rng), s});
  }
  const double seconds = count + 1.0;

  struct Rate {
    int32_t fps;
    std::vector<Press> pressed;
    std::vector<double> delays;
  } rates[] = {{15, {}, {}}, {60, {}, {}}};
  for (Rate& r : rates) {
    const fs::path dir = work / (std::to_string(r.fps) + "fps");
    fs::remove_all(dir);
    film(sw, events, r.fps, seconds, dir);
    const fs::path log = work / (std::to_string(r.fps) + "fps.log");
    if (!run(binary, dir, r.fps, log)) {
      std::fprintf(stderr, "fast_camera_bench: the run at %d fps failed\n", r.fps);
      return 1;
    }
    r.pressed = presses(log, r.fps);
    for (size_t i = 0; i < events.size() && i < r.pressed.size(); ++i) {
      const Switch& s = sw[events[i].sw];
      if (r.pressed[i].channel == s.channel && r.pressed[i].note == s.note) r.delays.push_back(r.pressed[i].ms - events[i].ms);
    }
  }

  std::printf("%d entries, one a second, each held %.0f ms\n", count, HoldMs);
  for (const Rate& r : rates)
    std::printf("%2d fps: %zu presses, %zu of them the entered switch; delay from entry to note-on: median %.1f ms, "
                "95th percentile %.1f ms, max %.1f ms\n",
                r.fps, r.pressed.size(), r.delays.size(), percentile(r.delays, 50), percentile(r.delays, 95),
                percentile(r.delays, 100));
  std::printf("\n entry  at ms    switch   15 fps (ms, ch:note)    60 fps (ms, ch:note)\n");
  bool same = rates[0].pressed.size() == rates[1].pressed.size();
  const size_t rows = std::max({events.size(), rates[0].pressed.size(), rates[1].pressed.size()});
  for (size_t i = 0; i < rows; ++i) {
    const auto cell = [&](const Rate& r) {
      char text[40] = "-";
      if (i < r.pressed.size()) std::snprintf(text, sizeof text, "%8.1f  %2d:%-3d", r.pressed[i].ms, r.pressed[i].channel, r.pressed[i].note);
      return std::string(text);
    };
    if (i < rates[0].pressed.size() && i < rates[1].pressed.size())
      same = same && rates[0].pressed[i].channel == rates[1].pressed[i].channel && rates[0].pressed[i].note == rates[1].pressed[i].note;
    if (i < events.size())
      std::printf("%5zu %9.1f  %2d:%-3d    %-22s  %-22s\n", i + 1, events[i].ms, sw[events[i].sw].channel,
                  sw[events[i].sw].note, cell(rates[0]).c_str(), cell(rates[1]).c_str());
    else
      std::printf("%5s %9s  %6s    %-22s  %-22s\n", "", "", "", cell(rates[0]).c_str(), cell(rates[1]).c_str());
  }
  std::printf("\npresses of both runs: %s\n", same ? "the same switches in the same order" : "DIFFERENT");
  return same ? 0 : 1;
}
