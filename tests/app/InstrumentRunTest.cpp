// Saved instruments and rehearsal recordings in the built program, run headless as a user
// runs it.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString program() { return QString::fromLocal8Bit(qgetenv("QUAVOMAT_BIN")); }

QStringList readLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split('\n');
}

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the program to its end; the exit code, with standard error kept for messages.
int run(const QStringList& args, QString* error = nullptr) {
  QProcess p;
  p.start(program(), args);
  if (!p.waitForFinished(120000)) return -1;
  if (error) *error = QString::fromUtf8(p.readAllStandardError());
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// White frames; a dark 8-pixel cell (column, row of the large grid) on the frames listed.
void writeFrames(const QString& pattern, int count, const QList<QPair<int, QPoint>>& dark) {
  for (int i = 0; i < count; ++i) {
    QImage image(160, 120, QImage::Format_RGB888);
    image.fill(Qt::white);
    for (const auto& [frame, cell] : dark) {
      if (frame != i) continue;
      // The analysis mirrors the picture: column c is taken from the right.
      const int x0 = (19 - cell.x()) * 8, y0 = cell.y() * 8;
      for (int y = y0; y < y0 + 8; ++y)
        for (int x = x0; x < x0 + 8; ++x) image.setPixelColor(x, y, Qt::black);
    }
    QVERIFY(image.save(pattern.arg(i, 3, 10, QChar('0'))));
  }
}

}  // namespace

class InstrumentRunTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void aSavedInstrumentAloneReplaysTheRunByteForByte();
  void aControllerSwitchFollowsAShapeThroughItsCell_data();
  void aControllerSwitchFollowsAShapeThroughItsCell();
  void theFilesVelocityCurvePlaysEveryPress();
  void aStartValueThatLaysOutAgainDiscardsTheSwitchEdits();
  void badInstrumentsAreRefusedBeforeAnythingRuns_data();
  void badInstrumentsAreRefusedBeforeAnythingRuns();
  void aBadInstrumentIsRefusedInEnglishWhateverTheWindowLanguage_data();
  void aBadInstrumentIsRefusedInEnglishWhateverTheWindowLanguage();
  void aRecordingOfTheLiveSourceReplaysTheSameLog();
  void aLoopedSequenceStartsEachRoundFromItsOwnPicture();
  void badRehearsalOptionsAreRefused_data();
  void badRehearsalOptionsAreRefused();
};

void InstrumentRunTest::aSavedInstrumentAloneReplaysTheRunByteForByte() {
  QTemporaryDir dir;
  // The sample: two columns of Am on the large grid, switches 14 and 29 turned into drums.
  // Edited further: switch 3 moved to cell (10, 7) and given note 77 on channel 4.
  QJsonObject doc = QJsonDocument::fromJson(readAll(QUAVOMAT_SAMPLE_INSTRUMENT)).object();
  QVERIFY(!doc.isEmpty());
  QJsonArray switches = doc["switches"].toArray();
  switches[3] = QJsonObject{{"note", 77}, {"channel", 4}, {"column", 10}, {"row", 7}};
  doc["switches"] = switches;
  const QString edited = dir.filePath("edited.json");
  {
    QFile f(edited);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(doc).toJson());
  }
  // Switch 3's new cell and switch 0's (column 4, row 14) move in turn.
  const QString frames = dir.filePath("f%1.png");
  writeFrames(frames, 12, {{2, {10, 7}}, {5, {4, 14}}, {8, {10, 7}}});
  const QString source = dir.filePath("f%03d.png");
  const QString saved = dir.filePath("saved.json");
  const QString first = dir.filePath("first.log"), second = dir.filePath("second.log");
  QString error;
  QCOMPARE(run({"--headless", "--source", source, "--instrument", edited, "--threshold", "12", "--program2", "7",
                "--length", "4", "--save-instrument", saved, "--midi-log", first},
               &error),
           0);
  QVERIFY2(error.isEmpty(), qPrintable(error));
  const QStringList log = readLines(first);
  // The moved switch plays its own note on its own channel, at a velocity from the motion.
  QCOMPARE(log.filter(QRegularExpression("^3 94 4D [0-7][0-9A-F]$")).size(), 1);
  QCOMPARE(log.filter(QRegularExpression("^6 90 2D [0-7][0-9A-F]$")).size(), 1);  // switch 0: A2
  QVERIFY(log.contains("0 C1 07"));     // --program2 over the file's 48
  // The saved file names the source and the output, so it is all the second run needs.
  const QJsonObject back = QJsonDocument::fromJson(readAll(saved)).object();
  QCOMPARE(back["threshold"].toInt(), 12);
  QCOMPARE(back["noteLength"].toInt(), 4);
  QCOMPARE(back["input"].toString(), source);
  QCOMPARE(back["switches"].toArray()[3].toObject()["note"].toInt(), 77);
  QCOMPARE(run({"--headless", "--instrument", saved, "--midi-log", second}, &error), 0);
  QVERIFY2(error.isEmpty(), qPrintable(error));
  QCOMPARE(readAll(second), readAll(first));
}

void InstrumentRunTest::aControllerSwitchFollowsAShapeThroughItsCell_data() {
  QTest::addColumn<int>("attackMs");
  QTest::addColumn<QStringList>("values");
  // The cell sums 2040, 4080, 8160 and 2040 in frames 2 to 5 over a threshold sum of 768: amounts 10,
  // 27, 60 and 10 of 127, then 0. The release of 400 ms falls at most 21.2 a frame at 15 a second.
  QTest::newRow("attack 0: the value follows at once")
      << 0 << QStringList{"2 B0 01 0A", "3 B0 01 1B", "4 B0 01 3C", "5 B0 01 27", "6 B0 01 12", "7 B0 01 00"};
  // 1000 ms for the whole range rises at most 8.5 a frame: behind the motion all the way up.
  QTest::newRow("attack 1000 ms: the value lags behind")
      << 1000 << QStringList{"2 B0 01 08", "3 B0 01 11", "4 B0 01 19", "5 B0 01 0A", "6 B0 01 00"};
}

void InstrumentRunTest::aControllerSwitchFollowsAShapeThroughItsCell() {
  QFETCH(int, attackMs);
  QFETCH(QStringList, values);
  QTemporaryDir dir;
  // The sample with switch 0 (column 4, row 14 of the large grid) sending controller 1.
  QJsonObject doc = QJsonDocument::fromJson(readAll(QUAVOMAT_SAMPLE_INSTRUMENT)).object();
  QJsonArray switches = doc["switches"].toArray();
  switches[0] = QJsonObject{{"note", 45}, {"channel", 0},      {"column", 4},        {"row", 14},
                            {"mode", "cc"}, {"controller", 1}, {"attackMs", attackMs}, {"releaseMs", 400}};
  doc["switches"] = switches;
  const QString path = dir.filePath("cc.json");
  {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(doc).toJson());
  }
  // A black bar slides into the cell ever faster (1, 3, 7, then all 8 of its columns), then is gone.
  const int covered[] = {0, 1, 3, 7, 8, 0, 0, 0, 0, 0};
  for (int i = 0; i < 10; ++i) {
    QImage image(160, 120, QImage::Format_RGB888);
    image.fill(Qt::white);
    const int x0 = (19 - 4) * 8, y0 = 14 * 8;  // mirrored: column 4 is taken from the right
    for (int y = y0; y < y0 + 8; ++y)
      for (int x = x0; x < x0 + covered[i]; ++x) image.setPixelColor(x, y, Qt::black);
    QVERIFY(image.save(dir.filePath("f%1.png").arg(i, 3, 10, QChar('0'))));
  }
  const QString log = dir.filePath("cc.log");
  QString error;
  QCOMPARE(run({"--headless", "--source", dir.filePath("f%03d.png"), "--instrument", path, "--threshold", "12",
                "--midi-log", log},
               &error),
           0);
  QVERIFY2(error.isEmpty(), qPrintable(error));
  const QStringList lines = readLines(log);
  QCOMPARE(lines.filter(QRegularExpression("^\\d+ B0 01 ")), values);
  // It plays no note (the note-off at loading, for a note it might have been playing, is all).
  QVERIFY2(lines.filter(QRegularExpression("^\\d+ 90 2D ")).isEmpty(), qPrintable(lines.join('\n')));
}

void InstrumentRunTest::theFilesVelocityCurvePlaysEveryPress() {
  QTemporaryDir dir;
  // The sample plays with the velocity option on; a range of 100..100 is a fixed velocity.
  QJsonObject doc = QJsonDocument::fromJson(readAll(QUAVOMAT_SAMPLE_INSTRUMENT)).object();
  QVERIFY(doc["velocity"].toBool());
  doc["velocityCurve"] = "range";
  doc["velocityMin"] = 100;
  doc["velocityMax"] = 100;
  const QString path = dir.filePath("fixed.json");
  {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(doc).toJson());
  }
  // Switch 0 (column 4, row 14) and switch 3 (column 4, row 11), each in turn.
  writeFrames(dir.filePath("f%1.png"), 6, {{2, {4, 14}}, {4, {4, 11}}});
  const QString log = dir.filePath("fixed.log");
  QString error;
  QCOMPARE(run({"--headless", "--source", dir.filePath("f%03d.png"), "--instrument", path, "--midi-log", log}, &error), 0);
  QVERIFY2(error.isEmpty(), qPrintable(error));
  const QStringList noteOns = readLines(log).filter(QRegularExpression("^\\d+ 9[0-9A-F] "));
  QCOMPARE(noteOns, (QStringList{"3 90 2D 64", "5 90 39 64"}));
}

void InstrumentRunTest::aStartValueThatLaysOutAgainDiscardsTheSwitchEdits() {
  QTemporaryDir dir;
  const QString frames = dir.filePath("f%1.png");
  writeFrames(frames, 2, {});
  const QString saved = dir.filePath("saved.json");
  QCOMPARE(run({"--headless", "--source", dir.filePath("f%03d.png"), "--instrument", QUAVOMAT_SAMPLE_INSTRUMENT,
                "--chord", "C", "--save-instrument", saved}),
           0);
  const QJsonObject back = QJsonDocument::fromJson(readAll(saved)).object();
  QCOMPARE(back["chord"].toInt(), 0);
  // The sample made switch 14 a drum on channel 9; laid out afresh it is the column's again.
  const QJsonObject s14 = back["switches"].toArray()[14].toObject();
  QCOMPARE(s14["channel"].toInt(), 0);
  QCOMPARE(s14["note"].toInt(), 36 + 12 * 4 + 7);  // C's position 14: G7
  QCOMPARE(back["programs"].toArray()[0].toInt(), 11);  // the file's other fields stay
}

void InstrumentRunTest::badInstrumentsAreRefusedBeforeAnythingRuns_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("message");
  const QByteArray sample = readAll(QUAVOMAT_SAMPLE_INSTRUMENT);
  QByteArray version = sample;
  version.replace("\"version\": 1", "\"version\": 7");
  QByteArray cell = sample;
  cell.replace("{\"note\": 48, \"channel\": 0, \"column\": 4, \"row\": 13}",
               "{\"note\": 48, \"channel\": 0, \"column\": 4, \"row\": 14}");
  QByteArray outside = sample;
  outside.replace("\"column\": 4, \"row\": 13}", "\"column\": 4, \"row\": 15}");
  QTest::newRow("not JSON") << QByteArray("{\"format\": ") << 2 << "': is not JSON";
  QTest::newRow("an unknown version") << version << 2 << "field 'version' version 7 is unknown";
  QTest::newRow("two switches on one cell") << cell << 2
                                            << "field 'switches[1].cell' column 4, row 14 already holds switch 0";
  QTest::newRow("a cell outside the grid") << outside << 2
                                           << "field 'switches[1].row' 15 is outside 0..14 (a 20 x 15 grid)";
  QTest::newRow("a missing file") << QByteArray() << 1 << "cannot be read: No such file or directory";
}

void InstrumentRunTest::badInstrumentsAreRefusedBeforeAnythingRuns() {
  QFETCH(QByteArray, text);
  QFETCH(int, status);
  QFETCH(QString, message);
  QTemporaryDir dir;
  const QString path = dir.filePath("stage.json");
  if (!text.isEmpty()) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  const QString log = dir.filePath("midi.log");
  QString error;
  QCOMPARE(run({"--headless", "--source", "test", "--instrument", path, "--midi-log", log}, &error), status);
  QVERIFY2(error.startsWith("quavomat: instrument '" + path + "'"), qPrintable(error));
  QVERIFY2(error.contains(message), qPrintable(error));
  QCOMPARE(error.count('\n'), 1);
  QVERIFY(!QFile::exists(log));  // refused before anything was opened or sent
}

void InstrumentRunTest::aBadInstrumentIsRefusedInEnglishWhateverTheWindowLanguage_data() {
  QTest::addColumn<QStringList>("args");
  QTest::newRow("headless, Japanese remembered") << QStringList{"--headless"};
  QTest::newRow("headless, --language ja") << QStringList{"--headless", "--language", "ja"};
  QTest::newRow("headless, --language en") << QStringList{"--headless", "--language", "en"};
  QTest::newRow("window, Japanese remembered") << QStringList{};
  QTest::newRow("window, --language ja") << QStringList{"--language", "ja"};
}

// The messages of the command line are English; Qt's words for bad JSON came through the
// Japanese translation that the window's language installs.
void InstrumentRunTest::aBadInstrumentIsRefusedInEnglishWhateverTheWindowLanguage() {
  QFETCH(QStringList, args);
  QTemporaryDir dir;
  QVERIFY(QDir(dir.path()).mkpath("config/quavomat"));
  {
    QFile settings(dir.filePath("config/quavomat/quavomat.conf"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[window]\nlanguage=ja\n");
  }
  const QString path = dir.filePath("stage.json");
  {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("{\"format\": 1,");
  }
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
  env.insert("LANG", "ja_JP.UTF-8");
  p.setProcessEnvironment(env);
  p.start(program(), args + QStringList{"--source", "test", "--midi", "none", "--instrument", path});
  QVERIFY(p.waitForFinished(120000));
  QCOMPARE(p.exitCode(), 2);
  QCOMPARE(QString::fromUtf8(p.readAllStandardError()),
           "quavomat: instrument '" + path + "': is not JSON: unterminated object at byte 13\n");
}

void InstrumentRunTest::aRecordingOfTheLiveSourceReplaysTheSameLog() {
  QTemporaryDir dir;
  const QString take = dir.filePath("take.mkv");
  const QString live = dir.filePath("live.log"), replay = dir.filePath("replay.log");
  QString error;
  QCOMPARE(run({"--headless", "--source", "test", "--frames", "100", "--midi", "none", "--threshold", "8",
                "--record-video", take, "--midi-log", live},
               &error),
           0);
  QVERIFY2(error.isEmpty(), qPrintable(error));
  const QStringList lines = readLines(live);
  QVERIFY2(lines.filter(QRegularExpression("^\\d+ 9")).size() > 5, "the ball plays some notes");
  QVERIFY(lines[lines.size() - 2].startsWith("100 "));
  QCOMPARE(run({"--headless", "--source", take, "--threshold", "8", "--midi-log", replay}, &error), 0);
  QVERIFY2(error.isEmpty(), qPrintable(error));
  QCOMPARE(readAll(replay), readAll(live));
}

void InstrumentRunTest::aLoopedSequenceStartsEachRoundFromItsOwnPicture() {
  QTemporaryDir dir;
  // Pattern 8's first drum (note 36) sits at column 2, row 7 of the large grid; only the
  // round's first picture darkens it. Without a fresh start each round's first frame would
  // be compared with the white last one and strike again.
  const QString frames = dir.filePath("f%1.png");
  writeFrames(frames, 10, {{0, {2, 7}}});
  const QString log = dir.filePath("loop.log");
  QString error;
  QCOMPARE(run({"--headless", "--source", dir.filePath("f%03d.png"), "--loop", "--frames", "25", "--pattern",
                "drums", "--large-switches", "--midi-log", log},
               &error),
           0);
  QVERIFY2(error.isEmpty(), qPrintable(error));
  const QStringList lines = readLines(log);
  QCOMPARE(lines.filter(QRegularExpression("^\\d+ 99 ")), QStringList{"1 99 24 60"});
  QVERIFY2(lines[lines.size() - 2].startsWith("25 "), qPrintable(lines[lines.size() - 2]));
}

void InstrumentRunTest::badRehearsalOptionsAreRefused_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("message");
  QTest::newRow("a video name of another kind") << QStringList{"--record-video", "take.avi"} << 2
                                                << "a name ending in .mkv or an image pattern";
  QTest::newRow("JPEG pictures") << QStringList{"--record-video", "f%05d.jpg"} << 2 << "recorded as PNG";
  QTest::newRow("a missing folder") << QStringList{"--record-video", "/nonexistent/take.mkv"} << 1
                                    << "the folder '/nonexistent' does not exist";
  QTest::newRow("looping a camera") << QStringList{"--loop"} << 2 << "--loop: 'test' is not a video file";
  QTest::newRow("an instrument over a folder") << QStringList{"--save-instrument", "/tmp"} << 1
                                               << "instrument '/tmp': is not a regular file";
}

void InstrumentRunTest::badRehearsalOptionsAreRefused() {
  QFETCH(QStringList, args);
  QFETCH(int, status);
  QFETCH(QString, message);
  QString error;
  QCOMPARE(run(QStringList{"--headless", "--source", "test", "--frames", "1"} + args, &error), status);
  QVERIFY2(error.contains(message), qPrintable(error));
}

QTEST_GUILESS_MAIN(InstrumentRunTest)
#include "InstrumentRunTest.moc"
