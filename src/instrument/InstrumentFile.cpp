/*
 * Converts an instrument between its struct and its JSON text, and moves that text to and from
 * disk. Reading goes from readInstrument's file checks to parseInstrument, which has Qt parse the
 * text, scans the raw text for repeated keys and hands the object to fromObject. The field readers
 * throw a Refusal at the first fault and parseInstrument turns it into an InstrumentError, so the
 * caller gets a whole instrument or one reason. Writing puts the formatted text into a RecordFile
 * for the target and commits it. Reader and writer spell out the field names separately, so a new
 * field has to go into both.
 */
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <array>
#include <functional>
#include <set>
#include <sstream>
#include <vector>

#include "core/RecordFile.h"
#include "instrument/Instrument.h"
#include "layout/CellAreas.h"
#include "layout/Chords.h"
#include "layout/Patterns.h"

namespace quavomat::instrument {

namespace {

// Thrown inside the reader only, so that each check is one line; never leaves this file.
struct Refusal {
  std::string field;
  // Worded to follow the field's name: refused makes "field 'chord' is missing" out of the two.
  std::string problem;
};

QString key(const char* name) { return QString::fromLatin1(name); }

// The value is copied into the caller's slot and the result refers to that slot, so the next call
// with the same slot changes what an earlier result shows. A result kept by name, such as version
// or programs in fromObject, has to be used up before the next call.
const QJsonValue& need(const QJsonObject& object, const QString& name, const std::string& field, QJsonValue& slot) {
  if (!object.contains(name)) throw Refusal{field, "is missing"};
  slot = object.value(name);
  return slot;
}

// The bounds must lie within int32_t, because the result is cast to it. JSON has a single number
// type, so 7.0 passes as 7 while 7.5 fails the floor test.
int32_t integer(const QJsonValue& v, const std::string& field, int64_t low, int64_t high) {
  const std::string range = "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
  if (!v.isDouble()) throw Refusal{field, "is not " + range};
  const double d = v.toDouble();
  if (std::floor(d) != d) throw Refusal{field, "is not " + range};
  // Tested on the double, before the cast: converting a double that does not fit int32_t is
  // undefined.
  if (d < double(low) || d > double(high)) {
    std::ostringstream text;
    // The stream's default of six digits would show 1234567 as 1.23457e+06.
    text.precision(15);
    text << d << " is outside " << low << ".." << high;
    throw Refusal{field, text.str()};
  }
  return static_cast<int32_t>(d);
}

bool boolean(const QJsonValue& v, const std::string& field) {
  if (!v.isBool()) throw Refusal{field, "is not true or false"};
  return v.toBool();
}

// An empty string is refused too, so an optional text such as "input" is left out of the file
// rather than given as "".
std::string text(const QJsonValue& v, const std::string& field) {
  if (!v.isString()) throw Refusal{field, "is not a string"};
  const std::string s = v.toString().toStdString();
  if (s.empty()) throw Refusal{field, "is empty"};
  return s;
}

// Refuses a misspelt optional field, which would otherwise be passed over and leave its default in
// force. The prefix is empty for the document itself and "switches[3]." for a switch, so the
// message gives the full path.
void onlyKnown(const QJsonObject& object, std::initializer_list<const char*> known, const std::string& prefix) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string name = it.key().toStdString();
    bool found = false;
    for (const char* k : known) found = found || name == k;
    if (!found) throw Refusal{prefix + name, "is not a field of this format"};
  }
}

// A list of areas "COLUMNS:ROWS" on the grid the file chooses.
CellMask mutedCells(const QJsonValue& v, int32_t gridW, int32_t gridH) {
  if (!v.isArray()) throw Refusal{"mutedCells", "is not a list of areas such as \"0-31:20-23\""};
  CellMask mask{};
  const QJsonArray list = v.toArray();
  for (qsizetype i = 0; i < list.size(); ++i) {
    const std::string at = "mutedCells[" + std::to_string(i) + "]";
    const std::string area = text(list.at(i), at);
    std::string problem;
    const std::optional<CellArea> parsed = parseCellArea(area, problem);
    if (!parsed) throw Refusal{at, problem};
    // An area can be well formed and still not fit: columns up to 31 exist on the 32 by 24 grid
    // but not on the 20 by 15 one. The check comes before markArea, so that nothing outside the
    // grid is marked.
    if (const std::string outside = cellAreaProblem(*parsed, gridW, gridH); !outside.empty()) throw Refusal{at, outside};
    markArea(mask, *parsed);
  }
  return mask;
}

// What a switch sends: a note unless its mode is "cc"; the controller's fields only with it.
SwitchSend switchSend(const QJsonObject& s, const std::string& at) {
  SwitchSend send;
  // Without a mode the switch keeps SwitchSend's own default, the same as when "note" is given.
  if (s.contains(key("mode"))) {
    const std::string mode = text(s.value(key("mode")), at + ".mode");
    if (mode == "cc")
      send.Mode = SwitchMode::Controller;
    else if (mode != "note")
      throw Refusal{at + ".mode", "\"" + mode + "\" is not \"note\" or \"cc\""};
  }
  // Relies on the mode having been read above. An absent field keeps its default, and one given to
  // a note switch is refused rather than ignored, so the file cannot hold settings without effect.
  const auto field = [&](const char* name, int32_t& value, int32_t high) {
    if (!s.contains(key(name))) return;
    if (!send.controller()) throw Refusal{at + "." + name, "is only for a switch whose mode is \"cc\""};
    value = integer(s.value(key(name)), at + "." + name, 0, high);
  };
  field("controller", send.Controller, 127);
  field("attackMs", send.AttackMs, MaxSmoothingMs);
  field("releaseMs", send.ReleaseMs, MaxSmoothingMs);
  return send;
}

VelocityCurve velocityCurve(const QJsonObject& root) {
  VelocityCurve curve;
  if (root.contains(key("velocityCurve"))) {
    const std::string name = text(root.value(key("velocityCurve")), "velocityCurve");
    const std::optional<VelocityShape> shape = ParseVelocityShape(name);
    if (!shape) throw Refusal{"velocityCurve", "\"" + name + "\" is not \"linear\", \"soft\", \"hard\" or \"range\""};
    curve.Shape = *shape;
  }
  // The shape has to be settled first. A bound given with another shape, or with no velocityCurve
  // at all, is refused.
  for (const char* name : {"velocityMin", "velocityMax"})
    if (root.contains(key(name)) && curve.Shape != VelocityShape::Range)
      throw Refusal{name, "is only for the velocity curve \"range\""};
  if (root.contains(key("velocityMin"))) curve.Min = integer(root.value(key("velocityMin")), "velocityMin", 1, 127);
  if (root.contains(key("velocityMax"))) curve.Max = integer(root.value(key("velocityMax")), "velocityMax", 1, 127);
  // Compared after both reads, so a bound given alone is held against the other's default. Equal
  // bounds pass; a minimum of 100 with a maximum of 80 is refused under velocityMin.
  if (curve.Min > curve.Max)
    throw Refusal{"velocityMin", std::to_string(curve.Min) + " is above velocityMax " + std::to_string(curve.Max)};
  return curve;
}

// Fields the format requires go through need; the others are read only if present and otherwise
// keep the struct's default. smallSwitches has to be read before the switches and mutedCells,
// because gridW and gridH follow from it.
Instrument fromObject(const QJsonObject& root) {
  QJsonValue v;
  // The version decides what the rest means, so it is checked before any other field.
  if (text(need(root, key("format"), "format", v), "format") != FormatName)
    throw Refusal{"format", "is not \"" + std::string(FormatName) + "\""};
  const QJsonValue& version = need(root, key("version"), "version", v);
  // Not read through integer, so that a whole number of whatever size gets the message about an
  // unknown version: 1.5 is "not a whole number", 2 is "unknown".
  if (!version.isDouble() || std::floor(version.toDouble()) != version.toDouble())
    throw Refusal{"version", "is not a whole number"};
  if (version.toDouble() != FormatVersion)
    throw Refusal{"version", "version " + QString::number(version.toDouble()).toStdString() +
                                 " is unknown (this program reads version " + std::to_string(FormatVersion) + ")"};
  // Comes after the version check, so a file of another version is refused for its version and not
  // for a field this one lacks.
  onlyKnown(root,
            {"format", "version", "pattern", "smallSwitches", "chord", "programs", "threshold", "noteLength",
             "velocity", "randomChord", "randomInstruments", "switchTime", "afterimageColour", "switches", "input",
             "output", "sceneGuard", "sceneShare", "slideCatch", "slideSteps", "mutedCells", "lightMatch", "motionModel",
             "rearm", "sizeRule", "presence", "room", "velocityCurve", "velocityMin", "velocityMax", "midiMap"},
            "");

  Instrument in;
  in.pattern = integer(need(root, key("pattern"), "pattern", v), "pattern", 0, PatternCount - 1);
  in.smallSwitches = boolean(need(root, key("smallSwitches"), "smallSwitches", v), "smallSwitches");
  in.chord = integer(need(root, key("chord"), "chord", v), "chord", 0, ChordCount - 1);
  const QJsonValue& programs = need(root, key("programs"), "programs", v);
  if (!programs.isArray() || programs.toArray().size() != 3) throw Refusal{"programs", "is not a list of 3 programs"};
  const QJsonArray programList = programs.toArray();
  for (int i = 0; i < 3; ++i)
    in.programs[i] = integer(programList.at(i), "programs[" + std::to_string(i) + "]", 0, 127);
  in.threshold = integer(need(root, key("threshold"), "threshold", v), "threshold", 0, 255);
  in.noteLength = integer(need(root, key("noteLength"), "noteLength", v), "noteLength", 1, 15);
  in.velocity = boolean(need(root, key("velocity"), "velocity", v), "velocity");
  in.randomChord = boolean(need(root, key("randomChord"), "randomChord", v), "randomChord");
  in.randomInstruments = boolean(need(root, key("randomInstruments"), "randomInstruments", v), "randomInstruments");
  in.switchTime = integer(need(root, key("switchTime"), "switchTime", v), "switchTime", 1, 5);
  const std::string colour = text(need(root, key("afterimageColour"), "afterimageColour", v), "afterimageColour");
  const std::optional<uint32_t> parsedColour = parseColour(colour);
  if (!parsedColour) throw Refusal{"afterimageColour", "\"" + colour + "\" is not a colour written as #RRGGBB"};
  in.afterimageColour = *parsedColour;

  const QJsonValue& switches = need(root, key("switches"), "switches", v);
  // A switch is known by its position in the list, so the count must be exact.
  if (!switches.isArray() || switches.toArray().size() != SwitchCount)
    throw Refusal{"switches", "is not a list of " + std::to_string(SwitchCount) + " switches"};
  const QJsonArray list = switches.toArray();
  for (int32_t i = 0; i < SwitchCount; ++i) {
    const std::string at = "switches[" + std::to_string(i) + "]";
    if (!list.at(i).isObject()) throw Refusal{at, "is not an object"};
    const QJsonObject s = list.at(i).toObject();
    onlyKnown(s, {"note", "channel", "column", "row", "mode", "controller", "attackMs", "releaseMs"}, at + ".");
    SwitchEntry& e = in.switches[i];
    e.send = switchSend(s, at);
    e.note = integer(need(s, key("note"), at + ".note", v), at + ".note", LowestNote, HighestNote);
    e.channel = integer(need(s, key("channel"), at + ".channel", v), at + ".channel", 0, ChannelCount - 1);
    const bool hasColumn = s.contains(key("column")), hasRow = s.contains(key("row"));
    // With neither given the switch has no cell. With one alone the message names the absent one:
    // a column without a row in the third switch is reported as "switches[2].row".
    if (hasColumn != hasRow) throw Refusal{at + (hasColumn ? ".row" : ".column"), "is missing (a cell needs both)"};
    if (hasColumn) {
      // Range against the grid is the table check's, below, so the grid size is in the message.
      e.cell = SwitchCell{integer(s.value(key("column")), at + ".column", INT32_MIN, INT32_MAX),
                          integer(s.value(key("row")), at + ".row", INT32_MIN, INT32_MAX)};
    }
  }
  // Needs the filled table and the grid size. The index and field it returns are joined into the
  // usual path, for example "switches[3].column".
  if (const auto problem = CheckSwitchTable(in.switches, in.gridW(), in.gridH()))
    throw Refusal{"switches[" + std::to_string(problem->index) + "]." + problem->field, problem->message};

  if (root.contains(key("input"))) in.input = text(root.value(key("input")), "input");
  if (root.contains(key("output"))) in.output = text(root.value(key("output")), "output");
  if (root.contains(key("midiMap"))) in.midiMap = text(root.value(key("midiMap")), "midiMap");
  if (root.contains(key("sceneGuard"))) in.sceneGuard = boolean(root.value(key("sceneGuard")), "sceneGuard");
  // Accepted even when sceneGuard is off or absent, as slideSteps is without slideCatch; the
  // velocity bounds are stricter.
  if (root.contains(key("sceneShare"))) in.sceneShare = integer(root.value(key("sceneShare")), "sceneShare", 1, 100);
  if (root.contains(key("slideCatch"))) in.slideCatch = boolean(root.value(key("slideCatch")), "slideCatch");
  if (root.contains(key("slideSteps"))) in.slideSteps = integer(root.value(key("slideSteps")), "slideSteps", 2, 8);
  if (root.contains(key("mutedCells"))) in.mutedCells = mutedCells(root.value(key("mutedCells")), in.gridW(), in.gridH());
  if (root.contains(key("lightMatch"))) in.lightMatch = boolean(root.value(key("lightMatch")), "lightMatch");
  if (root.contains(key("motionModel"))) in.motionModel = boolean(root.value(key("motionModel")), "motionModel");
  if (root.contains(key("rearm"))) in.rearm = boolean(root.value(key("rearm")), "rearm");
  if (root.contains(key("sizeRule"))) in.sizeRule = boolean(root.value(key("sizeRule")), "sizeRule");
  if (root.contains(key("presence"))) in.presence = boolean(root.value(key("presence")), "presence");
  if (root.contains(key("room"))) in.room = boolean(root.value(key("room")), "room");
  in.velocityCurve = velocityCurve(root);
  return in;
}

// An empty field leaves its part out of the message, as for a file that cannot be read. With one
// it reads "instrument 'a.json': field 'chord' is missing".
InstrumentError refused(InstrumentError::Kind kind, const std::string& fileName, const std::string& field,
                        const std::string& problem) {
  std::string message = "instrument '" + fileName + "': ";
  if (!field.empty()) message += "field '" + field + "' ";
  message += problem;
  return InstrumentError{kind, field, message};
}

// The result carries its own quotation marks, so the writer adds none around it. For abc the
// compact array is ["abc"], seven bytes, and the middle five are kept.
std::string quoted(const std::string& s) {
  // QJsonDocument escapes as JSON wants; the brackets come off again.
  const QByteArray array = QJsonDocument(QJsonArray{QString::fromStdString(s)}).toJson(QJsonDocument::Compact);
  return array.mid(1, array.size() - 2).toStdString();
}

std::string boolText(bool b) { return b ? "true" : "false"; }

}  // namespace

// The low byte is printed first: 0xFF8080 gives "#8080FF". Bits above the third byte are masked
// off, so the text is always seven characters and fits the buffer with its closing null.
std::string colourText(uint32_t colour) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
  return buffer;
}

// Both cases of the hex digits are accepted, though colourText writes capitals.
std::optional<uint32_t> parseColour(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  uint32_t rgb = 0;
  for (size_t i = 1; i < 7; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    rgb = rgb * 16 + uint32_t(digit);
  }
  // The text has red first and the stored value has it lowest, so the outer bytes change places:
  // "#8080FF" is read as 0x8080FF and returned as 0xFF8080.
  const uint32_t r = rgb >> 16, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return r | (g << 8) | (b << 16);
}

namespace {

// The first key that an object of the document holds twice, as a field name ("switches[3].note");
// empty when none does. Qt's reader keeps the last silently, so a pasted or merged file would
// play values its player never saw. The text is valid JSON here: it has been read once.
std::string twiceGivenKey(const std::string& text) {
  // One object or array that is open at the current point of the scan; the innermost is at the
  // back of levels.
  struct Level {
    bool object;
    std::string path;
    // Keys met so far in this object; the same key in another object is no repeat.
    std::vector<std::string> keys;
    // The element the scan is in, for an array; commas move it on.
    int32_t index = 0;
    // Tells a key from a string value: set after an object's opening brace and after its commas,
    // cleared once the key is read.
    bool expectKey = false;
  };
  std::vector<Level> levels;
  // Shared by all levels. An inner object leaves its own last key here when it closes, but the
  // outer one reads a new key before childPath uses it again.
  std::string lastKey;
  // The path of the value about to begin, or of the key just read. At the top it is empty; key
  // "switches" gives "switches", its fourth element "switches[3]", and a key in that
  // "switches[3].note".
  const auto childPath = [&]() {
    if (levels.empty()) return std::string();
    const Level& l = levels.back();
    if (l.object) return l.path.empty() ? lastKey : l.path + "." + lastKey;
    return l.path + "[" + std::to_string(l.index) + "]";
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // Strings are passed over whole, so a brace or comma inside one does not disturb the levels.
      // The loop stops on the closing quote, and the outer loop steps past it.
      const size_t start = ++i;
      for (; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      std::string raw = text.substr(start, i - start);
      if (!levels.empty() && levels.back().object && levels.back().expectKey) {
        if (raw.find('\\') != std::string::npos) {
          const QJsonDocument key = QJsonDocument::fromJson(QByteArray::fromStdString("[\"" + raw + "\"]"));
          raw = key.array().at(0).toString().toStdString();
        }
        Level& l = levels.back();
        lastKey = raw;
        if (std::find(l.keys.begin(), l.keys.end(), raw) != l.keys.end()) return childPath();
        l.keys.push_back(raw);
        l.expectKey = false;
      }
    } else if (c == '{' || c == '[') {
      // Taken before the push, while the back of levels is still the parent.
      const std::string path = childPath();
      levels.push_back({c == '{', path, {}, 0, c == '{'});
    } else if (c == '}' || c == ']') {
      // Valid JSON closes only what it opened, so levels is not empty here; parseInstrument has to
      // run Qt's parser first for that reason.
      levels.pop_back();
    } else if (c == ',' && !levels.empty()) {
      if (levels.back().object)
        levels.back().expectKey = true;
      else
        ++levels.back().index;
    }
  }
  return {};
}

// Qt's own words for what is wrong with a JSON text, in English: errorString() comes through the
// installed translators, and would put the window's Japanese into an English message.
constexpr std::array<const char*, 15> JsonProblems{
    "no error occurred",
    "unterminated object",
    "missing name separator",
    "unterminated array",
    "missing value separator",
    "illegal value",
    "invalid termination by number",
    "illegal number",
    "invalid escape sequence",
    "invalid UTF8 string",
    "unterminated string",
    "object is missing after a comma",
    "too deeply nested document",
    "too large document",
    "garbage at the end of the document",
};
// The words are looked up by Qt's error code, so their order must follow the enum. This checks the
// length alone; the order has to be kept by hand.
static_assert(JsonProblems.size() == QJsonParseError::GarbageAtEnd + 1);

// A code beyond the list gets general words instead of an access past its end.
std::string jsonProblem(const QJsonParseError& error) {
  const auto code = static_cast<size_t>(error.error);
  return code < JsonProblems.size() ? JsonProblems[code] : "unreadable JSON";
}

}  // namespace

ReadResult parseInstrument(const std::string& text, const std::string& fileName) {
  QJsonParseError parseError{};
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &parseError);
  if (document.isNull())
    return refused(InstrumentError::Kind::NotJson, fileName, "",
                   "is not JSON: " + jsonProblem(parseError) + " at byte " +
                       std::to_string(parseError.offset));
  if (!document.isObject()) return refused(InstrumentError::Kind::NotJson, fileName, "", "is not a JSON object");
  // Works on the text because the parsed document no longer shows that a key was repeated. It runs
  // before fromObject, so a repeated key is reported ahead of a bad value.
  if (const std::string twice = twiceGivenKey(text); !twice.empty())
    return refused(InstrumentError::Kind::Invalid, fileName, twice, "is given twice");
  try {
    return fromObject(document.object());
  } catch (const Refusal& r) {
    // Only a Refusal becomes a result; another exception, such as running out of memory, goes on
    // to the caller.
    return refused(InstrumentError::Kind::Invalid, fileName, r.field, r.problem);
  }
}

ReadResult readInstrument(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0)
    return refused(InstrumentError::Kind::Unreadable, path, "", std::string("cannot be read: ") + std::strerror(errno));
  // Checked before the file is opened, since opening a pipe for reading would wait for a writer.
  if (!S_ISREG(info.st_mode)) return refused(InstrumentError::Kind::Unreadable, path, "", "is not a regular file");
  // An instrument is a few kilobytes; anything far larger is not one.
  constexpr off_t MaxBytes = 1 << 20;
  // Exactly 1048576 bytes still pass.
  if (info.st_size > MaxBytes) return refused(InstrumentError::Kind::NotJson, path, "", "is too large for an instrument");
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  // A failed open is caught here as well: it sets the fail bit without reaching the end of the
  // file. An empty file gets through and is refused by parseInstrument as not JSON.
  if (!file && !file.eof())
    return refused(InstrumentError::Kind::Unreadable, path, "", std::string("cannot be read: ") + std::strerror(errno));
  return parseInstrument(contents.str(), path);
}

// The switches are written last and unconditionally, so each line before them can end in a comma
// whether or not the optional ones appear. Values are written as they are; the range checks are
// the reader's.
std::string formatInstrument(const Instrument& in) {
  std::ostringstream out;
  out << "{\n"
      << "  \"format\": \"" << FormatName << "\",\n"
      << "  \"version\": " << FormatVersion << ",\n"
      << "  \"pattern\": " << in.pattern << ",\n"
      << "  \"smallSwitches\": " << boolText(in.smallSwitches) << ",\n"
      << "  \"chord\": " << in.chord << ",\n"
      << "  \"programs\": [" << in.programs[0] << ", " << in.programs[1] << ", " << in.programs[2] << "],\n"
      << "  \"threshold\": " << in.threshold << ",\n"
      << "  \"noteLength\": " << in.noteLength << ",\n"
      << "  \"velocity\": " << boolText(in.velocity) << ",\n"
      << "  \"randomChord\": " << boolText(in.randomChord) << ",\n"
      << "  \"randomInstruments\": " << boolText(in.randomInstruments) << ",\n"
      << "  \"switchTime\": " << in.switchTime << ",\n"
      << "  \"afterimageColour\": \"" << colourText(in.afterimageColour) << "\",\n";
  if (in.input) out << "  \"input\": " << quoted(*in.input) << ",\n";
  if (in.output) out << "  \"output\": " << quoted(*in.output) << ",\n";
  if (in.midiMap) out << "  \"midiMap\": " << quoted(*in.midiMap) << ",\n";
  // Written only when on, so that an instrument without the guard is the same file as before.
  if (in.sceneGuard) out << "  \"sceneGuard\": true,\n";
  // Kept even with the guard off, so that the chosen share survives saving and reading.
  if (in.sceneShare) out << "  \"sceneShare\": " << *in.sceneShare << ",\n";
  if (in.slideCatch) out << "  \"slideCatch\": true,\n";
  if (in.slideSteps) out << "  \"slideSteps\": " << *in.slideSteps << ",\n";
  // Uses the grid the reader will check the areas against. With no muted cells the field is left
  // out, which reads back as an empty mask.
  if (const std::vector<CellArea> areas = coverOf(in.mutedCells, in.gridW(), in.gridH()); !areas.empty()) {
    out << "  \"mutedCells\": [";
    for (size_t i = 0; i < areas.size(); ++i) out << (i ? ", \"" : "\"") << cellAreaText(areas[i]) << "\"";
    out << "],\n";
  }
  if (in.lightMatch) out << "  \"lightMatch\": true,\n";
  if (in.motionModel) out << "  \"motionModel\": true,\n";
  if (in.rearm) out << "  \"rearm\": true,\n";
  if (in.sizeRule) out << "  \"sizeRule\": true,\n";
  if (in.presence) out << "  \"presence\": true,\n";
  if (in.room) out << "  \"room\": true,\n";
  // Linear is what the reader assumes without the field.
  if (in.velocityCurve.Shape != VelocityShape::Linear)
    out << "  \"velocityCurve\": \"" << VelocityShapeName(in.velocityCurve.Shape) << "\",\n";
  // The reader refuses the bounds with another shape, so they are written for this one alone.
  if (in.velocityCurve.Shape == VelocityShape::Range)
    out << "  \"velocityMin\": " << in.velocityCurve.Min << ",\n"
        << "  \"velocityMax\": " << in.velocityCurve.Max << ",\n";
  out << "  \"switches\": [\n";
  for (int32_t i = 0; i < SwitchCount; ++i) {
    const SwitchEntry& e = in.switches[i];
    out << "    {\"note\": " << e.note << ", \"channel\": " << e.channel;
    if (e.cell) out << ", \"column\": " << e.cell->column << ", \"row\": " << e.cell->row;
    // The reader refuses these fields on a note switch, so any controller numbers such a switch
    // holds are not saved.
    if (e.send.controller())
      out << ", \"mode\": \"cc\", \"controller\": " << e.send.Controller << ", \"attackMs\": " << e.send.AttackMs
          << ", \"releaseMs\": " << e.send.ReleaseMs;
    out << (i + 1 < SwitchCount ? "},\n" : "}\n");
  }
  out << "  ]\n}\n";
  return out.str();
}

std::optional<InstrumentError> checkWritable(const std::string& path) {
  using Kind = InstrumentError::Kind;
  if (path.empty()) return InstrumentError{Kind::Unwritable, "", "instrument: no file name given"};
  struct stat info{};
  // A path that does not exist yet is no fault; the folder then decides.
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    return refused(Kind::Unwritable, path, "", "is not a regular file; it is left as it is");
  const auto slash = path.rfind('/');
  // "a.json" gives ".", "/a.json" gives "/" and "sets/a.json" gives "sets".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  // The folder's permissions count, not the file's: a rename over the old file needs write and
  // search rights on the folder.
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return refused(Kind::Unwritable, path, "", std::string("cannot be written: ") + std::strerror(errno));
  return std::nullopt;
}

std::optional<InstrumentError> writeInstrument(const std::string& path, const Instrument& instrument) {
  using Kind = InstrumentError::Kind;
  const auto failed = [&](const std::string& problem) {
    return refused(Kind::Unwritable, path, "", problem);
  };
  if (path.empty()) return InstrumentError{Kind::Unwritable, "", "instrument: no file name given"};
  // Through a link the target is replaced, so the link stays where the user put it.
  std::string target = path;
  struct stat info{};
  // lstat looks at the link itself, where stat would report what it points to.
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    // realpath allocates the result, which is freed once copied into target. A link whose target
    // does not exist fails here, so no file is created through it.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return failed(std::string("is a link that cannot be followed: ") + std::strerror(errno));
    target = resolved;
    std::free(resolved);
  }
  // A replaced file keeps its permissions; a new one gets those of any new file. Both are
  // given to the temporary itself: the umask is never changed to make it.
  mode_t mode = newFileMode();
  if (::stat(target.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return failed("is not a regular file; it is left as it is");
    // Keeps the permission bits, set-user-ID, set-group-ID and sticky among them, and drops the
    // file type that shares st_mode.
    mode = info.st_mode & 07777;
  } else if (errno != ENOENT) {
    // ENOENT just means a new file; other errors, such as a folder that may not be searched, end
    // the attempt before anything is created.
    return failed(std::string("cannot be written: ") + std::strerror(errno));
  }
  // Written under a temporary name beside it and renamed when complete, as the recordings are.
  Result<RecordFile, int> file = RecordFile::createFor(target, mode);
  if (!file) return failed(std::string("cannot be written: ") + std::strerror(file.error()));
  const std::string contents = formatInstrument(instrument);
  file.value().write({reinterpret_cast<const uint8_t*>(contents.data()), contents.size()});
  // A true result from commit is the failure, with its errno in cause(). Until it succeeds, the
  // target keeps its old contents.
  if (file.value().commit()) return failed(std::string("cannot be written: ") + std::strerror(file.value().cause()));
  return std::nullopt;
}

}  // namespace quavomat::instrument
