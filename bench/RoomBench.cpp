// The room benchmark: synthetic footage of a room with a performer's hand and arm, with what a
// real camera adds (sensor noise, automatic-exposure steps, mains flicker with a rolling shutter,
// a passing cloud, white-balance drift), and the ground truth of which switch cells the hand
// covers in each frame. Each scene is written as an uncompressed AVI, played through the headless
// program (the real capture pipeline and analysis), and its MIDI log is scored against the truth.
//
//   room_bench QUAVOMAT_BINARY WORK_DIR [SCENE]
//
// SCENE: only the scenes whose name contains it, e.g. "noise 4" or "target".
//
// Prints per scene: hand entries, true presses (a press of the entered switch within one frame of
// the entry), missed entries and false presses per minute (a press with no hand in the cell in
// that frame or the one before). docs/room.md explains the figures.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RunQuiet.h"
#include "analysis/RoomGuards.h"
#include "layout/Patterns.h"
#include "layout/SwitchModel.h"
#include "midi/MidiOut.h"

namespace {

using namespace quavomat;
namespace fs = std::filesystem;

constexpr int32_t Pattern = 4;   // three rows of 16 switches: top, middle and bottom of the picture
constexpr double LeadInS = 3.0;  // still room at the start: no hand, no exposure step
constexpr int32_t CalibrateS = 2;
constexpr int32_t AnalysedFps = 15;  // the capture keeps at most 15 frames a second

struct Scene {
  const char* name;
  int32_t width;   // 160 or 640 (4:3)
  int32_t fps;     // 15 or 30 as the camera delivers
  double seconds;
  double sigma;    // sensor noise per channel, levels
  double stepPercent;  // automatic-exposure steps of up to this much (alternating sizes below it), 0: none
  int32_t mainsHz;     // 0: no flicker
  bool cloud;          // a slow global change of light
  bool whiteBalance;   // white-balance drift and corrections
  std::vector<double> speeds;  // hand speeds, pixels per second on the 160-wide picture
  uint32_t seed;
};

const std::vector<double> MixedSpeeds{60, 120, 240};

// ---------------------------------------------------------------------------------------------
// The picture

struct Bgr {
  double b, g, r;
};

// A room: a wall with a gradient and a bright window at the top left, a bookshelf at the right,
// a sofa at the bottom, a little fixed texture.
std::vector<Bgr> makeRoom(int32_t w, int32_t h, uint32_t seed) {
  std::vector<Bgr> room(static_cast<size_t>(w) * h);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> tex(-6, 6);
  const double s = w / 160.0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const double u = x / s, v = y / s;  // 160 x 120 coordinates
      Bgr c{150 + 0.15 * v, 162 + 0.1 * v, 176 - 0.05 * u};
      if (u > 8 && u < 58 && v > 6 && v < 46) c = {225, 232, 238};               // window
      if (u > 120 && u < 152 && v > 10 && v < 96) {                            // bookshelf
        const int32_t shelf = static_cast<int32_t>(v - 10) / 14;
        const int32_t book = static_cast<int32_t>(u - 120) / 4;
        c = (static_cast<int32_t>(v - 10) % 14 < 2) ? Bgr{120, 128, 140}
                                                    : Bgr{120.0 + 25 * ((book + shelf) % 3), 125.0 + 20 * (book % 2),
                                                          135.0 + 30 * ((book * 7 + shelf) % 4 == 0)};
      }
      if (v > 92) c = {128, 122, 140};                                         // sofa
      const double t = tex(rng);
      room[static_cast<size_t>(y) * w + x] = {c.b + t, c.g + t, c.r + t};
    }
  return room;
}

// A hand and a sleeve in the room's light: darker than anything in the room by 60 levels or more
// in at least one channel.
const Bgr Skin{48, 58, 80};
const Bgr Sleeve{30, 28, 32};

struct Point {
  double x, y;
};

double segmentDistance(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// The hand at one moment, in 160 x 120 coordinates: an arm from a shoulder below the picture to
// the wrist, and a palm with its fingers.
struct Hand {
  Point tip;
  Point shoulder;
  static constexpr double ArmRadius = 6.0;
  static constexpr double PalmRadius = 7.5;
  static constexpr double Edge = 2.5;  // width of the soft edge

  // Cover (0..1) of the point and whether it is the sleeve.
  double alpha(Point p, bool& sleeve) const {
    const Point wrist{tip.x + (shoulder.x - tip.x) * 0.12, tip.y + (shoulder.y - tip.y) * 0.12};
    const double palm = std::hypot((p.x - tip.x) / 1.0, (p.y - tip.y) / 1.25) - PalmRadius;
    const double arm = segmentDistance(p, wrist, shoulder) - ArmRadius;
    sleeve = arm < palm;
    const double d = std::min(palm, arm);
    const double a = std::clamp(0.5 - d / Edge, 0.0, 1.0);
    return a * a * (3 - 2 * a);
  }
};

// ---------------------------------------------------------------------------------------------
// The script: where the hand is, and the camera's exposure, at each moment

struct Move {
  double t0, t1;
  Point from, to;
};

struct Script {
  std::vector<Move> moves;
  std::vector<std::pair<double, double>> exposure;  // (time, gain) corners, ramps between them

  Point tipAt(double t) const {
    Point p{80, 145};
    for (const Move& m : moves) {
      if (t < m.t0) break;
      if (t >= m.t1) {
        p = m.to;
        continue;
      }
      const double f = (t - m.t0) / (m.t1 - m.t0);
      return {m.from.x + (m.to.x - m.from.x) * f, m.from.y + (m.to.y - m.from.y) * f};
    }
    return p;
  }
  double gainAt(double t) const {
    if (exposure.empty() || t <= exposure.front().first) return exposure.empty() ? 1 : exposure.front().second;
    for (size_t i = 1; i < exposure.size(); ++i)
      if (t < exposure[i].first) {
        const auto [ta, ga] = exposure[i - 1];
        const auto [tb, gb] = exposure[i];
        return ga + (gb - ga) * (t - ta) / (tb - ta);
      }
    return exposure.back().second;
  }
};

Point cellCentre(int32_t col, int32_t row) {  // the picture is mirrored: column 31 is at the left
  return {(31 - col) * 5 + 2.5, row * 5 + 2.5};
}

Script makeScript(const Scene& sc, const std::vector<std::pair<int32_t, int32_t>>& targets) {
  // The same gestures and exposure times in every scene, so that scenes differ only in what the
  // camera adds (and in the hand's speed where a scene says so).
  std::mt19937 rng(7919);
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  Script s;
  double t = LeadInS;
  Point at{uniform(20, 140), 145};
  auto moveTo = [&](Point to, double speed) {
    const double d = std::hypot(to.x - at.x, to.y - at.y);
    s.moves.push_back({t, t + d / speed, at, to});
    t += d / speed;
    at = to;
  };
  while (t < sc.seconds - 3) {
    const double speed = sc.speeds[rng() % sc.speeds.size()];
    const auto [col, row] = targets[rng() % targets.size()];
    moveTo(cellCentre(col, row), speed);
    t += uniform(0.2, 0.7);
    if (rng() % 2) {
      const auto [c2, r2] = targets[rng() % targets.size()];
      moveTo(cellCentre(c2, r2), sc.speeds[rng() % sc.speeds.size()]);
      t += uniform(0.2, 0.6);
    }
    moveTo({uniform(20, 140), 145}, speed);
    t += uniform(0.4, 1.2);
  }
  // Exposure: a step down and back up (or up and back down) every few seconds, each over 2 or 3
  // frames, of the scene's size and the smaller ones, so that the largest is not the only one.
  s.exposure.push_back({0, 1});
  if (sc.stepPercent > 0) {
    std::vector<double> sizes{sc.stepPercent};
    if (sc.stepPercent > 10) sizes.push_back(10);
    if (sc.stepPercent > 20) sizes.push_back(20);
    const double frame = 1.0 / sc.fps;
    int32_t k = 0;
    for (double ts = LeadInS + 1 + uniform(0, 1); ts < sc.seconds - 2; ts += uniform(2.5, 4.5), ++k) {
      const double size = sizes[static_cast<size_t>(k) % sizes.size()] / 100;
      const double g = (k / static_cast<int32_t>(sizes.size())) % 2 == 0 ? 1 - size : 1 + size;
      const double ramp1 = frame * static_cast<double>(2 + rng() % 2), ramp2 = frame * static_cast<double>(2 + rng() % 2);
      const double hold = uniform(0.8, 1.6);
      s.exposure.push_back({ts, 1});
      s.exposure.push_back({ts + ramp1, g});
      s.exposure.push_back({ts + ramp1 + hold, g});
      s.exposure.push_back({ts + ramp1 + hold + ramp2, 1});
      ts += ramp1 + hold + ramp2;
    }
  }
  return s;
}

// ---------------------------------------------------------------------------------------------
// Frames, truth and the file

struct NoiseTable {
  std::vector<float> values;
  explicit NoiseTable(uint32_t seed) : values(1 << 16) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0, 1);
    for (float& v : values) v = n(rng);
  }
};

// An uncompressed 24-bit AVI, the frames bottom-up as the format stores them.
class AviWriter {
 public:
  AviWriter(const std::string& path, int32_t w, int32_t h, int32_t fps, int32_t frames)
      : out_(path, std::ios::binary), w_(w), h_(h), frameBytes_(static_cast<uint32_t>(w * 3 * h)) {
    const uint32_t moviSize = 4 + static_cast<uint32_t>(frames) * (8 + frameBytes_);
    const uint32_t hdrlSize = 4 + (8 + 56) + (8 + 4 + (8 + 56) + (8 + 40));
    const uint32_t idxSize = static_cast<uint32_t>(frames) * 16;
    tag("RIFF");
    u32(4 + (8 + hdrlSize) + (8 + moviSize) + (8 + idxSize));
    tag("AVI ");
    tag("LIST"), u32(hdrlSize), tag("hdrl");
    tag("avih"), u32(56);
    u32(1000000 / fps), u32(frameBytes_ * fps), u32(0), u32(0x10), u32(frames), u32(0), u32(1), u32(frameBytes_);
    u32(w), u32(h), u32(0), u32(0), u32(0), u32(0);
    tag("LIST"), u32(4 + (8 + 56) + (8 + 40)), tag("strl");
    tag("strh"), u32(56), tag("vids"), tag("DIB "), u32(0), u32(0), u32(0);
    u32(1), u32(fps), u32(0), u32(frames), u32(frameBytes_), u32(0xFFFFFFFF), u32(0);
    u16(0), u16(0), u16(static_cast<uint16_t>(w)), u16(static_cast<uint16_t>(h));
    tag("strf"), u32(40), u32(40), u32(w), u32(h), u16(1), u16(24), u32(0), u32(frameBytes_);
    u32(0), u32(0), u32(0), u32(0);
    tag("LIST"), u32(moviSize), tag("movi");
  }
  void frame(const std::vector<uint8_t>& bgrTopDown) {
    tag("00db"), u32(frameBytes_);
    for (int32_t y = h_ - 1; y >= 0; --y)
      out_.write(reinterpret_cast<const char*>(bgrTopDown.data()) + static_cast<size_t>(y) * w_ * 3, w_ * 3);
    ++written_;
  }
  bool finish() {
    tag("idx1"), u32(static_cast<uint32_t>(written_) * 16);
    for (int32_t i = 0; i < written_; ++i) tag("00db"), u32(0x10), u32(4 + static_cast<uint32_t>(i) * (8 + frameBytes_)), u32(frameBytes_);
    out_.close();
    return !out_.fail();
  }

 private:
  void tag(const char* t) { out_.write(t, 4); }
  void u32(uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }  // x86: little-endian
  void u16(uint16_t v) { out_.write(reinterpret_cast<const char*>(&v), 2); }
  std::ofstream out_;
  int32_t w_, h_;
  uint32_t frameBytes_;
  int32_t written_ = 0;
};

using Coverage = std::vector<std::array<float, 48>>;  // per camera frame, per switch

struct Layout {
  std::vector<std::pair<int32_t, int32_t>> cells;          // (col, row) of switch i
  std::map<std::pair<int32_t, int32_t>, int32_t> byNote;   // (channel, note) -> switch
};

Layout patternLayout() {
  SwitchModel model;
  MapBitmap map;
  midi::MidiOut out;
  model.SetGridSize(true, map);
  SetPattern(Pattern, 0, model, out);
  Layout l;
  for (int32_t i = 0; i < SwitchCount; ++i) {
    const TSwitch& s = model.Switches[i];
    if (model.CellMap[s.Y][s.X] != i + 1) continue;
    l.cells.push_back({s.X, s.Y});
    l.byNote[{s.Channel, s.Note}] = static_cast<int32_t>(l.cells.size()) - 1;
  }
  return l;
}

// Renders the scene into path and returns each camera frame's cover of each switch cell.
Coverage renderScene(const Scene& sc, const Layout& layout, const std::string& path) {
  const int32_t w = sc.width, h = sc.width * 3 / 4;
  const double scale = w / 160.0;
  const int32_t frames = static_cast<int32_t>(sc.seconds * sc.fps);
  const std::vector<Bgr> room = makeRoom(w, h, sc.seed);
  const Script script = makeScript(sc, layout.cells);
  const NoiseTable noise(sc.seed + 99);
  std::mt19937 rng(sc.seed + 5);
  AviWriter avi(path, w, h, sc.fps, frames);
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 3);
  std::vector<float> alpha(static_cast<size_t>(w) * h);
  std::vector<uint8_t> sleeve(static_cast<size_t>(w) * h);
  std::vector<double> rowLight(static_cast<size_t>(h));
  Coverage cover(static_cast<size_t>(frames));
  // White balance: corrections of 5 % in blue and red, opposite ways, every 6 s over 3 frames.
  auto balance = [&](double t, double& gb, double& gr) {
    gb = gr = 1;
    if (!sc.whiteBalance) return;
    const double drift = 0.04 * std::sin(2 * std::numbers::pi * t / 40);
    double correction = 0;
    for (double tc = 5.5; tc < t; tc += 6) correction += ((static_cast<int32_t>(tc) / 6) % 2 ? -0.05 : 0.05) *
                                                       std::min(1.0, (t - tc) * sc.fps / 3);
    gb = 1 + drift + correction;
    gr = 1 - drift - correction;
  };
  for (int32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / sc.fps;
    const Point tip = script.tipAt(t);
    const Hand hand{tip, {tip.x * 0.5 + 40 + 20, 175}};
    double light = script.gainAt(t);
    if (sc.cloud) {  // down by 35 % over 3 s from 8 s on, back over 3 s from 20 s on
      auto ramp = [](double x) { return x <= 0 ? 0.0 : x >= 1 ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * x); };
      light *= 1 - 0.35 * (ramp((t - 8) / 3) - ramp((t - 20) / 3));
    }
    for (int32_t y = 0; y < h; ++y) {
      double f = 1;
      if (sc.mainsHz > 0) {
        // The lamp's light pulses at twice the mains frequency; a rolling shutter reads the rows
        // over 30 ms, so the pulse crosses the picture as bands. 4 % either way.
        const double tr = t + 0.030 * y / h;
        f += 0.04 * std::sin(2 * std::numbers::pi * 2 * sc.mainsHz * tr);
      }
      rowLight[static_cast<size_t>(y)] = light * f;
    }
    double gb, gr;
    balance(t, gb, gr);
    // The hand's cover, only near it.
    std::fill(alpha.begin(), alpha.end(), 0.0f);
    const double reach = Hand::PalmRadius * 1.3 + Hand::Edge + 2;
    const int32_t x0 = std::max(0, static_cast<int32_t>((std::min(tip.x, hand.shoulder.x) - reach) * scale));
    const int32_t x1 = std::min(w - 1, static_cast<int32_t>((std::max(tip.x, hand.shoulder.x) + reach) * scale));
    const int32_t y0 = std::max(0, static_cast<int32_t>((tip.y - reach) * scale));
    for (int32_t y = y0; y < h; ++y)
      for (int32_t x = x0; x <= x1; ++x) {
        bool isSleeve = false;
        const double a = hand.alpha({(x + 0.5) / scale, (y + 0.5) / scale}, isSleeve);
        alpha[static_cast<size_t>(y) * w + x] = static_cast<float>(a);
        sleeve[static_cast<size_t>(y) * w + x] = isSleeve;
      }
    uint32_t state = static_cast<uint32_t>(rng()) | 1u;
    for (int32_t y = 0; y < h; ++y) {
      const double l = rowLight[static_cast<size_t>(y)];
      for (int32_t x = 0; x < w; ++x) {
        const size_t at = static_cast<size_t>(y) * w + x;
        const double a = alpha[at];
        const Bgr& base = room[at];
        const Bgr& fg = sleeve[at] ? Sleeve : Skin;
        const double c[3] = {(base.b + (fg.b - base.b) * a) * l * gb, (base.g + (fg.g - base.g) * a) * l,
                             (base.r + (fg.r - base.r) * a) * l * gr};
        for (int ch = 0; ch < 3; ++ch) {
          state ^= state << 13, state ^= state >> 17, state ^= state << 5;
          const double v = c[ch] + sc.sigma * noise.values[state & 0xFFFF];
          pixels[at * 3 + ch] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
      }
    }
    avi.frame(pixels);
    // The truth, on the 160 x 120 picture the analysis sees.
    for (size_t s = 0; s < layout.cells.size(); ++s) {
      const auto [col, row] = layout.cells[s];
      double sum = 0;
      for (int32_t py = row * 5; py < row * 5 + 5; ++py)
        for (int32_t px = (31 - col) * 5; px < (31 - col) * 5 + 5; ++px) {
          bool isSleeve = false;
          sum += hand.alpha({px + 0.5, py + 0.5}, isSleeve);
        }
      cover[static_cast<size_t>(i)][s] = static_cast<float>(sum / 25);
    }
  }
  if (!avi.finish()) {
    std::fprintf(stderr, "room_bench: cannot write %s\n", path.c_str());
    std::exit(1);
  }
  return cover;
}

// ---------------------------------------------------------------------------------------------
// Running and scoring

struct Config {
  const char* name;
  int32_t threshold;
  bool sceneGuard;
  int32_t share;  // 0: the default
  bool calibrate;
  int32_t slideSteps = 0;  // 0: no slide catch
};

struct Score {
  int32_t entries = 0;
  int32_t pressed = 0;  // entries pressed within one frame
  int32_t falsePresses = 0;
  double minutes = 0;
  double pressedPercent() const { return entries ? 100.0 * pressed / entries : 0; }
  double falsePerMinute() const { return minutes > 0 ? falsePresses / minutes : 0; }
};

std::string runQuavomat(const std::string& binary, const std::string& avi, const std::string& log, const Config& c) {
  std::vector<std::string> args{binary,         "--headless", "--source",  avi,
                                "--midi-log",   log,          "--pattern", std::to_string(Pattern),
                                "--threshold",  std::to_string(c.threshold)};
  if (c.sceneGuard) args.push_back("--scene-guard");
  if (c.sceneGuard && c.share > 0) args.insert(args.end(), {"--scene-share", std::to_string(c.share)});
  if (c.calibrate) args.insert(args.end(), {"--calibrate", std::to_string(CalibrateS)});
  if (c.slideSteps > 0) args.insert(args.end(), {"--slide-catch", "--slide-steps", std::to_string(c.slideSteps)});
  const int status = bench::runQuiet(std::move(args));
  if (status != 0) return "quavomat exited with status " + std::to_string(status);
  return {};
}

// The camera frame each analysed frame shows: at 30 fps the capture keeps every other one.
int32_t cameraFrameOf(int64_t analysed, int32_t fps, int32_t offset) {
  return static_cast<int32_t>((analysed - 1) * (fps / AnalysedFps)) + offset;
}

Score score(const Scene& sc, const Layout& layout, const Coverage& cover, const std::string& log, int32_t offset,
            bool debug) {
  std::ifstream in(log);
  std::map<int64_t, std::vector<int32_t>> presses;  // analysed frame -> switches
  int64_t frame = 0;
  std::string line;
  int64_t lastFrame = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    unsigned status = 0, data1 = 0, data2 = 0;
    fields >> frame >> std::hex >> status >> data1 >> data2;
    lastFrame = std::max(lastFrame, frame);
    if ((status & 0xF0) != 0x90 || data2 == 0 || frame < 2) continue;  // frame 1 is compared with white
    const auto it = layout.byNote.find({static_cast<int32_t>(status & 15), static_cast<int32_t>(data1)});
    if (it != layout.byNote.end()) presses[frame].push_back(it->second);
  }
  const int64_t analysed = static_cast<int64_t>(sc.seconds * AnalysedFps);
  auto coverAt = [&](int64_t k, size_t s) -> float {
    const int32_t j = cameraFrameOf(k, sc.fps, offset);
    if (k < 1 || j < 0 || j >= static_cast<int32_t>(cover.size())) return 0;
    return cover[static_cast<size_t>(j)][s];
  };
  auto pressedAt = [&](int64_t k, size_t s) {
    const auto it = presses.find(k);
    return it != presses.end() && std::count(it->second.begin(), it->second.end(), static_cast<int32_t>(s)) > 0;
  };
  Score result;
  result.minutes = static_cast<double>(analysed - 1) / AnalysedFps / 60;
  for (size_t s = 0; s < layout.cells.size(); ++s) {
    bool armed = true;
    for (int64_t k = 2; k <= analysed; ++k) {
      const float c = coverAt(k, s);
      if (c <= 0.05f) armed = true;
      if (armed && c >= 0.5f) {
        armed = false;
        ++result.entries;
        if (pressedAt(k - 1, s) || pressedAt(k, s) || pressedAt(k + 1, s)) ++result.pressed;
        else if (debug)
          std::fprintf(stderr, "miss %s: switch %zu row %d frame %lld cover %.2f %.2f %.2f late %d\n", sc.name, s,
                       layout.cells[s].second, static_cast<long long>(k), coverAt(k - 2, s), coverAt(k - 1, s), c,
                       pressedAt(k + 2, s) || pressedAt(k + 3, s));
      }
      if (pressedAt(k, s) && c <= 0.02f && coverAt(k - 1, s) <= 0.02f) {
        ++result.falsePresses;
        if (debug)
          std::fprintf(stderr, "false %s: switch %zu row %d frame %lld\n", sc.name, s, layout.cells[s].second,
                       static_cast<long long>(k));
      }
    }
  }
  return result;
}

std::string cellText(const Score& s) {
  char text[64];
  std::snprintf(text, sizeof text, "%5.1f %% %6.1f", s.pressedPercent(), s.falsePerMinute());
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: room_bench QUAVOMAT_BINARY WORK_DIR [SCENE]\n");
    return 2;
  }
  const std::string binary = argv[1];
  const fs::path work = argv[2];
  const std::string only = argc > 3 ? argv[3] : "";
  fs::create_directories(work);
  const Layout layout = patternLayout();

  const std::vector<Scene> allScenes = {
      {"noise 2", 160, 15, 180, 2, 0, 0, false, false, MixedSpeeds, 1},
      {"noise 4", 160, 15, 180, 4, 0, 0, false, false, MixedSpeeds, 2},
      {"noise 8", 160, 15, 180, 8, 0, 0, false, false, MixedSpeeds, 3},
      {"noise 4, slow hand (30 px/s)", 160, 15, 180, 4, 0, 0, false, false, {30}, 4},
      {"noise 4, fast hand (480 px/s)", 160, 15, 180, 4, 0, 0, false, false, {480}, 5},
      {"exposure 10 %, noise 4", 160, 15, 180, 4, 10, 0, false, false, MixedSpeeds, 6},
      {"exposure 20 %, noise 4 (target)", 160, 15, 300, 4, 20, 0, false, false, MixedSpeeds, 7},
      {"exposure 35 %, noise 4", 160, 15, 180, 4, 35, 0, false, false, MixedSpeeds, 8},
      {"exposure 20 %, noise 4, 30 fps", 160, 30, 180, 4, 20, 0, false, false, MixedSpeeds, 9},
      {"50 Hz flicker, 15 fps, noise 4", 160, 15, 180, 4, 0, 50, false, false, MixedSpeeds, 10},
      {"50 Hz flicker, 30 fps, noise 4", 160, 30, 180, 4, 0, 50, false, false, MixedSpeeds, 11},
      {"60 Hz flicker, 15 fps, noise 4", 160, 15, 180, 4, 0, 60, false, false, MixedSpeeds, 12},
      {"60 Hz flicker, 30 fps, noise 4", 160, 30, 180, 4, 0, 60, false, false, MixedSpeeds, 13},
      {"cloud (35 % over 3 s), noise 4", 160, 15, 60, 4, 0, 0, true, false, MixedSpeeds, 14},
      {"white-balance drift, noise 4", 160, 15, 180, 4, 0, 0, false, true, MixedSpeeds, 15},
      {"640 x 480: exposure 20 %, noise 4", 640, 15, 60, 4, 20, 0, false, false, MixedSpeeds, 16},
      {"640 x 480, 30 fps: exposure 20 %, 50 Hz, noise 8", 640, 30, 40, 8, 20, 50, false, false, MixedSpeeds, 17},
  };
  std::vector<Scene> scenes;
  for (const Scene& sc : allScenes)
    if (std::string(sc.name).find(only) != std::string::npos) scenes.push_back(sc);
  if (scenes.empty()) {
    std::fprintf(stderr, "room_bench: no scene's name contains \"%s\"\n", only.c_str());
    return 2;
  }
  std::vector<Config> configs;
  for (int32_t t : {15, 30, 60}) configs.push_back({"off", t, false, 0, false});
  for (int32_t t : {15, 30}) {
    configs.push_back({"scene guard", t, true, 0, false});
    configs.push_back({"calibration", t, false, 0, true});
    configs.push_back({"both", t, true, 0, true});
  }
  const std::vector<int32_t> shares{10, 15, 20, 25, 30, 40, 50};
  for (int32_t t : {15, 30})
    for (int32_t share : shares) configs.push_back({"share", t, true, share, true});
  // The slide catch, alone and with both guards, then with both guards by its steps back.
  const size_t slideBase = configs.size();
  for (int32_t t : {15, 30}) {
    configs.push_back({"slide", t, false, 0, false, DefaultSlideSteps});
    configs.push_back({"all three", t, true, 0, true, DefaultSlideSteps});
  }
  const std::vector<int32_t> slideSteps{2, 3, 4, 6, 8};
  const size_t stepsBase = configs.size();
  for (int32_t t : {15, 30})
    for (int32_t steps : slideSteps) configs.push_back({"steps", t, true, 0, true, steps});

  // Which camera frame the first analysed frame is, found on a probe whose picture darkens from
  // camera frame 21 on: the first analysed frame to show it gives the offset.
  std::map<int32_t, int32_t> offsets;
  for (const int32_t fps : {15, 30}) {
    const std::string probe = (work / "probe.avi").string();
    const std::string log = (work / "probe.log").string();
    {
      AviWriter avi(probe, 160, 120, fps, 40);
      std::vector<uint8_t> pixels(160 * 120 * 3);
      for (int32_t i = 0; i < 40; ++i) {
        std::fill(pixels.begin(), pixels.end(), static_cast<uint8_t>(i < 21 ? 200 : 100));
        avi.frame(pixels);
      }
      avi.finish();
    }
    if (const std::string error = runQuavomat(binary, probe, log, {"probe", 30, false, 0, false}); !error.empty()) {
      std::fprintf(stderr, "room_bench: %s on the probe\n", error.c_str());
      return 1;
    }
    std::ifstream in(log);
    int64_t frame = 0, first = 0;
    std::string rest;
    while (in >> frame && std::getline(in, rest))
      if (frame >= 2 && rest.find(" 9") == 0) {
        first = frame;
        break;
      }
    const int32_t step = fps / AnalysedFps;
    // The first analysed frame k to show camera frame 21 has (k - 1) * step + offset >= 21.
    int32_t offset = 0;
    while (offset < step && cameraFrameOf(first, fps, offset) < 21) ++offset;
    if (first == 0 || cameraFrameOf(first - 1, fps, offset) >= 21) {
      std::fprintf(stderr, "room_bench: the probe at %d fps gave no clear first frame (%lld)\n", fps,
                   static_cast<long long>(first));
      return 1;
    }
    offsets[fps] = offset;
    std::fprintf(stderr, "room_bench: at %d fps analysed frame k shows camera frame (k - 1) * %d + %d\n", fps, step,
                 offset);
    fs::remove(probe);
    fs::remove(log);
  }

  std::vector<std::vector<Score>> results(scenes.size(), std::vector<Score>(configs.size()));
  std::mutex printing;
  std::vector<std::thread> workers;
  std::atomic<size_t> next{0};
  const size_t sceneCount = scenes.size();
  for (int worker = 0; worker < 3; ++worker)
    workers.emplace_back([&, worker] {
      for (size_t i = next++; i < sceneCount; i = next++) {
        const Scene& sc = scenes[i];
        const std::string avi = (work / ("scene" + std::to_string(i) + ".avi")).string();
        const Coverage cover = renderScene(sc, layout, avi);
        for (size_t c = 0; c < configs.size(); ++c) {
          const std::string log = (work / ("scene" + std::to_string(i) + "-" + std::to_string(c) + ".log")).string();
          const std::string error = runQuavomat(binary, avi, log, configs[c]);
          if (!error.empty()) {
            std::lock_guard lock(printing);
            std::fprintf(stderr, "room_bench: %s on %s\n", error.c_str(), sc.name);
            std::exit(1);
          }
          results[i][c] = score(sc, layout, cover, log, offsets[sc.fps], std::getenv("ROOM_DEBUG") &&
                                               c == static_cast<size_t>(std::max(1, std::atoi(std::getenv("ROOM_DEBUG")))));
          if (!std::getenv("ROOM_DEBUG")) fs::remove(log);
        }
        if (!std::getenv("ROOM_DEBUG")) fs::remove(avi);
        std::lock_guard lock(printing);
        std::fprintf(stderr, "room_bench: %s done\n", sc.name);
        (void)worker;
      }
    });
  for (std::thread& t : workers) t.join();

  std::printf("# room benchmark: pattern %d (48 switches), small switches; each cell: entries pressed within one\n"
              "# frame, false presses per minute\n\n", Pattern);
  std::printf("## Default analysis\n\n| scene | entries | threshold 15 | threshold 30 | threshold 60 |\n|---|---:|---:|---:|---:|\n");
  for (size_t i = 0; i < sceneCount; ++i)
    std::printf("| %s | %d | %s | %s | %s |\n", scenes[i].name, results[i][0].entries, cellText(results[i][0]).c_str(),
                cellText(results[i][1]).c_str(), cellText(results[i][2]).c_str());
  for (int32_t t : {15, 30}) {
    std::printf("\n## Guards at threshold %d\n\n| scene | off | scene guard | calibration | both |\n|---|---:|---:|---:|---:|\n", t);
    const size_t base = t == 15 ? 3 : 6;
    const size_t offIndex = t == 15 ? 0 : 1;
    for (size_t i = 0; i < sceneCount; ++i)
      std::printf("| %s | %s | %s | %s | %s |\n", scenes[i].name, cellText(results[i][offIndex]).c_str(),
                  cellText(results[i][base]).c_str(), cellText(results[i][base + 1]).c_str(),
                  cellText(results[i][base + 2]).c_str());
  }
  for (int32_t t : {15, 30}) {
    std::printf("\n## Both guards at threshold %d, by the scene guard's share\n\n| scene |", t);
    for (int32_t share : shares) std::printf(" %d %% |", share);
    std::printf("\n|---|");
    for (size_t k = 0; k < shares.size(); ++k) std::printf("---:|");
    std::printf("\n");
    const size_t base = 9 + (t == 15 ? 0 : shares.size());
    for (size_t i = 0; i < sceneCount; ++i) {
      std::printf("| %s |", scenes[i].name);
      for (size_t k = 0; k < shares.size(); ++k) std::printf(" %s |", cellText(results[i][base + k]).c_str());
      std::printf("\n");
    }
  }
  for (int32_t t : {15, 30}) {
    std::printf("\n## The slide catch at threshold %d (%d steps)\n\n| scene | off | slide catch | both guards | both guards and "
                "the slide catch |\n|---|---:|---:|---:|---:|\n", t, DefaultSlideSteps);
    const size_t offIndex = t == 15 ? 0 : 1;
    const size_t both = t == 15 ? 5 : 8;
    const size_t base = slideBase + (t == 15 ? 0 : 2);
    for (size_t i = 0; i < sceneCount; ++i)
      std::printf("| %s | %s | %s | %s | %s |\n", scenes[i].name, cellText(results[i][offIndex]).c_str(),
                  cellText(results[i][base]).c_str(), cellText(results[i][both]).c_str(),
                  cellText(results[i][base + 1]).c_str());
  }
  for (int32_t t : {15, 30}) {
    std::printf("\n## Both guards and the slide catch at threshold %d, by its steps back\n\n| scene |", t);
    for (int32_t steps : slideSteps) std::printf(" %d |", steps);
    std::printf("\n|---|");
    for (size_t k = 0; k < slideSteps.size(); ++k) std::printf("---:|");
    std::printf("\n");
    const size_t base = stepsBase + (t == 15 ? 0 : slideSteps.size());
    for (size_t i = 0; i < sceneCount; ++i) {
      std::printf("| %s |", scenes[i].name);
      for (size_t k = 0; k < slideSteps.size(); ++k) std::printf(" %s |", cellText(results[i][base + k]).c_str());
      std::printf("\n");
    }
  }
  return 0;
}
