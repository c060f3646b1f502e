// The room benchmark: synthetic footage of a room with a performer's hand and arm, with what a
// real camera adds (sensor noise, automatic-exposure steps, mains flicker with a rolling shutter,
// a passing cloud, white-balance drift), and the ground truth of which switch cells the hand
// covers in each frame. Each scene is written as an uncompressed AVI, played through the headless
// program (the real capture pipeline and analysis), and its MIDI log is scored against the truth.
//
// A second suite, the performer's room, puts a whole performer (torso, head, both arms) in front
// of the 16-switch grid, with what the first suite leaves out: a light-skinned hand, a body that
// sways, hands that slide in at a slant or slowly, strong flicker, someone walking behind, a dark
// room, MJPEG and H.264. It scores hits within one and three frames and false, body, passer-by
// and repeated presses apart, for the defaults, each room measure alone and --room.
//
//   room_bench [-j JOBS] QUAVOMAT_BINARY WORK_DIR [SCENE]
//
// JOBS: scenes worked on at once (3 unless given); ROOM_MEASURE: only the performer's columns whose
// name contains it.
// SCENE: only the scenes whose name contains it, e.g. "noise 4", "target" or "performer" (the
// whole second suite).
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

Layout patternLayout(int32_t pattern) {
  SwitchModel model;
  MapBitmap map;
  midi::MidiOut out;
  model.SetGridSize(true, map);
  SetPattern(pattern, 0, model, out);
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
// The performer's room: a whole performer in front of the camera (torso, head, both arms) who
// strikes the switches of the 16-switch grid with a light-skinned hand, in a room that a real
// camera sees through its faults. Parameters per scene; docs/room.md lists them.

constexpr int32_t GridPattern = 1;  // the 16-switch grid: 4 x 4 switches of one cell

struct PerformerScene {
  const char* name;
  int32_t width = 160;
  int32_t fps = 15;
  double seconds = 120;
  double sigma = 4;
  double light = 1;     // the room's brightness as the camera delivers it
  bool sway = false;    // the torso and arms sway +-10 px
  bool slant = false;   // the hand comes into its switch at a slant, 0.1..0.2 of the cell a frame
  std::vector<double> speeds = MixedSpeeds;
  double flicker = 0;   // depth either way of 100 Hz light (50 Hz mains), rolling shutter over 30 ms
  bool passer = false;  // a dark-clothed person crosses the back of the room every 14 s
  const char* codec = "";  // "": uncompressed; "jpeg": MJPEG at quality 50; "h264": H.264 at a low bit rate
  double stepPercent = 0;  // automatic-exposure steps, as in the first suite
  // Cells the player marks as not playing (--mute-cells), rows of the 32 x 24 grid: entries into
  // their switches are not counted. {0, -1}: none.
  std::pair<int32_t, int32_t> mutedRows{0, -1};
  uint32_t seed = 1;
  bool mutes(int32_t row) const { return row >= mutedRows.first && row <= mutedRows.second; }
};

// Colours in the room's full light. The hand and arms are light skin: 85 to 115 levels darker
// than the wall in their darkest channel (blue); the shirt is a mid blue-grey; the passer-by wears
// dark clothes.
const Bgr LightSkin{62, 88, 125};
const Bgr Shirt{120, 100, 85};
const Bgr DarkClothes{45, 42, 48};

double softEdge(double d, double edge) {
  const double a = std::clamp(0.5 - d / edge, 0.0, 1.0);
  return a * a * (3 - 2 * a);
}

struct Gesture {
  double start, end;  // from leaving the rest to being back at it
  bool right;         // the right arm strikes (seen at the right of the picture)
};

struct PerformerScript {
  std::vector<Move> moves;
  std::vector<Gesture> gestures;
  std::vector<std::pair<double, double>> exposure;

  Point tipAt(double t, Point rest) const {
    Point p = rest;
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
  const Gesture* gestureAt(double t) const {
    for (const Gesture& g : gestures)
      if (t >= g.start && t < g.end) return &g;
    return nullptr;
  }
  double gainAt(double t) const {
    Script s;
    s.exposure = exposure;
    return s.gainAt(t);
  }
};

constexpr double BodyX = 80;  // the performer stands at the middle of the picture
constexpr double ShoulderY = 90;
constexpr double ShoulderHalf = 12;
constexpr double TorsoRadius = 13;
constexpr double ArmRadius = 4.5;
// The arms hang in front of the torso, clear of the switches while the body is still.
Point restTip(bool right) { return {BodyX + (right ? 8 : -8), 138}; }

double swayAt(const PerformerScene& sc, double t) {
  return sc.sway ? 10 * std::sin(2 * std::numbers::pi * t / 2.4) : 0;
}

PerformerScript makePerformerScript(const PerformerScene& sc, const std::vector<std::pair<int32_t, int32_t>>& targets) {
  std::mt19937 rng(104729);
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  PerformerScript s;
  double t = LeadInS;
  while (t < sc.seconds - 4) {
    const double speed = sc.speeds[rng() % sc.speeds.size()];
    const auto [col, row] = targets[rng() % targets.size()];
    const Point target = cellCentre(col, row);
    const bool right = target.x > BodyX;
    Point at = restTip(right);
    const double start = t;
    auto moveTo = [&](Point to, double v) {
      const double d = std::hypot(to.x - at.x, to.y - at.y);
      s.moves.push_back({t, t + d / v, at, to});
      t += d / v;
      at = to;
    };
    auto strike = [&](Point to, double v) {
      if (sc.slant) {
        // The last 12 px at 45 degrees from below and the side, slowly enough that the cell's
        // cover grows by 0.1 to 0.2 a frame.
        const double side = to.x > at.x ? -1 : 1;
        moveTo({to.x + side * 8.5, to.y + 8.5}, v);
        moveTo(to, uniform(11, 19));
      } else {
        moveTo(to, v);
      }
    };
    strike(target, speed);
    t += uniform(0.2, 0.7);
    if (rng() % 2) {
      const auto [c2, r2] = targets[rng() % targets.size()];
      strike(cellCentre(c2, r2), sc.speeds[rng() % sc.speeds.size()]);
      t += uniform(0.2, 0.6);
    }
    moveTo(restTip(right), speed);
    s.gestures.push_back({start, t, right});
    t += uniform(0.4, 1.2);
  }
  s.exposure.push_back({0, 1});
  if (sc.stepPercent > 0) {
    const double frame = 1.0 / sc.fps;
    int32_t k = 0;
    for (double ts = LeadInS + 1 + uniform(0, 1); ts < sc.seconds - 2; ts += uniform(2.5, 4.5), ++k) {
      const double size = (k % 2 ? std::min(10.0, sc.stepPercent) : sc.stepPercent) / 100;
      const double g = (k / 2) % 2 == 0 ? 1 - size : 1 + size;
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

// Who covers a switch cell in a camera frame: the striking hand and arm during a gesture; the
// body (torso, head, the arm at rest); the passer-by.
struct CellCover {
  float hand, body, passer;
};
using PerformerCoverage = std::vector<std::vector<CellCover>>;  // per camera frame, per switch

// One moment's shapes, in 160 x 120 coordinates.
struct Pose {
  double cx;  // the body's middle, swayed
  Point tip;
  bool gesture;
  bool right;
  bool passerIn;
  double passerX;

  Point shoulder(bool rightArm) const { return {cx + (rightArm ? ShoulderHalf : -ShoulderHalf), ShoulderY}; }
  Point restingTip(bool rightArm) const { return {restTip(rightArm).x + (cx - BodyX), restTip(rightArm).y}; }
  // Cover of the striking hand and arm, of the body, of the passer-by at p.
  void alphas(Point p, double& hand, double& body, double& passer) const {
    constexpr double Edge = 2.5;
    const Point strikeTip = gesture ? tip : restingTip(right);
    const Point sh = shoulder(right);
    const Point wrist{strikeTip.x + (sh.x - strikeTip.x) * 0.12, strikeTip.y + (sh.y - strikeTip.y) * 0.12};
    const double palm = std::hypot(p.x - strikeTip.x, (p.y - strikeTip.y) / 1.25) - Hand::PalmRadius;
    const double arm = segmentDistance(p, wrist, sh) - ArmRadius;
    const double striking = softEdge(std::min(palm, arm), Edge);
    const Point otherSh = shoulder(!right), otherTip = restingTip(!right);
    const double other = softEdge(segmentDistance(p, otherSh, otherTip) - ArmRadius, Edge);
    const double torso = softEdge(segmentDistance(p, {cx, ShoulderY + 12}, {cx, 240}) - TorsoRadius, Edge);
    const double head = softEdge(std::hypot(p.x - cx, (p.y - 74) / 1.2) - 9.0, Edge);
    hand = gesture ? striking : 0;
    body = std::max({gesture ? 0 : striking, other, torso, head});
    passer = 0;
    if (passerIn) {
      const double figure = segmentDistance(p, {passerX, 58}, {passerX, 118}) - 9.0;
      const double passerHead = std::hypot(p.x - passerX, p.y - 45) - 6.5;
      passer = softEdge(std::min(figure, passerHead), Edge);
    }
  }
  // The colour of the front-most shapes over the room's colour c.
  Bgr colour(Point p, Bgr c) const {
    double hand, body, passer;
    alphas(p, hand, body, passer);
    auto over = [](Bgr& to, const Bgr& from, double a) {
      to = {to.b + (from.b - to.b) * a, to.g + (from.g - to.g) * a, to.r + (from.r - to.r) * a};
    };
    if (passer > 0) over(c, p.y < 52 ? LightSkin : DarkClothes, passer);
    if (body > 0) {
      // The torso wears the shirt; head and arms are skin.
      const double torso = softEdge(segmentDistance(p, {cx, ShoulderY + 12}, {cx, 240}) - TorsoRadius, 2.5);
      over(c, torso >= body - 1e-9 && torso > 0 ? Shirt : LightSkin, body);
    }
    if (hand > 0) over(c, LightSkin, hand);
    return c;
  }
};

Pose poseAt(const PerformerScene& sc, const PerformerScript& script, double t) {
  Pose pose{};
  pose.cx = BodyX + swayAt(sc, t);
  const Gesture* g = script.gestureAt(t);
  pose.gesture = g != nullptr;
  pose.right = g != nullptr ? g->right : false;
  // The hand follows its path relative to the room; its shoulder sways with the body.
  pose.tip = script.tipAt(t, restTip(pose.right));
  if (sc.passer) {
    // From 5 s on, every 14 s, across the room in 4 s, the other way each time.
    const double since = t - 5;
    const int64_t crossing = since >= 0 ? static_cast<int64_t>(since / 14) : -1;
    const double into = since - static_cast<double>(crossing) * 14;
    if (crossing >= 0 && into < 4) {
      pose.passerIn = true;
      const double f = into / 4;
      pose.passerX = crossing % 2 == 0 ? -20 + 200 * f : 180 - 200 * f;
    }
  }
  return pose;
}

// Renders the performer scene into path (through the scene's codec) and returns the cover of
// each switch cell in each camera frame.
PerformerCoverage renderPerformer(const PerformerScene& sc, const Layout& layout, const std::string& path) {
  const int32_t w = sc.width, h = sc.width * 3 / 4;
  const double scale = w / 160.0;
  const int32_t frames = static_cast<int32_t>(sc.seconds * sc.fps);
  const std::vector<Bgr> room = makeRoom(w, h, sc.seed);
  const PerformerScript script = makePerformerScript(sc, layout.cells);
  const NoiseTable noise(sc.seed + 99);
  std::mt19937 rng(sc.seed + 5);
  const std::string raw = *sc.codec ? path + ".raw.avi" : path;
  AviWriter avi(raw, w, h, sc.fps, frames);
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 3);
  std::vector<double> rowLight(static_cast<size_t>(h));
  PerformerCoverage cover(static_cast<size_t>(frames), std::vector<CellCover>(layout.cells.size()));
  for (int32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / sc.fps;
    const Pose pose = poseAt(sc, script, t);
    const double light = script.gainAt(t) * sc.light;
    for (int32_t y = 0; y < h; ++y) {
      double f = 1;
      if (sc.flicker > 0) f += sc.flicker * std::sin(2 * std::numbers::pi * 100 * (t + 0.030 * y / h));
      rowLight[static_cast<size_t>(y)] = light * f;
    }
    uint32_t state = static_cast<uint32_t>(rng()) | 1u;
    for (int32_t y = 0; y < h; ++y) {
      const double l = rowLight[static_cast<size_t>(y)];
      for (int32_t x = 0; x < w; ++x) {
        const size_t at = static_cast<size_t>(y) * w + x;
        const Bgr c = pose.colour({(x + 0.5) / scale, (y + 0.5) / scale}, room[at]);
        const double v3[3] = {c.b * l, c.g * l, c.r * l};
        for (int ch = 0; ch < 3; ++ch) {
          state ^= state << 13, state ^= state >> 17, state ^= state << 5;
          const double v = v3[ch] + sc.sigma * noise.values[state & 0xFFFF];
          pixels[at * 3 + ch] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
      }
    }
    avi.frame(pixels);
    for (size_t s = 0; s < layout.cells.size(); ++s) {
      const auto [col, row] = layout.cells[s];
      double hand = 0, body = 0, passer = 0;
      for (int32_t py = row * 5; py < row * 5 + 5; ++py)
        for (int32_t px = (31 - col) * 5; px < (31 - col) * 5 + 5; ++px) {
          double a, b, p;
          pose.alphas({px + 0.5, py + 0.5}, a, b, p);
          hand += a, body += b, passer += p;
        }
      cover[static_cast<size_t>(i)][s] = {static_cast<float>(hand / 25), static_cast<float>(body / 25),
                                          static_cast<float>(passer / 25)};
    }
  }
  if (!avi.finish()) {
    std::fprintf(stderr, "room_bench: cannot write %s\n", raw.c_str());
    std::exit(1);
  }
  if (*sc.codec) {
    // The camera's compression, by GStreamer's own encoders.
    const std::string encoder = std::strcmp(sc.codec, "jpeg") == 0
                                    ? "jpegenc quality=50 ! avimux"
                                    : "x264enc bitrate=" + std::to_string(w >= 640 ? 400 : 100) +
                                          " speed-preset=veryfast key-int-max=30 ! matroskamux";
    const std::string pipeline = "filesrc location=" + raw + " ! avidemux ! videoconvert ! video/x-raw,format=I420 ! " +
                                 encoder + " ! filesink location=" + path;
    std::vector<std::string> args{"/usr/bin/gst-launch-1.0", "-q"};
    std::istringstream words(pipeline);
    for (std::string word; words >> word;) args.push_back(word);
    if (bench::runQuiet(std::move(args)) != 0) {
      std::fprintf(stderr, "room_bench: gst-launch-1.0 could not encode %s (%s)\n", path.c_str(), sc.codec);
      std::exit(1);
    }
    fs::remove(raw);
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
  std::vector<std::string> more{};  // further options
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
  args.insert(args.end(), c.more.begin(), c.more.end());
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

// ---------------------------------------------------------------------------------------------
// Scoring the performer's scenes

struct RoomScore {
  int32_t entries = 0;
  int32_t hit1 = 0;  // entries pressed within one analysed frame
  int32_t hit3 = 0;  // within three
  int32_t falsePresses = 0;  // nothing dark in the cell, in the frame or the one before
  int32_t bodyPresses = 0;   // only the body there
  int32_t passerPresses = 0;  // only the passer-by there
  int32_t repeats = 0;  // a further press while the hand has not left the cell
  double minutes = 0;
  double perMinute(int32_t n) const { return minutes > 0 ? n / minutes : 0; }
  double percent(int32_t n) const { return entries ? 100.0 * n / entries : 0; }
};

RoomScore scorePerformer(const PerformerScene& sc, const Layout& layout, const PerformerCoverage& cover,
                         const std::string& log, int32_t offset, bool debug) {
  std::ifstream in(log);
  std::map<int64_t, std::vector<int32_t>> presses;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    int64_t frame = 0;
    unsigned status = 0, data1 = 0, data2 = 0;
    fields >> frame >> std::hex >> status >> data1 >> data2;
    if ((status & 0xF0) != 0x90 || data2 == 0 || frame < 2) continue;
    const auto it = layout.byNote.find({static_cast<int32_t>(status & 15), static_cast<int32_t>(data1)});
    if (it != layout.byNote.end()) presses[frame].push_back(it->second);
  }
  const int64_t analysed = static_cast<int64_t>(sc.seconds * AnalysedFps);
  auto coverAt = [&](int64_t k, size_t s) -> CellCover {
    const int32_t j = cameraFrameOf(k, sc.fps, offset);
    if (k < 1 || j < 0 || j >= static_cast<int32_t>(cover.size())) return {};
    return cover[static_cast<size_t>(j)][s];
  };
  auto pressedAt = [&](int64_t k, size_t s) {
    const auto it = presses.find(k);
    return it != presses.end() && std::count(it->second.begin(), it->second.end(), static_cast<int32_t>(s)) > 0;
  };
  auto pressedWithin = [&](int64_t k, size_t s, int32_t n) {
    for (int64_t j = k - n; j <= k + n; ++j)
      if (pressedAt(j, s)) return true;
    return false;
  };
  RoomScore r;
  r.minutes = static_cast<double>(analysed - 1) / AnalysedFps / 60;
  for (size_t s = 0; s < layout.cells.size(); ++s) {
    if (sc.mutes(layout.cells[s].second)) continue;  // a switch that does not play is not struck
    bool armed = true;
    bool visitPressed = false;
    for (int64_t k = 2; k <= analysed; ++k) {
      const CellCover c = coverAt(k, s), before = coverAt(k - 1, s);
      // An entry is into a cell free of the whole performer, and the body there disarms it: the arm
      // at rest, part of the body, becomes the striking hand when its gesture begins, without a change
      // in the picture.
      if (c.hand <= 0.05f && c.body <= 0.05f) armed = true;
      if (c.body > 0.05f && c.hand < 0.5f) armed = false;
      if (armed && c.hand >= 0.5f) {
        armed = false;
        ++r.entries;
        if (pressedWithin(k, s, 1)) ++r.hit1;
        if (pressedWithin(k, s, 3)) ++r.hit3;
        if (debug && !pressedWithin(k, s, 1))
          std::fprintf(stderr, "miss %s: switch %zu frame %lld cover %.2f %.2f %.2f %.2f body %.2f within 3: %d\n",
                       sc.name, s, static_cast<long long>(k), coverAt(k - 2, s).hand, before.hand, c.hand,
                       coverAt(k + 1, s).hand, c.body, pressedWithin(k, s, 3));
      }
      if (pressedAt(k, s)) {
        const char* kind = nullptr;
        if (c.hand > 0.02f || before.hand > 0.02f) {
          if (visitPressed) ++r.repeats, kind = "repeat";
          visitPressed = true;
        } else if (const float body = std::max(c.body, before.body), passer = std::max(c.passer, before.passer);
                   body > 0.02f && body >= passer) {
          // The body's edge beside a passer-by who covers more of the cell is the passer-by's press.
          ++r.bodyPresses, kind = "body";
        } else if (c.passer > 0.02f || before.passer > 0.02f) {
          ++r.passerPresses, kind = "passer-by";
        } else {
          ++r.falsePresses, kind = "false";
        }
        if (debug && kind)
          std::fprintf(stderr, "%s %s: switch %zu frame %lld hand %.2f body %.2f (hand %.2f %.2f before, %.2f %.2f after)\n",
                       kind, sc.name, s, static_cast<long long>(k), c.hand, c.body, coverAt(k - 3, s).hand,
                       coverAt(k - 2, s).hand, coverAt(k + 1, s).hand, coverAt(k + 2, s).hand);
      }
      if (c.hand <= 0.02f) visitPressed = false;
    }
  }
  return r;
}

// How fast the hand's cover of a cell grows in the frames of its entries: the median rise per
// analysed frame over the frames in which a cell goes from free to half covered.
double medianEntryRise(const PerformerScene& sc, const Layout& layout, const PerformerCoverage& cover) {
  std::vector<double> rises;
  const int32_t step = sc.fps / AnalysedFps;
  for (size_t s = 0; s < layout.cells.size(); ++s)
    for (size_t j = static_cast<size_t>(step); j < cover.size() && !sc.mutes(layout.cells[s].second);
         j += static_cast<size_t>(step)) {
      const float a = cover[j - static_cast<size_t>(step)][s].hand, b = cover[j][s].hand;
      if (b > a && a < 0.5f && b > 0.05f && a >= 0.05f) rises.push_back(b - a);
    }
  if (rises.empty()) return 0;
  std::nth_element(rises.begin(), rises.begin() + static_cast<std::ptrdiff_t>(rises.size() / 2), rises.end());
  return rises[rises.size() / 2];
}

std::string roomCell(const RoomScore& s) {
  char text[128];
  std::snprintf(text, sizeof text, "%5.1f | %5.1f | %5.1f | %5.1f | %5.1f | %5.1f", s.percent(s.hit1),
                s.percent(s.hit3), s.perMinute(s.falsePresses), s.perMinute(s.bodyPresses),
                s.perMinute(s.passerPresses), s.perMinute(s.repeats));
  return text;
}

std::vector<PerformerScene> performerScenes() {
  const std::vector<double> slow{20, 30, 40};
  const std::vector<double> all{30, 60, 120, 240};
  return {
      {.name = "performer: plain strikes", .seed = 21},
      {.name = "performer: swaying", .sway = true, .seed = 22},
      {.name = "performer: slanted arms", .slant = true, .seed = 23},
      {.name = "performer: slow hands (20-40 px/s)", .speeds = slow, .seed = 24},
      {.name = "performer: 10 % flicker, 15 fps", .flicker = 0.10, .seed = 25},
      {.name = "performer: 10 % flicker, 30 fps", .fps = 30, .flicker = 0.10, .seed = 26},
      {.name = "performer: passer-by behind", .passer = true, .seed = 27},
      // The walkway as the player marks it: the band the passers-by's heads cross at the back of
      // the room (y 35-55, the second row of switches), which the performer gives up.
      {.name = "performer: passer-by, walkway muted", .passer = true, .mutedRows = {7, 10}, .seed = 27},
      {.name = "performer: dark room, noise 10", .sigma = 10, .light = 0.55, .seed = 28},
      {.name = "performer: 640 x 480, MJPEG 50", .width = 640, .seconds = 60, .codec = "jpeg", .seed = 29},
      {.name = "performer: 640 x 480, 30 fps, H.264 400 kbit/s", .width = 640, .fps = 30, .seconds = 60,
       .codec = "h264", .seed = 30},
      {.name = "performer: everything, 160 x 120", .sway = true, .slant = true, .speeds = all, .flicker = 0.10,
       .passer = true, .stepPercent = 20, .seed = 31},
      {.name = "performer: everything, 640 x 480, 30 fps, MJPEG 50", .width = 640, .fps = 30, .seconds = 60,
       .sway = true, .slant = true, .speeds = all, .flicker = 0.10, .passer = true, .codec = "jpeg",
       .stepPercent = 20, .seed = 32},
  };
}

// The options each column of the performer's tables runs with, at each threshold.
struct Measure {
  const char* name;
  std::vector<std::string> args;
};

const std::vector<Measure>& measures() {
  static const std::vector<Measure> list{
      {"defaults", {}},
      {"scene guard, calibrate 3, slide catch", {"--scene-guard", "--calibrate", "3", "--slide-catch"}},
      {"light match", {"--light-match"}},
      {"motion model", {"--motion-model"}},
      {"re-arm", {"--rearm"}},
      {"slide catch 3", {"--slide-catch", "--slide-steps", "3"}},
      {"size rule", {"--size-rule"}},
      {"presence", {"--presence"}},
      {"presence, size rule", {"--presence", "--size-rule"}},
      {"room", {"--room"}},
      {"the frame-to-frame set", {"--light-match", "--motion-model", "--rearm", "--slide-catch", "--slide-steps", "3"}},
  };
  return list;
}

constexpr std::array<int32_t, 3> RoomThresholds{15, 30, 45};

void runPerformerSuite(const std::string& binary, const fs::path& work, const Layout& grid,
                       const std::vector<PerformerScene>& scenes, std::map<int32_t, int32_t>& offsets, int32_t jobs) {
  // ROOM_MEASURE: only the columns whose name contains it.
  std::vector<Measure> list;
  const char* onlyMeasure = std::getenv("ROOM_MEASURE");
  for (const Measure& m : measures())
    if (onlyMeasure == nullptr || std::string(m.name).find(onlyMeasure) != std::string::npos) list.push_back(m);
  const size_t runs = list.size() * RoomThresholds.size();
  std::vector<std::vector<RoomScore>> results(scenes.size(), std::vector<RoomScore>(runs));
  std::vector<double> rises(scenes.size());
  std::mutex printing;
  std::atomic<size_t> next{0};
  const char* debug = std::getenv("ROOM_DEBUG");
  std::vector<std::thread> workers;
  for (int32_t worker = 0; worker < jobs; ++worker)
    workers.emplace_back([&] {
      for (size_t i = next++; i < scenes.size(); i = next++) {
        const PerformerScene& sc = scenes[i];
        const std::string file =
            (work / ("performer" + std::to_string(i) + (std::strcmp(sc.codec, "h264") == 0 ? ".mkv" : ".avi"))).string();
        const PerformerCoverage cover = renderPerformer(sc, grid, file);
        rises[i] = medianEntryRise(sc, grid, cover);
        for (size_t run = 0; run < runs; ++run) {
          const Measure& m = list[run % list.size()];
          const int32_t threshold = RoomThresholds[run / list.size()];
          const std::string log = (work / ("performer" + std::to_string(i) + "-" + std::to_string(run) + ".log")).string();
          std::vector<std::string> args{binary,        "--headless", "--source",  file,
                                        "--midi-log",  log,          "--pattern", std::to_string(GridPattern),
                                        "--threshold", std::to_string(threshold)};
          args.insert(args.end(), m.args.begin(), m.args.end());
          if (sc.mutedRows.second >= sc.mutedRows.first)
            args.insert(args.end(), {"--mute-cells", "0-31:" + std::to_string(sc.mutedRows.first) + "-" +
                                                         std::to_string(sc.mutedRows.second)});
          if (const int status = bench::runQuiet(std::move(args)); status != 0) {
            std::lock_guard lock(printing);
            std::fprintf(stderr, "room_bench: quavomat exited with status %d on %s with %s\n", status, sc.name, m.name);
            std::exit(1);
          }
          // ROOM_DEBUG=N lists the misses and unwanted presses of the N-th run (0: defaults at 15).
          results[i][run] = scorePerformer(sc, grid, cover, log, offsets[sc.fps],
                                           debug && run == static_cast<size_t>(std::atoi(debug)));
          if (!debug) fs::remove(log);
        }
        if (!debug) fs::remove(file);
        std::lock_guard lock(printing);
        std::fprintf(stderr, "room_bench: %s done\n", sc.name);
      }
    });
  for (std::thread& t : workers) t.join();

  std::printf("\n# The performer's room: pattern %d (the 16-switch grid), small switches\n\n", GridPattern);
  std::printf("| scene | entries | median rise of cover a frame |\n|---|---:|---:|\n");
  for (size_t i = 0; i < scenes.size(); ++i)
    std::printf("| %s | %d | %.2f |\n", scenes[i].name, results[i][0].entries, rises[i]);
  for (size_t m = 0; m < list.size(); ++m)
    for (size_t ti = 0; ti < RoomThresholds.size(); ++ti) {
      std::printf("\n## %s, threshold %d\n\n| scene | hit 1 %% | hit 3 %% | false /min | body /min | passer-by /min | "
                  "repeats /min |\n|---|---:|---:|---:|---:|---:|---:|\n", list[m].name, RoomThresholds[ti]);
      for (size_t i = 0; i < scenes.size(); ++i)
        std::printf("| %s | %s |\n", scenes[i].name, roomCell(results[i][ti * list.size() + m]).c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
  // -j N: scenes rendered and played at once (3 unless given).
  int32_t jobs = 3;
  if (argc > 2 && std::strcmp(argv[1], "-j") == 0) {
    jobs = std::atoi(argv[2]);
    if (jobs < 1 || jobs > 64) {
      std::fprintf(stderr, "room_bench: -j '%s' is not a number of jobs from 1 to 64\n", argv[2]);
      return 2;
    }
    argc -= 2;
    argv += 2;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: room_bench [-j JOBS] QUAVOMAT_BINARY WORK_DIR [SCENE]\n");
    return 2;
  }
  const std::string binary = argv[1];
  const fs::path work = argv[2];
  const std::string only = argc > 3 ? argv[3] : "";
  fs::create_directories(work);
  const Layout layout = patternLayout(Pattern);
  const Layout grid = patternLayout(GridPattern);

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
  const std::vector<PerformerScene> allPerformer = performerScenes();
  std::vector<PerformerScene> performer;
  for (const PerformerScene& sc : allPerformer)
    if (std::string(sc.name).find(only) != std::string::npos) performer.push_back(sc);
  if (scenes.empty() && performer.empty()) {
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
  // The room set, at the performer's suite's thresholds.
  const size_t roomBase = configs.size();
  for (const int32_t t : RoomThresholds) configs.push_back({"room", t, false, 0, false, 0, {"--room"}});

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

  if (!scenes.empty()) {
  std::vector<std::vector<Score>> results(scenes.size(), std::vector<Score>(configs.size()));
  std::mutex printing;
  std::vector<std::thread> workers;
  std::atomic<size_t> next{0};
  const size_t sceneCount = scenes.size();
  for (int32_t worker = 0; worker < jobs; ++worker)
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
  std::printf("\n## --room\n\n| scene | threshold 15 | threshold 30 | threshold 45 |\n|---|---:|---:|---:|\n");
  for (size_t i = 0; i < sceneCount; ++i)
    std::printf("| %s | %s | %s | %s |\n", scenes[i].name, cellText(results[i][roomBase]).c_str(),
                cellText(results[i][roomBase + 1]).c_str(), cellText(results[i][roomBase + 2]).c_str());
  }
  if (!performer.empty()) runPerformerSuite(binary, work, grid, performer, offsets, jobs);
  return 0;
}
