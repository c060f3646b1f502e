// The built program, run headless on a small PNG sequence, as a user runs it.
#include <cmath>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Read from the environment each time a run is started. With QUAVOMAT_BIN unset this is an empty
// string, no process starts, and the tests fail at their first wait.
QString program() { return QString::fromLocal8Bit(qgetenv("QUAVOMAT_BIN")); }

// A white room; from frame 2 on a dark patch covers the arc's first switch, cell (1, 16)
// of the 5-pixel grid, which the mirrored picture takes from frame pixels 150..154, 80..84.
void writeSequence(const QString& dir, int frames) {
  for (int i = 0; i < frames; ++i) {
    // i counts from 0 but the file names count from 1, so the patch that starts at i = 1 is first
    // seen in frame002.png. Mirrored, column 154 becomes 159 - 154 = 5 and column 150 becomes 9:
    // cell column 1 at 5 pixels a cell. Rows 80..84 give cell row 80 / 5 = 16.
    QImage image(160, 120, QImage::Format_RGB888);
    image.fill(Qt::white);
    if (i >= 1)
      for (int y = 80; y < 85; ++y)
        for (int x = 150; x < 155; ++x) image.setPixelColor(x, y, Qt::black);
    // A failed QVERIFY returns from this helper alone: the test is marked as failed, but its
    // function goes on after the call. The number is padded to three digits to match the
    // frame%03d.png pattern the runs are given.
    QVERIFY(image.save(QString("%1/frame%2.png").arg(dir).arg(i + 1, 3, 10, QChar('0'))));
  }
}

// Six seconds of the moving ball, MJPEG in the container the muxer makes.
bool writeVideo(const QString& path, const QString& muxer, int frames = 90) {
  // 90 frames at 15 a second make the six seconds that the truncation messages name; 0 frames make
  // a container with nothing in it. No shell is involved, so each "!" reaches gst-launch as a
  // plain argument of its own.
  QStringList args = {"-q", "videotestsrc", "pattern=ball", QString("num-buffers=%1").arg(frames), "!",
                      "video/x-raw,width=160,height=120,framerate=15/1", "!"};
  // Split at each space, so muxer can name several elements with their links and properties, as in
  // "jpegenc ! qtmux faststart=true". A property value with a space in it would be torn apart.
  args += muxer.split(' ');
  args += {"!", "filesink", "location=" + path};
  // Blocks until the pipeline has ended. A launcher that is not installed or that crashes gives a
  // negative number, so it counts as a failure just like a pipeline error.
  return QProcess::execute("gst-launch-1.0", args) == 0;
}

// Keeps the leading part of the file and drops the rest, as a copy or download that broke off
// would. The file must be closed and complete by then, since the new length is taken from its size
// on disk.
void cutFile(const QString& path, double fraction) {
  QFile file(path);
  QVERIFY(file.resize(qint64(double(file.size()) * fraction)));
}

// The text after the last newline counts as a line too. A log of 76 messages that ends with a
// newline gives 77 entries, the last one empty, so the last message is at size() - 2. A file that
// cannot be opened gives an empty list.
QStringList readLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QString text = QString::fromUtf8(file.readAll());
  return text.split('\n');
}

// Plays the image sequence frame001.png... of dir with the options; the MIDI log's lines, or an
// empty list (with the reason in failure) if the run did not end well.
QStringList playSequence(const QTemporaryDir& dir, const QStringList& options, QString& failure) {
  const QString log = dir.filePath("midi.log");
  QProcess run;
  // The fixed arguments come first and the options of the test follow, so a test passes just what
  // differs from a plain run.
  run.start(program(), QStringList{"--headless", "--source", dir.filePath("frame%03d.png"), "--midi-log", log} + options);
  // Also taken when the program could not be started at all, since the wait returns false then
  // too.
  if (!run.waitForFinished(60000)) failure = "the run did not end";
  else if (run.exitCode() != 0) failure = QString::fromUtf8(run.readAllStandardError());
  // The result hangs on failure being empty and nothing here clears it, so the caller must pass in
  // an empty string for each run.
  return failure.isEmpty() ? readLines(log) : QStringList{};
}

}  // namespace

// Each test starts the program as a process of its own and judges it from outside: by exit code,
// standard output, standard error and the files it leaves. The folder media is filled once by
// initTestCase, which Qt Test calls before the other slots and their _data functions wherever it
// is declared. Tests that need pictures or logs of their own put them in a QTemporaryDir local to
// the test, so that no run sees another's files.
class HeadlessRunTest : public QObject {
  Q_OBJECT

  QTemporaryDir media;

 private Q_SLOTS:
  // Pins down the whole MIDI log of a short run: start-up, one press and its release, shutdown. A
  // log line is the frame number, then the bytes of the message in hex; what is sent before the
  // first frame carries frame 0. Other tests rely on the same layout when they index into the log.
  void playsASequenceAndLogsEveryMessage() {
    QTemporaryDir dir;
    writeSequence(dir.path(), 10);
    const QString log = dir.filePath("midi.log");
    QProcess run;
    run.start(program(), {"--headless", "--source", dir.filePath("frame%03d.png"), "--midi-log", log, "--seed", "1"});
    QVERIFY(run.waitForFinished(60000));
    // Checked before the exit code, which means nothing if the process crashed.
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.exitCode() == 0, run.readAllStandardError().constData());
    const QStringList lines = readLines(log);
    QCOMPARE(lines.last(), QString());  // the last line ends with a newline too
    // Three start-up blocks of 19 lines and 8 more make 65 lines, at indices 0..64. The press
    // gives 2 lines and its release 1, at 65..67; the closing silence takes 8, at 68..75; the last
    // 1 is the empty piece after the final newline. Together 77.
    QCOMPARE(lines.size(), 3 * 19 + 8 + 2 + 1 + 8 + 1);
    QCOMPARE(lines[0], QString("0 80 00 00"));
    // The last line of each start-up block is its program change, at 18, 18 + 19 = 37 and 37 + 19
    // = 56. The channels are 0, 1 and 2 and the programs 0, 16 (hex 10) and 32 (hex 20).
    QCOMPARE(lines[18], QString("0 C0 00"));
    QCOMPARE(lines[37], QString("0 C1 10"));
    QCOMPARE(lines[56], QString("0 C2 20"));
    // Frame 1 is white against the white start: nothing. Frame 2 presses switch 0 (note 36).
    const QStringList play = lines.mid(65, 3);
    // Hex 24 is note 36 and hex 60 is velocity 96. The note is switched off before it is switched
    // on, and released seven frames later. The patch stays in place to frame 10 without a second
    // press: a change in the picture plays, not darkness as such.
    QCOMPARE(play, (QStringList{"2 80 24 00", "2 90 24 60", "9 80 24 00"}));
    // Controller 7B (all notes off) and then 78 (all sound off) on channels 0, 1, 2 and 9: 4 x 2 =
    // 8 lines, stamped with the last frame.
    QCOMPARE(lines.mid(68, 8), (QStringList{"10 B0 7B 00", "10 B0 78 00", "10 B1 7B 00", "10 B1 78 00",
                                            "10 B2 7B 00", "10 B2 78 00", "10 B9 7B 00", "10 B9 78 00"}));
  }

  void startValuesApplyAfterStartUp() {
    QTemporaryDir dir;
    writeSequence(dir.path(), 3);
    const QString log = dir.filePath("midi.log");
    QProcess run;
    // The sequence has three frames, so the end after the first one comes from --frames and not
    // from the end of the source.
    run.start(program(), {"--headless", "--source", dir.filePath("frame%03d.png"), "--midi-log", log, "--pattern",
                          "8", "--program1", "5", "--frames", "1"});
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitCode(), 0);
    const QStringList lines = readLines(log);
    // After the start-up traffic: the drum layout's all-notes-off, then slot 0's change
    // although its row is disabled.
    QCOMPARE(lines[65 + 8 + 18], QString("0 C9 05"));  // the drums put slot 0 on channel 9
    // Index 92 comes right after that block. Frame 1 is plain white and plays nothing, so the
    // first line of the shutdown must stand here, already stamped with frame 1.
    QCOMPARE(lines[65 + 19 + 8], QString("1 B0 7B 00"));  // --frames 1: shutdown after one frame
  }

  // Makes the good and the damaged files that several tests share. A failure here makes Qt Test
  // skip the test functions, so a missing GStreamer plugin shows up here and not as a row of
  // puzzling failures later.
  void initTestCase() {
    QVERIFY(media.isValid());
    // Opening for writing is enough to create the file with no bytes in it. Both files are closed,
    // and the text written out, when this function returns, which is before a run reads them.
    QFile empty(media.filePath("empty.mp4"));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    QFile text(media.filePath("notes.txt"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a video\n");
    QDir().mkpath(media.filePath("gap"));
    QDir().mkpath(media.filePath("sizes"));
    // Number 3 is left out on purpose: the gap test expects f3.png to be named as missing and
    // f4.png as the first picture not read.
    for (int i : {1, 2, 4, 5}) {
      QImage image(160, 120, QImage::Format_RGB888);
      image.fill(Qt::white);
      QVERIFY(image.save(media.filePath(QString("gap/f%1.png").arg(i))));
    }
    // Three sequences of four pictures, each with one picture damaged in its own way.
    for (const char* folder : {"empty", "jpeg", "cut"}) {
      QDir().mkpath(media.filePath(folder));
      for (int i = 1; i <= 4; ++i) {
        QImage image(160, 120, QImage::Format_RGB888);
        image.fill(i % 2 ? Qt::white : Qt::gray);
        // Quality 100 makes Qt store a PNG with next to no compression. The plain picture thus
        // keeps about 160 x 120 x 3 = 57,600 bytes, and cutting the file in half surely takes away
        // picture data.
        QVERIFY(image.save(media.filePath(QString("%1/f%2.png").arg(folder).arg(i)), "PNG", 100));
      }
    }
    QFile(media.filePath("empty/f2.png")).resize(0);
    QImage photo(160, 120, QImage::Format_RGB888);
    photo.fill(Qt::darkBlue);
    // The explicit format wins over the file name, so this writes JPEG data into a file called
    // .png.
    QVERIFY(photo.save(media.filePath("jpeg/f3.png"), "JPEG"));
    // The last picture of the sequence is the damaged one: no later picture follows whose loss
    // could reveal the fault.
    cutFile(media.filePath("cut/f4.png"), 0.5);
    QVERIFY(photo.save(media.filePath("photo.png")));
    QVERIFY(photo.save(media.filePath("photo.jpg")));
    // The frames are compressed one by one and are of similar size, so half the bytes hold about
    // half the time: the 3.0 s of 6.0 s in the messages. A change of frame count or rate in
    // writeVideo must be carried over to those messages.
    QVERIFY(writeVideo(media.filePath("cut.avi"), "jpegenc ! avimux"));
    cutFile(media.filePath("cut.avi"), 0.5);
    // With faststart the index goes to the front of the file. Otherwise it would be at the end,
    // the cut would remove it, and the file could not be opened at all instead of ending early.
    QVERIFY(writeVideo(media.filePath("cut.mov"), "jpegenc ! qtmux faststart=true"));
    cutFile(media.filePath("cut.mov"), 0.5);
    // No buffers: a well-formed container that holds no picture, which must be told apart from a
    // file that cannot be decoded.
    QVERIFY(writeVideo(media.filePath("none.mkv"), "vp8enc ! matroskamux", 0));
    for (int i = 1; i <= 4; ++i) {
      // Frames of different sizes are scaled like any other.
      QImage other(i % 2 ? 320 : 64, i % 2 ? 240 : 48, QImage::Format_RGB888);
      // Odd numbers are 320 x 240, even ones 64 x 48. The first two are grey and the last two
      // black, so both sizes occur with each colour.
      other.fill(i < 3 ? Qt::gray : Qt::black);
      QVERIFY(other.save(media.filePath(QString("sizes/f%1.png").arg(i))));
    }
  }

  // Exit status 1 stands for a run that failed, 2 for a command line that was refused. The message
  // is the part of standard error that must appear; rows give just a piece of it where the rest
  // depends on the machine or the build.
  void failuresExitWithAClearMessage_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    const QString dir = media.path();
    QTest::newRow("a folder") << QStringList{"--headless", "--source", dir} << 1 << "is a folder, not a video file";
    QTest::newRow("an empty file") << QStringList{"--headless", "--source", dir + "/empty.mp4"} << 1
                                   << "empty.mp4': cannot be decoded";
    QTest::newRow("not a video") << QStringList{"--headless", "--source", dir + "/notes.txt"} << 1
                                 << "notes.txt': cannot be decoded";
    QTest::newRow("a gap in a sequence") << QStringList{"--headless", "--source", dir + "/gap/f%d.png"} << 1
                                         << "f3.png is missing, so " + dir + "/gap/f4.png and later were not read";
    // The one row that must succeed. Its empty message is contained in any text, and it also
    // switches off the count of lines in the test.
    QTest::newRow("frames of different sizes") << QStringList{"--headless", "--source", dir + "/sizes/f%d.png"}
                                               << 0 << "";
    QTest::newRow("an empty picture in a sequence") << QStringList{"--headless", "--source", dir + "/empty/f%d.png"} << 1
                                                    << "image sequence '" + dir + "/empty/f%d.png': " + dir + "/empty/f2.png is empty";
    QTest::newRow("JPEG data under a PNG name") << QStringList{"--headless", "--source", dir + "/jpeg/f%d.png"} << 1
                                                << dir + "/jpeg/f3.png holds JPEG data, not PNG";
    QTest::newRow("the last picture cut short") << QStringList{"--headless", "--source", dir + "/cut/f%d.png"} << 1
                                                << dir + "/cut/f4.png is cut short (";
    QTest::newRow("a cut AVI") << QStringList{"--headless", "--source", dir + "/cut.avi"} << 1
                               << "cut.avi': ended after 3.0 s of 6.0 s: the file looks truncated";
    // How far the run gets is left open here, unlike in the AVI row; just the full length and the
    // verdict are fixed.
    QTest::newRow("a cut QuickTime file") << QStringList{"--headless", "--source", dir + "/cut.mov"} << 1
                                          << "s of 6.0 s: the file looks truncated";
    QTest::newRow("a video without frames") << QStringList{"--headless", "--source", dir + "/none.mkv"} << 1
                                            << "none.mkv': holds no video frames";
    // The test pattern has no end of its own, so --frames 1 keeps the run short should the bad
    // soundfont be let through.
    QTest::newRow("not a soundfont") << QStringList{"--headless", "--source", "test", "--frames", "1", "--soundfont",
                                                    dir + "/notes.txt"}
                                     << 1 << "Soundfont " + dir + "/notes.txt is not a SoundFont file (SF2 or SF3)";
    QTest::newRow("not a soundfont, with a wav") << QStringList{"--headless", "--source", "test", "--frames", "1",
                                                                "--soundfont", dir + "/notes.txt", "--wav", dir + "/x.wav"}
                                                 << 1 << "notes.txt is not a SoundFont file";
    // The pictures of this source are good, as the row on different sizes shows, so the soundfont
    // is the one thing that can fail the run.
    QTest::newRow("not a soundfont, in a run on a file") << QStringList{"--headless", "--source", dir + "/sizes/f%d.png",
                                                                        "--soundfont", dir + "/notes.txt"}
                                                         << 1 << "notes.txt is not a SoundFont file";
    // The message is cut off at the bracket because the list of drivers after it depends on how
    // FluidSynth was built.
    QTest::newRow("an unknown audio driver")
        << QStringList{"--headless", "--source", "test", "--frames", "1", "--audio-driver", "nosuch"} << 1
        << "Audio driver nosuch is not built into this FluidSynth (it has ";
    QTest::newRow("the file audio driver") << QStringList{"--headless", "--source", "test", "--frames", "1",
                                                          "--audio-driver", "file"}
                                           << 1 << "Audio driver file writes a file, not sound";
    QTest::newRow("a missing soundfont") << QStringList{"--headless", "--source", "test", "--frames", "1", "--soundfont",
                                                        dir + "/gone.sf2"}
                                         << 1 << "Soundfont " + dir + "/gone.sf2 not found";
    QTest::newRow("unwritable recording") << QStringList{"--headless", "--source", "test", "--record",
                                                         "/nonexistent/run.mid"}
                                          << 1 << "/nonexistent/run.mid";
    // /dev/full is a Linux device that can be opened but refuses each write for lack of space.
    // This reaches the failure while writing; the row on the unwritable log reaches the one on
    // creating the file.
    QTest::newRow("a full disk under the log") << QStringList{"--headless", "--source", dir + "/sizes/f%d.png",
                                                              "--midi-log", "/dev/full"}
                                               << 1 << "writing the MIDI log '/dev/full' failed: No space left on device";
    QTest::newRow("a folder as the wav") << QStringList{"--headless", "--source", "test", "--wav", dir} << 2
                                         << "is a folder, not a file";
    QTest::newRow("missing file") << QStringList{"--headless", "--source", "/nonexistent/clip.mp4"} << 1
                                  << "/nonexistent/clip.mp4";
    QTest::newRow("chord out of range") << QStringList{"--headless", "--chord", "12"} << 2 << "--chord: '12'";
    QTest::newRow("unwritable log") << QStringList{"--headless", "--source", "test", "--midi-log",
                                                   "/nonexistent/dir/midi.log"}
                                    << 1 << "cannot create MIDI log '/nonexistent/dir/midi.log'";
  }
  // Runs once for each row above.
  void failuresExitWithAClearMessage() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, message);
    QProcess run;
    run.start(program(), args);
    QVERIFY(run.waitForFinished(60000));
    // A refused command line is followed by a second line that points to --help, which is why
    // status 2 allows two lines below and status 1 just one.
    QCOMPARE(run.exitCode(), status);
    const QString err = QString::fromUtf8(run.readAllStandardError());
    QVERIFY2(err.contains(message), qPrintable(err));
    // One line, and nothing from the libraries underneath, nor the window's status text.
    if (!message.isEmpty()) QCOMPARE(err.count('\n'), status == 2 ? 2 : 1);
    // Holds for the row without a message too, where the lines are not counted.
    QVERIFY2(!err.contains("Invalid video driver."), qPrintable(err));
  }

  // The window says what fails in its status bar and also once on standard error.
  void theWindowWritesItsWarningsOnce() {
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Qt's offscreen platform draws into memory, so the window can open on a machine without a
    // display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", media.filePath("config"));  // no settings of the user's
    run.setProcessEnvironment(env);
    run.start(program(), {"--source", "/nonexistent/clip.mp4", "--midi", "none"});
    QVERIFY(run.waitForStarted());
    QString err;
    // The macro evaluates its condition again and again, and each read empties the pipe.
    // Collecting the pieces in err finds the text even if it arrives in parts, and keeps what came
    // before it.
    QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromUtf8(run.readAllStandardError())).contains("no such file"), 20000);
    // The window would stay open for ever; SIGTERM must close it in an orderly way, with exit code
    // 0.
    run.terminate();
    QVERIFY(run.waitForFinished(20000));
    // Fetches what was written between the last look and the exit. Without it a repeated warning
    // could slip past the exact comparison.
    err += QString::fromUtf8(run.readAllStandardError());
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(err, QString("quavomat: file '/nonexistent/clip.mp4': no such file\n"));
  }

  // At real pace (a live output) as when pulled: a file that breaks is not retried like a
  // camera; the run ends with the failure.
  void aFileThatBreaksAtRealPaceEndsTheRun() {
    QTemporaryDir dir;
    writeSequence(dir.path(), 8);
    {
      QFile last(dir.filePath("frame008.png"));
      // Read and write, since opening for writing alone would empty the file. Byte 60 lies behind
      // the 8-byte PNG signature and the 25-byte header chunk, so the file still passes for a PNG
      // of the right size and length and breaks further in. The enclosing block closes it before
      // the program starts.
      QVERIFY(last.open(QIODevice::ReadWrite));
      last.seek(60);
      last.write("damaged");
    }
    const QString log = dir.filePath("midi.log");
    QProcess run;
    // The live output is what makes the run keep real pace; the log is written alongside it.
    run.start(program(), {"--headless", "--source", dir.filePath("frame%03d.png"), "--midi", "synth", "--midi-log",
                          log});
    QVERIFY(run.waitForFinished(60000));
    const QString err = QString::fromUtf8(run.readAllStandardError());
    QVERIFY2(run.exitCode() == 1, qPrintable(err));
    QVERIFY2(err.contains("image sequence '"), qPrintable(err));
    QVERIFY2(!err.contains("retrying"), qPrintable(err));
    // What sounded was silenced: the log ends with the shutdown's silence.
    const QStringList lines = readLines(log);
    // Makes sure that the start index size() - 9 below is a real position in the list.
    QVERIFY(lines.size() > 9);
    // The last nine entries are the eight lines of silence and the empty piece after the final
    // newline. An all-notes-off for each of channels 0, 1, 2 and 9 makes four.
    QCOMPARE(lines.mid(lines.size() - 9, 8).join('|').count(" 7B 00"), 4);
  }

  void listedSourcesSayWhenThereIsNoCamera() {
    QProcess run;
    run.start(program(), {"--list-sources"});
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitCode(), 0);
    const QString out = QString::fromUtf8(run.readAllStandardOutput());
    QVERIFY2(out.contains("test\tthe test pattern\n"), qPrintable(out));
    // Device nodes are listed by QDir under the System filter; without it the list would be empty
    // even with a camera plugged in. The test thus expects what fits the machine it runs on.
    const bool anyCamera = !QDir("/dev").entryList({"video*"}, QDir::System).isEmpty();
    QCOMPARE(out.contains("camera\tno camera found\n"), !anyCamera);
  }

  void aSinglePictureIsOneFrame_data() {
    QTest::addColumn<QString>("picture");
    QTest::newRow("png") << media.filePath("photo.png");
    QTest::newRow("jpeg") << media.filePath("photo.jpg");
  }
  // A picture is a source that ends by itself: without --frames the run must stop after one frame,
  // with nothing on standard error.
  void aSinglePictureIsOneFrame() {
    QFETCH(QString, picture);
    QProcess run;
    run.start(program(), {"--headless", "--source", picture, "--stats"});
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(QString::fromUtf8(run.readAllStandardError()), QString());
    QCOMPARE(run.exitCode(), 0);
    QVERIFY(QString::fromUtf8(run.readAllStandardOutput()).contains("frames analysed: 1\n"));
  }

  // A file that fails halfway is reported, and the recordings keep what was played before.
  void aCutFileKeepsWhatItHad() {
    QTemporaryDir dir;
    const QString log = dir.filePath("midi.log"), mid = dir.filePath("run.mid");
    // A copy in the test's own folder keeps the shared file out of reach of this run.
    QFile::copy(media.filePath("cut.avi"), dir.filePath("cut.avi"));
    QProcess run;
    run.start(program(), {"--headless", "--source", dir.filePath("cut.avi"), "--midi-log", log, "--record", mid, "--pattern", "4"});
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitCode(), 1);
    const QString err = QString::fromUtf8(run.readAllStandardError());
    QCOMPARE(err.count('\n'), 1);
    QVERIFY2(err.contains("ended after 3.0 s of 6.0 s: the file looks truncated"), qPrintable(err));
    const QStringList lines = readLines(log);
    // 65 start-up lines, 8 of closing silence and the empty last entry make 74, so anything above
    // that was sent in between.
    QVERIFY2(lines.size() > 66 + 8, "the frames before the cut were played");
    // The last message of the shutdown, all sound off on channel 9: the failure took the orderly
    // way out.
    QVERIFY2(lines[lines.size() - 2].endsWith(" B9 78 00"), qPrintable(lines[lines.size() - 2]));
    QVERIFY(QFileInfo(mid).size() > 0);
    // No partial file may be left beside the finished recording.
    QVERIFY(!QFile::exists(mid + ".part"));
  }

  // Retrying is for cameras: a file played at its real pace that fails ends the run, once.
  void aFailingFileAtRealPaceEndsTheRun_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("message");
    QTest::newRow("a damaged picture") << media.filePath("jpeg/f%d.png") << "f3.png holds JPEG data, not PNG";
    QTest::newRow("a cut AVI") << media.filePath("cut.avi") << "ended after 3.0 s of 6.0 s: the file looks truncated";
  }
  void aFailingFileAtRealPaceEndsTheRun() {
    QFETCH(QString, source);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString log = dir.filePath("midi.log");
    QProcess run;
    // Naming a live output plays the file at its real pace.
    run.start(program(), {"--headless", "--source", source, "--midi", "synth", "--midi-log", log});
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitCode(), 1);
    const QString err = QString::fromUtf8(run.readAllStandardError());
    QVERIFY2(err.contains(message), qPrintable(err));
    // Reported once: neither a retry nor a second report at the end of the run may repeat it.
    QCOMPARE(err.count(message), 1);
    QVERIFY2(!err.contains("retrying"), qPrintable(err));
    const QStringList lines = readLines(log);
    QVERIFY2(lines[lines.size() - 2].endsWith(" B9 78 00"), qPrintable(lines[lines.size() - 2]));
  }

  void liveTestPatternRunsForTheGivenFrames() {
    QTemporaryDir dir;
    const QString log = dir.filePath("midi.log");
    QProcess run;
    run.start(program(), {"--headless", "--source", "test", "--frames", "5", "--midi-log", log});
    QVERIFY(run.waitForFinished(60000));
    QVERIFY2(run.exitCode() == 0, run.readAllStandardError().constData());
    const QStringList lines = readLines(log);
    QVERIFY(lines.size() > 66);
    // The frame number in front shows that the shutdown came at frame 5, as --frames asked.
    QVERIFY2(lines[lines.size() - 2].startsWith("5 B9 78 00"), qPrintable(lines[lines.size() - 2]));
  }

  // White frames; frame 4 is darker all over (as a camera's exposure step makes it), frame 5
  // adds the dark patch on the arc's first switch (note 36).
  void theSceneGuardHoldsBackAStepOfTheWholePicture_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("pressedByTheStep");
    QTest::addColumn<int>("pressedAfter");
    // With the guard off all 16 switches go at frame 4, and the first one, just pressed, is not
    // pressed again by the patch a frame later. With it on the order is turned round: 0, then 1.
    QTest::newRow("guard off: the step presses every switch of the arc") << QStringList{} << 16 << 0;
    QTest::newRow("guard on: nothing, then the hand") << QStringList{"--scene-guard"} << 0 << 1;
  }
  void theSceneGuardHoldsBackAStepOfTheWholePicture() {
    QFETCH(QStringList, options);
    QFETCH(int, pressedByTheStep);
    QFETCH(int, pressedAfter);
    QTemporaryDir dir;
    for (int i = 1; i <= 5; ++i) {
      QImage image(160, 120, QImage::Format_RGB888);
      // From 255 to 200 is a step of 55 a pixel, 25 x 55 = 1375 for a cell of 5 x 5. That is well
      // over the default threshold of 30 x 25 = 750, so without the guard each cell counts as
      // changed.
      image.fill(i >= 4 ? QColor(200, 200, 200) : Qt::white);
      if (i == 5)
        for (int y = 80; y < 85; ++y)
          for (int x = 150; x < 155; ++x) image.setPixelColor(x, y, Qt::black);
      QVERIFY(image.save(dir.filePath(QString("frame%1.png").arg(i, 3, 10, QChar('0')))));
    }
    QString failure;
    const QStringList lines = playSequence(dir, options, failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // Counts the note-ons on channel 0 in one frame. The space after the number and the status
    // byte keeps frame 4 from matching frame 40 or a data byte of 90.
    const auto noteOns = [&](const QString& frame) {
      int n = 0;
      for (const QString& line : lines)
        if (line.startsWith(frame + " 90 ")) ++n;
      return n;
    };
    QCOMPARE(noteOns("4"), pressedByTheStep);
    QCOMPARE(noteOns("5"), pressedAfter);
  }

  // A grey patch slides into the arc's first switch (note 36) one pixel column a frame: 400
  // a frame against T = 750, never enough in one frame; over two it is 800.
  void theSlideCatchPressesAHandThatSlidesIn_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("noteOns");
    QTest::newRow("off: nothing") << QStringList{} << QStringList{};
    QTest::newRow("on: once, two frames in") << QStringList{"--slide-catch"} << QStringList{"5 90 24 60"};
  }
  void theSlideCatchPressesAHandThatSlidesIn() {
    QFETCH(QStringList, options);
    QFETCH(QStringList, noteOns);
    QTemporaryDir dir;
    for (int i = 1; i <= 10; ++i) {
      QImage image(160, 120, QImage::Format_RGB888);
      image.fill(Qt::white);
      // The patch is i - 3 columns wide, from none in frame 3 to all five from frame 8 on, and
      // grows to the left from column 154. Each new column adds 5 pixels x (255 - 175) = 400.
      // Frame 4 differs from frame 3 by 400, frame 5 by 800, which is above 750: hence a press in
      // frame 5.
      for (int y = 80; y < 85; ++y)
        for (int x = 155 - std::clamp(i - 3, 0, 5); x < 155; ++x) image.setPixelColor(x, y, QColor(175, 175, 175));
      QVERIFY(image.save(dir.filePath(QString("frame%1.png").arg(i, 3, 10, QChar('0')))));
    }
    QString failure;
    const QStringList lines = playSequence(dir, options, failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QStringList seen;
    // Start-up and frame 1 are left out. Comparing the whole list also shows that the patch, which
    // goes on growing to frame 8, does not press again.
    for (const QString& line : lines)
      if (line.section(' ', 1, 1) == "90" && line.section(' ', 0, 0).toInt() > 1) seen << line;
    QCOMPARE(seen, noteOns);
  }

  void theCalibrationSaysHowManyCellsItRaised() {
    QTemporaryDir dir;
    // 20 frames at 15 a second: the learning (1 s from the second frame) ends before the run.
    for (int i = 1; i <= 20; ++i) {
      QImage image(160, 120, QImage::Format_RGB888);
      image.fill(Qt::white);
      // A flickering patch on cell (1, 16): darker in every other frame.
      if (i % 2 == 0)
        for (int y = 80; y < 85; ++y)
          for (int x = 150; x < 155; ++x) image.setPixelColor(x, y, QColor(150, 150, 150));
      QVERIFY(image.save(dir.filePath(QString("frame%1.png").arg(i, 3, 10, QChar('0')))));
    }
    QProcess run;
    run.start(program(), {"--headless", "--source", dir.filePath("frame%03d.png"), "--calibrate", "1"});
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitCode(), 0);
    const QString err = QString::fromUtf8(run.readAllStandardError());
    // 160 / 5 = 32 columns times 120 / 5 = 24 rows are 768 cells. The patch swings by 105 a pixel,
    // 25 x 105 = 2625 a cell, and fills one cell exactly, so one cell is raised.
    QVERIFY2(err.contains("quavomat: noise calibration: 1 of 768 cells raised above threshold 30\n"), qPrintable(err));
    QProcess shortRun;
    // Twenty frames last 20 / 15 = 1.3 s, too short for five seconds of learning. That is reported
    // but does not fail the run.
    shortRun.start(program(), {"--headless", "--source", dir.filePath("frame%03d.png"), "--calibrate", "5"});
    QVERIFY(shortRun.waitForFinished(60000));
    QCOMPARE(shortRun.exitCode(), 0);
    QVERIFY(QString::fromUtf8(shortRun.readAllStandardError()).contains("did not finish: the run ended first"));
    // An instrument keeps the scene guard but not the calibration, which is asked for at each start.
    const QString saved = dir.filePath("guarded.json");
    QProcess save;
    save.start(program(), {"--headless", "--source", dir.filePath("frame%03d.png"), "--frames", "1", "--scene-guard",
                           "--save-instrument", saved});
    QVERIFY(save.waitForFinished(60000));
    QVERIFY2(save.exitCode() == 0, save.readAllStandardError().constData());
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("\"sceneGuard\": true"));
    QProcess withInstrument;
    // Loading the instrument brings the scene guard back; the calibration must still learn the
    // same single cell with the guard on.
    withInstrument.start(program(),
                         {"--headless", "--source", dir.filePath("frame%03d.png"), "--instrument", saved, "--calibrate", "1"});
    QVERIFY(withInstrument.waitForFinished(60000));
    QCOMPARE(withInstrument.exitCode(), 0);
    const QString said = QString::fromUtf8(withInstrument.readAllStandardError());
    QVERIFY2(said.contains("quavomat: noise calibration: 1 of 768 cells raised above threshold 30\n"), qPrintable(said));
  }

  // Four seconds of a lamp's flicker on a rolling shutter (bands of light rolling down the
  // picture, 20 levels either side of 170), with a dark patch on the arc's first switch (note 36)
  // from frame 40 to 47 and from frame 54 on. At threshold 15 the scene guard holds back every
  // frame of it.
  void aGuardThatHoldsBackEveryFrameSaysSo_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("said");
    QTest::addColumn<int>("handPresses");
    QTest::newRow("guard: silent, and said after 2 s") << QStringList{"--scene-guard", "--threshold", "15"} << true << 0;
    QTest::newRow("guard and calibration: the flicker is learnt, the hand plays")
        << QStringList{"--scene-guard", "--threshold", "15", "--calibrate", "1"} << false << 2;
  }
  void aGuardThatHoldsBackEveryFrameSaysSo() {
    QFETCH(QStringList, options);
    QFETCH(bool, said);
    QFETCH(int, handPresses);
    QTemporaryDir dir;
    for (int i = 1; i <= 60; ++i) {
      QImage image(160, 120, QImage::Format_RGB888);
      for (int y = 0; y < 120; ++y) {
        // The bands are 60 rows high and move down 15 rows, a quarter of that, with each frame, so
        // the pattern repeats every four frames. Row 15 runs through 190, 170, 150, 170.
        const int v = int(std::lround(170 + 20 * std::sin(2 * M_PI * (y / 60.0 - 0.25 * (i - 1)))));
        for (int x = 0; x < 160; ++x) image.setPixelColor(x, y, QColor(v, v, v));
      }
      // Here i counts from 1, while the frames in the description above count from 0: files 041 to
      // 048 are frames 40 to 47, and 055 is frame 54. The patch comes twice, hence the two presses
      // expected once the flicker is learnt.
      if ((i >= 41 && i <= 48) || i >= 55)
        for (int y = 80; y < 85; ++y)
          for (int x = 150; x < 155; ++x) image.setPixelColor(x, y, QColor(20, 20, 20));
      QVERIFY(image.save(dir.filePath(QString("frame%1.png").arg(i, 3, 10, QChar('0')))));
    }
    const QString log = dir.filePath("midi.log");
    QProcess run;
    run.start(program(), QStringList{"--headless", "--source", dir.filePath("frame%03d.png"), "--midi-log", log} + options);
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitCode(), 0);
    const QString err = QString::fromUtf8(run.readAllStandardError());
    // Decoded as UTF-8 because of the dash, which is not ASCII.
    const QString notice = QString::fromUtf8(
        "quavomat: the scene guard has held back every frame for 2 s: the picture keeps changing as a whole — a "
        "flickering lamp?\n");
    // Compares two truths, so the row with calibration also fails if the notice does appear.
    QVERIFY2(err.contains(notice) == said, qPrintable(err));
    int presses = 0;
    for (const QString& line : readLines(log))
      if (line.contains(" 90 24 ")) ++presses;
    QCOMPARE(presses, handPresses);
  }

  // The dark patch of writeSequence on the arc's first switch, cell (1, 16): muted, it plays
  // nothing; an instrument saved with it keeps it, and --mute-cells none clears the instrument's.
  void mutedCellsPlayNothing() {
    QTemporaryDir dir;
    writeSequence(dir.path(), 4);
    const QString saved = dir.filePath("walkway.json");
    // The order of the rows matters: the fourth run saves the instrument that the fifth and sixth
    // load. The third mutes rows 0..15 and 17..23 whole and row 16 from column 2 on, which leaves
    // cells (0, 16) and (1, 16) free, so the switch still plays.
    const struct {
      QStringList options;
      int presses;
    } runs[] = {
        {{}, 1},
        {{"--mute-cells", "1:16"}, 0},
        {{"--mute-cells", "0-31:0-15,2-31:16,0-31:17-23"}, 1},
        {{"--mute-cells", "0-3:14-19", "--save-instrument", saved}, 0},
        {{"--instrument", saved}, 0},
        {{"--instrument", saved, "--mute-cells", "none"}, 1},
    };
    for (const auto& r : runs) {
      QString failure;
      const QStringList lines = playSequence(dir, r.options, failure);
      QVERIFY2(failure.isEmpty(), qPrintable(r.options.join(' ') + ": " + failure));
      // Note-ons on channel 0 in any frame; the anchor and the digits keep the status byte from
      // being confused with a data byte.
      QCOMPARE(lines.filter(QRegularExpression("^\\d+ 90 ")).size(), r.presses);
    }
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The muted range is saved as it was written on the command line, not cell by cell. Spacing
    // and comma are part of the check, so a change to the layout of the saved file shows here.
    QVERIFY(file.readAll().contains("  \"mutedCells\": [\"0-3:14-19\"],\n"));
    // Muting every switch is said.
    QProcess silent;
    silent.start(program(), {"--headless", "--source", dir.filePath("frame%03d.png"), "--mute-cells", "0-31:0-23"});
    QVERIFY(silent.waitForFinished(60000));
    QCOMPARE(silent.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(silent.readAllStandardError()),
             QString("quavomat: every switch lies on a cell that never plays: nothing will sound\n"));
    // Cells of the small grid on an instrument played with large switches are the same place.
    QProcess large;
    // Large switches make cells of 160 / 20 = 8 pixels, so the rows end at 14 and a range from row
    // 20 is refused as a mistake on the command line. The ranges of the loaded instrument, rows
    // 14-19 of the small grid, must not be what is complained about.
    large.start(program(), {"--headless", "--source", dir.filePath("frame%03d.png"), "--instrument", saved,
                            "--large-switches", "--mute-cells", "0-31:20-23"});
    QVERIFY(large.waitForFinished(60000));
    QCOMPARE(large.exitCode(), 2);
    QCOMPARE(QString::fromUtf8(large.readAllStandardError()),
             QString("quavomat: --mute-cells: '0-31:20-23' lies outside the grid of 20 x 15 cells (columns 0..19, rows "
                     "0..14)\nTry 'quavomat --help'.\n"));
  }

  void statsReportFramesAndLatency() {
    QProcess run;
    run.start(program(), {"--headless", "--source", "test", "--frames", "20", "--midi", "none", "--stats"});
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitCode(), 0);
    const QString out = QString::fromUtf8(run.readAllStandardOutput());
    QVERIFY2(out.contains("frames analysed: 20\n"), qPrintable(out));
    // The times differ from run to run, so the labels and the number of frames are checked and not
    // the values.
    QVERIFY2(out.contains("latency from frame to end of analysis: 20 frames, median "), qPrintable(out));
    QVERIFY2(out.contains("latency from frame to first note-on: "), qPrintable(out));
    const QRegularExpression delivered("frames delivered: (\\d+)");
    const QRegularExpressionMatch m = delivered.match(out);
    QVERIFY(m.hasMatch());
    // The source may deliver more frames than were analysed, so this is a lower bound.
    QVERIFY(m.captured(1).toInt() >= 20);
  }

  void aSignalEndsTheRunCleanly() {
    QTemporaryDir dir;
    const QString log = dir.filePath("midi.log");
    QProcess run;
    run.start(program(), {"--headless", "--source", "test", "--midi-log", log});
    QVERIFY(run.waitForStarted());
    // Wait until frames are being analysed (the first frame's messages are in the log).
    QTRY_VERIFY_WITH_TIMEOUT(readLines(log).size() > 67, 20000);
    run.terminate();  // SIGTERM
    QVERIFY(run.waitForFinished(20000));
    // A process killed by the signal would show as a crash here; a normal exit means that the
    // program caught it and shut down itself.
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 0);
    const QStringList lines = readLines(log);
    QVERIFY2(lines[lines.size() - 2].endsWith(" B9 78 00"), qPrintable(lines[lines.size() - 2]));
    // Together with the line before, this marks both ends of the eight lines of silence: size() -
    // 9 is the first, size() - 2 the last.
    QVERIFY(lines[lines.size() - 9].endsWith(" B0 7B 00"));
  }
};

// Sets up a QCoreApplication without a GUI, so the tests themselves need no display; QImage works
// without one.
QTEST_GUILESS_MAIN(HeadlessRunTest)
#include "HeadlessRunTest.moc"
