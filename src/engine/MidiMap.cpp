/*
 * Turns a MIDI map between JSON text and bindings, and works out what a message does under such a
 * map. parseMidiMap checks the syntax, then fromObject and bindingOf check the fields and throw a
 * Refusal at the first fault; parseMidiMap catches it and has Locator find the line from the
 * field's path. formatMidiMap writes the layout that parseMidiMap reads. effectsOf matches a
 * message against the bindings and returns the resulting values without applying them, while
 * learnedBinding and bind make a binding from a message and place it in the map.
 */
#include "engine/MidiMap.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>

#include "core/RecordFile.h"
#include "engine/ControlNames.h"

namespace quavomat::engine {
namespace {

// Thrown inside the reader only, so that each check is one line; never leaves this file.
struct Refusal {
  std::string field;  // "bindings[2].channel"; empty: the document as a whole
  std::string problem;
};

// Indexed by RemoteMessage: bindingOf casts a position in this table to the enum and formatMidiMap
// goes the other way, so both must keep one order.
constexpr const char* MessageNames[] = {"program", "note", "controller"};

// Rests on the order of Control: RandomInstruments and whatever follows it count as check boxes.
bool isCheckBox(Control c) { return c >= Control::RandomInstruments; }

// Where a field's text begins in a document QJsonDocument has already accepted, so that a
// refusal can name its line: path is "bindings", "[2]", "channel", ... from the top.
class Locator {
 public:
  explicit Locator(const std::string& text) : text_(text) {}

  // The deepest part of the path the text has; npos when not even its first part.
  size_t find(const std::vector<std::string>& path) {
    // found_ moves each time the walk gets one step further down the path, so a missing field
    // still gets a line: without a number in bindings[1], it stays at the start of that object.
    at_ = 0;
    found_ = std::string::npos;
    path_ = &path;
    value(0);
    return found_;
  }

 private:
  void space() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }
  // Starts on the opening quote and ends past the closing one. The character after a backslash is
  // taken unchecked, so an escaped quote does not end the string early.
  std::string string() {
    std::string out;
    ++at_;  // the opening quote
    while (at_ < text_.size() && text_[at_] != '"') {
      if (text_[at_] == '\\') ++at_;
      if (at_ < text_.size()) out += text_[at_++];
    }
    ++at_;
    return out;
  }
  // depth: how much of the path leads here.
  void value(size_t depth) {
    // Reads one value and leaves at_ past it. For bindings[2].channel, the key bindings matches at
    // depth 0, list element 2 at depth 1 and the key channel at depth 2. Syntax is not checked
    // again; the size tests only stop the walk at the end of the text.
    space();
    if (at_ >= text_.size()) return;
    const bool onPath = depth < path_->size();
    if (text_[at_] == '{') {
      ++at_;
      for (;;) {
        space();
        if (at_ >= text_.size() || text_[at_] == '}') break;
        const size_t keyAt = at_;
        const std::string name = string();
        const bool next = onPath && (*path_)[depth] == name;
        if (next) found_ = keyAt;
        space();
        ++at_;  // ':'
        // A depth beyond the path keeps everything inside this value from matching, so the channel
        // of another binding is walked over and not taken for the one sought.
        value(next ? depth + 1 : path_->size() + 1);
        space();
        if (at_ < text_.size() && text_[at_] == ',') ++at_;
      }
      ++at_;
    } else if (text_[at_] == '[') {
      ++at_;
      for (size_t index = 0;; ++index) {
        space();
        if (at_ >= text_.size() || text_[at_] == ']') break;
        const bool next = onPath && (*path_)[depth] == "[" + std::to_string(index) + "]";
        if (next) found_ = at_;
        value(next ? depth + 1 : path_->size() + 1);
        space();
        if (at_ < text_.size() && text_[at_] == ',') ++at_;
      }
      ++at_;
    } else if (text_[at_] == '"') {
      string();
    } else {
      while (at_ < text_.size() && !std::strchr(",]} \t\r\n", text_[at_])) ++at_;
    }
  }

  const std::string& text_;
  const std::vector<std::string>* path_ = nullptr;
  size_t at_ = 0;
  size_t found_ = std::string::npos;
};

int lineAt(const std::string& text, size_t offset) {
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(offset, text.size())), '\n'));
}

std::vector<std::string> pathOf(const std::string& field) {
  // For bindings[2].channel, the opening bracket pushes "bindings", the closing one "[2]", the dot
  // nothing, as part is empty, and the end "channel". The index keeps its brackets because Locator
  // compares it in that form.
  std::vector<std::string> path;
  std::string part;
  for (char ch : field) {
    if (ch == '.' || ch == '[') {
      if (!part.empty()) path.push_back(part);
      part = ch == '[' ? "[" : "";
    } else if (ch == ']') {
      path.push_back(part + "]");
      part.clear();
    } else {
      part += ch;
    }
  }
  if (!part.empty()) path.push_back(part);
  return path;
}

int32_t integer(const QJsonValue& v, const std::string& field, int64_t low, int64_t high) {
  // Both bounds are allowed values and must fit in int32_t for the last cast. JSON has one number
  // type, so 3.0 passes as 3 while 3.5 is refused.
  if (!v.isDouble() || std::floor(v.toDouble()) != v.toDouble())
    throw Refusal{field, "is not a whole number from " + std::to_string(low) + " to " + std::to_string(high)};
  const double d = v.toDouble();
  if (d < double(low) || d > double(high)) {
    std::ostringstream text;
    text << static_cast<long long>(d) << " is outside " << low << ".." << high;
    throw Refusal{field, text.str()};
  }
  return static_cast<int32_t>(d);
}

std::string text(const QJsonValue& v, const std::string& field) {
  if (!v.isString()) throw Refusal{field, "is not a string"};
  return v.toString().toStdString();
}

// Without this a misspelt optional field would go unnoticed: "chanel" would leave the binding open
// to any channel. prefix is the object's path, so that Locator can follow the refusal's field.
void onlyKnown(const QJsonObject& object, std::initializer_list<const char*> known, const std::string& prefix) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string name = it.key().toStdString();
    if (std::none_of(known.begin(), known.end(), [&](const char* k) { return name == k; }))
      throw Refusal{prefix + name, "is not a field of this format"};
  }
}

QJsonValue need(const QJsonObject& object, const char* name, const std::string& field) {
  if (!object.contains(QString::fromLatin1(name))) throw Refusal{field, "is missing"};
  return object.value(QString::fromLatin1(name));
}

std::string controlList() {
  std::string list;
  for (size_t i = 0; i < ControlCount; ++i) list += (i ? ", " : "") + std::string(controlName(static_cast<Control>(i)));
  return list;
}

// at is the entry's path, such as bindings[2]. What the entry leaves out keeps MidiBinding's
// default: no channel means any, and "panic" needs no assignment because action already is Panic.
MidiBinding bindingOf(const QJsonValue& entry, const std::string& at) {
  if (!entry.isObject()) throw Refusal{at, "is not an object"};
  const QJsonObject o = entry.toObject();
  onlyKnown(o, {"message", "channel", "number", "control", "action", "value"}, at + ".");
  MidiBinding b;
  const std::string kind = text(need(o, "message", at + ".message"), at + ".message");
  const auto found = std::find(std::begin(MessageNames), std::end(MessageNames), kind);
  if (found == std::end(MessageNames))
    throw Refusal{at + ".message", "\"" + kind + "\" is not program, note or controller"};
  b.message = static_cast<RemoteMessage>(found - std::begin(MessageNames));
  // Files count channels from 1, messages from 0: 16 is kept as 15, and formatMidiMap adds the 1
  // back.
  if (o.contains("channel")) b.channel = integer(o.value("channel"), at + ".channel", 1, 16) - 1;
  if (b.message == RemoteMessage::Program) {
    if (o.contains("number")) throw Refusal{at + ".number", "is not a field of a program change"};
  } else {
    b.number = integer(need(o, "number", at + ".number"), at + ".number", 0, 127);
  }
  const bool hasControl = o.contains("control"), hasAction = o.contains("action");
  if (hasControl == hasAction) throw Refusal{at, "needs either a control or an action"};
  if (hasControl) {
    const std::string name = text(o.value("control"), at + ".control");
    b.control = controlByName(name);
    if (!b.control) throw Refusal{at + ".control", "\"" + name + "\" is not a control (" + controlList() + ")"};
  } else {
    const std::string name = text(o.value("action"), at + ".action");
    if (name != "panic") throw Refusal{at + ".action", "\"" + name + "\" is not an action (panic)"};
  }
  // A note needs a value unless its control is a check box, which it then toggles; a controller
  // without one passes on its own data. The control's range is not known here, so effectsOf clamps
  // to it later.
  if (o.contains("value")) {
    if (!hasControl) throw Refusal{at + ".value", "is not a field of an action"};
    if (b.message == RemoteMessage::Program) throw Refusal{at + ".value", "is not a field of a program change"};
    b.value = integer(o.value("value"), at + ".value", 0, 255);
  } else if (b.message == RemoteMessage::Note && hasControl && !isCheckBox(*b.control)) {
    throw Refusal{at + ".value", "is missing (a note sets a control to a value of its own)"};
  }
  return b;
}

MidiMap fromObject(const QJsonObject& root) {
  // Format and version come before the test for unknown fields, so a file of another version is
  // refused for its version and not for a field that version added.
  if (text(need(root, "format", "format"), "format") != MidiMapFormatName)
    throw Refusal{"format", "is not \"" + std::string(MidiMapFormatName) + "\""};
  const QJsonValue version = need(root, "version", "version");
  if (integer(version, "version", 0, 1000000) != MidiMapFormatVersion)
    throw Refusal{"version", "version " + std::to_string(version.toInt()) + " is unknown (this program reads version " +
                                 std::to_string(MidiMapFormatVersion) + ")"};
  onlyKnown(root, {"format", "version", "bindings"}, "");
  const QJsonValue bindings = need(root, "bindings", "bindings");
  if (!bindings.isArray()) throw Refusal{"bindings", "is not a list"};
  MidiMap map;
  const QJsonArray list = bindings.toArray();
  for (qsizetype i = 0; i < list.size(); ++i)
    map.bindings.push_back(bindingOf(list.at(i), "bindings[" + std::to_string(i) + "]"));
  return map;
}

std::string prefix(const std::string& fileName) { return "midi map '" + fileName + "'"; }

int32_t clampTo(int32_t value, const ControlValue& range) { return std::clamp(value, range.minimum, range.maximum); }

// 0..127 spread over the whole range, the ends onto the ends, rounded to the nearest.
int32_t scaled(int32_t data, const ControlValue& range) {
  // For a range 1..8 the span is 7: data 64 gives (448 + 63) / 127 = 4, so 5, while 0 gives 1 and
  // 127 gives 8. Adding 63 makes the division round to the nearest; 64 bits keep a wide range from
  // overflowing.
  const int64_t span = int64_t(range.maximum) - range.minimum;
  return static_cast<int32_t>(range.minimum + (data * span + 63) / 127);
}

// The number of a program change is left out of the test because there it is data: effectsOf uses
// it as the value.
bool matches(const MidiBinding& b, RemoteMessage kind, int32_t channel, int32_t number) {
  return b.message == kind && (!b.channel || *b.channel == channel) && (kind == RemoteMessage::Program || b.number == number);
}

}  // namespace

MidiMap defaultMidiMap() {
  const auto binding = [](RemoteMessage message, std::optional<int32_t> channel, int32_t number,
                          std::optional<Control> control, std::optional<int32_t> value) {
    MidiBinding b;
    b.message = message;
    b.channel = channel;
    b.number = number;
    b.control = control;
    b.value = value;
    return b;
  };
  MidiMap map;
  // Relies on the three slot programs standing next to each other in Control, beginning with
  // Program1.
  for (int32_t slot = 0; slot < 3; ++slot)
    map.bindings.push_back(binding(RemoteMessage::Program, slot, 0,
                                   static_cast<Control>(static_cast<int>(Control::Program1) + slot), std::nullopt));
  for (int32_t chord = 0; chord < 12; ++chord)
    map.bindings.push_back(
        binding(RemoteMessage::Note, DefaultRemoteChannel, DefaultFirstChordNote + chord, Control::Chord, chord));
  for (const DefaultController& d : DefaultControllers)
    map.bindings.push_back(binding(RemoteMessage::Controller, DefaultRemoteChannel, d.controller, d.control, std::nullopt));
  for (int32_t controller : {midi::ControllerAllNotesOff, midi::ControllerAllSoundOff})
    map.bindings.push_back(binding(RemoteMessage::Controller, std::nullopt, controller, std::nullopt, std::nullopt));
  return map;
}

Result<MidiMap, MidiMapError> parseMidiMap(const std::string& text, const std::string& fileName) {
  QJsonParseError parseError{};
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &parseError);
  if (parseError.error != QJsonParseError::NoError)
    return MidiMapError{prefix(fileName) + ", line " + std::to_string(lineAt(text, static_cast<size_t>(parseError.offset))) +
                        ": not JSON (" + parseError.errorString().toStdString() + ")"};
  if (!document.isObject()) return MidiMapError{prefix(fileName) + ", line 1: not a JSON object"};
  try {
    return fromObject(document.object());
  } catch (const Refusal& r) {
    std::string message = prefix(fileName);
    // QJsonDocument gives no positions for its values, so the text is walked again, but only after
    // a check has failed. A missing top-level field is not found at all, and its message names no
    // line.
    const size_t at = r.field.empty() ? std::string::npos : Locator(text).find(pathOf(r.field));
    if (at != std::string::npos) message += ", line " + std::to_string(lineAt(text, at));
    message += ": ";
    if (!r.field.empty()) message += "field '" + r.field + "' ";
    return MidiMapError{message + r.problem};
  }
}

Result<MidiMap, MidiMapError> readMidiMap(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return MidiMapError{prefix(path) + ": cannot be read (" + std::strerror(errno) + ")"};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return MidiMapError{prefix(path) + ": cannot be read"};
  return parseMidiMap(text.str(), path);
}

std::string formatMidiMap(const MidiMap& map) {
  std::string out = "{\n  \"format\": \"" + std::string(MidiMapFormatName) + "\",\n  \"version\": " +
                    std::to_string(MidiMapFormatVersion) + ",\n  \"bindings\": [";
  for (size_t i = 0; i < map.bindings.size(); ++i) {
    const MidiBinding& b = map.bindings[i];
    out += std::string(i ? "," : "") + "\n    {\"message\": \"" + MessageNames[static_cast<int>(b.message)] + "\"";
    if (b.channel) out += ", \"channel\": " + std::to_string(*b.channel + 1);
    if (b.message != RemoteMessage::Program) out += ", \"number\": " + std::to_string(b.number);
    if (b.control)
      out += ", \"control\": \"" + std::string(controlName(*b.control)) + "\"";
    else
      out += ", \"action\": \"panic\"";
    if (b.value) out += ", \"value\": " + std::to_string(*b.value);
    out += "}";
  }
  out += map.bindings.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

std::optional<MidiMapError> writeMidiMap(const std::string& path, const MidiMap& map) {
  auto file = RecordFile::create(path);
  if (!file) return MidiMapError{prefix(path) + ": " + file.error()};
  const std::string text = formatMidiMap(map);
  file.value().write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  if (auto failed = file.value().commit()) return MidiMapError{prefix(path) + ": " + *failed};
  return std::nullopt;
}

std::string mapPathFrom(const std::string& instrumentPath, const std::string& field) {
  // With the instrument /a/b/x.json, the field ../maps/m.json becomes /a/maps/m.json. Only the
  // text of the path is worked on; links are not followed.
  const std::filesystem::path path(field);
  if (path.is_absolute()) return field;
  return (std::filesystem::path(instrumentPath).parent_path() / path).lexically_normal().string();
}

std::string mapPathFor(const std::string& instrumentPath, const std::string& mapPath) {
  std::error_code error;
  const auto folder = std::filesystem::absolute(std::filesystem::path(instrumentPath), error).parent_path();
  const auto map = std::filesystem::absolute(std::filesystem::path(mapPath), error);
  if (error) return mapPath;
  // With the instrument in /a/b, the map /a/b/maps/m.json gives maps/m.json, which mapPathFrom
  // turns back. For /a/m.json the result begins with "..", so the full path is used.
  const auto relative = map.lexically_relative(folder);
  // A map far away is clearer by its full name than by a climb of "../".
  if (relative.empty() || *relative.begin() == "..") return map.lexically_normal().string();
  return relative.string();
}

std::vector<RemoteEffect> effectsOf(const MidiMap& map, midi::ShortMessage message, const ControlLookup& lookup) {
  // A status byte holds the kind in its high four bits and the channel in its low four: 0xB2 is a
  // controller on channel 2, counted from 0.
  const int32_t kindBits = midi::statusOf(message) & 0xF0, channel = midi::statusOf(message) & 0x0F;
  const int32_t data1 = midi::data1Of(message), data2 = midi::data2Of(message);
  RemoteMessage kind;
  // By the MIDI standard 0x90 with velocity 0 is a note-off, so it falls through to no effect.
  if (kindBits == 0xC0)
    kind = RemoteMessage::Program;
  else if (kindBits == 0x90 && data2 > 0)
    kind = RemoteMessage::Note;
  else if (kindBits == 0xB0)
    kind = RemoteMessage::Controller;
  else
    return {};
  // A pedal presses at 64 and up; the channel mode messages carry 0 and act all the same.
  const bool pressed = kind != RemoteMessage::Controller || data2 >= 64 || data1 == midi::ControllerAllNotesOff ||
                       data1 == midi::ControllerAllSoundOff;
  std::vector<RemoteEffect> effects;
  // No effect is carried out in this loop, so two bindings that toggle one box on the same message
  // both see its old state and ask for the same value.
  for (const MidiBinding& b : map.bindings) {
    if (!matches(b, kind, channel, data1)) continue;
    if (!b.control) {
      if (pressed) effects.push_back({std::nullopt, b.action, 0});
      continue;
    }
    const Control c = *b.control;
    const ControlValue now = lookup(c);
    int32_t value;
    if (b.value) {
      // Letting a pedal go is not a second press: without this, data below 64 would set the
      // control again.
      if (!pressed) continue;
      // For a box named the other way round, such as large-switches, a fixed value of 1 must leave
      // it unchecked: true != true gives 0.
      value = isCheckBox(c) ? ((*b.value != 0) != namedTurnedRound(c) ? 1 : 0) : *b.value;
    } else if (isCheckBox(c) && kind == RemoteMessage::Note) {
      value = now.value != 0 ? 0 : 1;  // a key toggles the box
    } else if (isCheckBox(c)) {
      // A program change has no second data byte, so its program number takes the test of 64.
      const bool on = (kind == RemoteMessage::Controller ? data2 : data1) >= 64;
      value = on != namedTurnedRound(c) ? 1 : 0;
    } else if (kind == RemoteMessage::Controller) {
      value = scaled(data2, now);
    } else {
      // A program change, or a note without a fixed value: the first data byte is the value
      // itself, so program number 5 asks for 5, and the clamp below holds it to the control's
      // range.
      value = data1;
    }
    effects.push_back({c, b.action, clampTo(value, now)});
  }
  return effects;
}

std::optional<MidiBinding> learnedBinding(midi::ShortMessage message, std::optional<Control> control,
                                          const ControlLookup& lookup) {
  const int32_t kindBits = midi::statusOf(message) & 0xF0;
  MidiBinding b;
  b.channel = midi::statusOf(message) & 0x0F;
  b.control = control;
  if (kindBits == 0xC0) {
    b.message = RemoteMessage::Program;
  } else if (kindBits == 0x90 && midi::data2Of(message) > 0) {
    b.message = RemoteMessage::Note;
    b.number = midi::data1Of(message);
    // A check box is left without a value, which is what makes effectsOf toggle it.
    if (control && !isCheckBox(*control)) b.value = lookup(*control).value;
  } else if (kindBits == 0xB0) {
    b.message = RemoteMessage::Controller;
    b.number = midi::data1Of(message);
  } else {
    return std::nullopt;
  }
  return b;
}

void bind(MidiMap& map, const MidiBinding& binding) {
  const auto same = [&](const MidiBinding& b) {
    // An unset channel equals only another unset one. Learning All Notes Off on one channel
    // therefore leaves the default binding for any channel in place, and both then act.
    return b.message == binding.message && b.channel == binding.channel && b.number == binding.number;
  };
  const auto found = std::find_if(map.bindings.begin(), map.bindings.end(), same);
  if (found == map.bindings.end()) {
    map.bindings.push_back(binding);
    return;
  }
  *found = binding;
  // Leaves one binding per trigger: a map read from a file may hold repeats, and those after the
  // first are dropped here.
  map.bindings.erase(std::remove_if(found + 1, map.bindings.end(), same), map.bindings.end());
}

std::string triggerText(const MidiBinding& b) {
  std::string text;
  switch (b.message) {
    case RemoteMessage::Program: text = "program"; break;
    case RemoteMessage::Note: text = "note " + std::to_string(b.number); break;
    case RemoteMessage::Controller: text = "CC " + std::to_string(b.number); break;
  }
  return text + (b.channel ? " ch " + std::to_string(*b.channel + 1) : " any channel");
}

}  // namespace quavomat::engine
