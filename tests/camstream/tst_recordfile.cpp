// A recording that never reaches its normal stop stays playable: the engine recording in a child
// process killed with SIGKILL, and a save volume that fills up mid-recording (a small tmpfs in a
// private mount namespace of the child). Camera: GStreamer's videotestsrc; microphone: the private
// PulseAudio of with-peers.sh.

#include "XController.h"
#include "XRecordFile.h"
#include "childprocess.h"
#include "peers.h"
#include "tst_mux_reader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

namespace {

constexpr int kW = 640;
constexpr int kH = 360;
const char kComment[] = R"({"Resolution":"640X360","StartTime":"1765698000","VisualAngle":"前视角"})";
// Exit code of the full-disk child when it cannot make its own mount namespace (not root).
constexpr int kNoNamespace = 77;
// Size of the full save volume: a few seconds of the recording below.
const char kVolumeSize[] = "size=320k";

QByteArray camera(const char *pattern)
{
    return QString("videotestsrc pattern=%1 is-live=true ! video/x-raw,width=%2,height=%3,framerate=25/1 ! "
                   "videoconvert ! appsink")
        .arg(pattern)
        .arg(kW)
        .arg(kH)
        .toUtf8();
}

// Preview and recording as the record page starts them: no "GOPInSecond" (interval 0).
bool startRecording(const QString &file)
{
    XController *ctl = XController::Get();
    ctl->setEnableAudio(true);
    ctl->camIndex = 0;
    ctl->camSetting = EncSetting { 25, 0.125, kW, kH };
    ctl->set_gopinsecond = 0;
    if (!ctl->StartPreview()) {
        std::printf("PREVIEW FAILED %s\n", qPrintable(ctl->err));
        return false;
    }
    ctl->setSFilename(file.toStdString());
    if (!ctl->StartRecord(kComment) || !ctl->StartProcess()) {
        std::printf("RECORD FAILED %s\n", qPrintable(ctl->err));
        return false;
    }
    return true;
}

} // namespace

// Records into $RECORD_FILE until it is killed.
QUORVEX_CHILD_CASE(recordUntilKilled)
{
    if (!startRecording(QString::fromLocal8Bit(qgetenv("RECORD_FILE"))))
        return 2;
    std::printf("RECORDING\n");
    std::fflush(stdout);
    return qApp->exec();
}

// Mounts a small tmpfs on $RECORD_DIR in a mount namespace of its own, records into it until the
// engine reports the write failure, stops the recording as the record page does and copies the
// file to $RECORD_OUT (outside the namespace's mount, so the test sees it).
QUORVEX_CHILD_CASE_NOAPP(recordOntoFullDisk)
{
    const QByteArray dir = qgetenv("RECORD_DIR");
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || mount("quorvex-full", dir.constData(), "tmpfs", 0, kVolumeSize) != 0) {
        std::printf("NO NAMESPACE %s\n", std::strerror(errno));
        return kNoNamespace;
    }
    QApplication app(childCaseArgc(), childCaseArgv());
    const QString file = QString::fromLocal8Bit(dir) + "/full.mp4";
    if (!startRecording(file))
        return 2;
    XController *ctl = XController::Get();
    QList<int> codes;
    QObject::connect(ctl, &XController::sigStatus, &app, [&](int st) {
        codes << st;
        if (st == XController::RECORDER + 4 && codes.count(st) == 1)
            QTimer::singleShot(0, &app, [&] {
                ctl->StopRecord();
                app.quit();
            });
    });
    QTimer::singleShot(30000, &app, &QCoreApplication::quit);
    app.exec();
    const bool failed = codes.contains(XController::RECORDER + 4);
    if (!failed)
        ctl->StopRecord();
    // The file's closing (203) arrives queued.
    QElapsedTimer wait;
    wait.start();
    while (!codes.contains(XController::RECORDER + 3) && wait.elapsed() < 5000)
        app.processEvents(QEventLoop::AllEvents, 50);
    ctl->Close();
    QStringList text;
    for (int c : codes)
        text << QString::number(c);
    std::printf("CODES %s\n", qPrintable(text.join(',')));
    const QString out = QString::fromLocal8Bit(qgetenv("RECORD_OUT"));
    QFile::remove(out);
    if (!QFile::copy(file, out))
        return 3;
    return failed ? 0 : 4;
}

class TestRecordFile : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        if (!Peers::pulse())
            QSKIP("needs the private PulseAudio of scripts/with-peers.sh (PEERS pulse)");
        QVERIFY(dir.isValid());
    }

    // Killed after about 10 s of recording: the file plays to within 2 s of the kill, every
    // picture in it decodes, the sound is there, key frames come every second (no interval set),
    // and finishing it afterwards makes its header state the length.
    void killedRecordingPlays()
    {
        const QString file = dir.filePath("killed.mp4");
        ChildHandle child;
        QVERIFY(child.startChildCase("recordUntilKilled", dir.path(),
                                     { "QUORVEX_CAMERA=" + camera("ball"), "RECORD_FILE=" + file }));
        QVERIFY2(child.waitForOutput("RECORDING", 20000), child.result().out + child.result().err);
        QElapsedTimer recording;
        recording.start();
        QTest::qWait(10000);
        child.kill(SIGKILL);
        const double killedAt = recording.elapsed() / 1000.0;
        QVERIFY(child.waitForExit(5000));
        QCOMPARE(child.result().termSignal, SIGKILL);

        MediaFacts f = readMedia(file);
        QVERIFY2(f.opened, qPrintable(f.error));
        const QString facts = QString("killed after %1 s; video ends %2 s, %3 pictures, %4 key frames, audio ends %5 s")
                                  .arg(killedAt)
                                  .arg(f.videoEndSec)
                                  .arg(f.videoPackets)
                                  .arg(f.keyFrames)
                                  .arg(f.audioEndSec);
        qInfo().noquote() << facts;
        QCOMPARE(f.comment, QString::fromUtf8(kComment));
        QVERIFY2(f.videoEndSec > killedAt - 2 && f.videoEndSec <= killedAt + 0.5, qPrintable(facts));
        QVERIFY2(f.audioEndSec > killedAt - 2.5, qPrintable(facts));
        QCOMPARE(f.decodedVideoFrames, f.videoPackets);
        QVERIFY2(f.audioRms > 1000, qPrintable(QString::number(f.audioRms)));
        QVERIFY2(std::abs(f.keyFrames - int(f.videoEndSec)) <= 1, qPrintable(facts));

        const XRecordFile::Finish done = XRecordFile::FinishRecordingFile(file.toStdString());
        QVERIFY2(done.ok, done.error.c_str());
        MediaFacts g = readMedia(file, ReadOptions { false, 0, -1, 5000000 });
        QVERIFY2(g.opened, qPrintable(g.error));
        const double header = movieHeaderSeconds(file);
        QVERIFY2(std::fabs(header - g.durationSec) < 0.01,
                 qPrintable(QString("header %1 s, streams %2 s").arg(header).arg(g.durationSec)));
        QVERIFY(g.durationSec > killedAt - 2);
    }

    // The save volume fills mid-recording: the engine reports the write failure (204), the
    // recording is stopped, and the file keeps everything up to its last complete fragment, with
    // its length in the header.
    void fullDiskLeavesPlayableFile()
    {
        const QString mountPoint = dir.filePath("volume");
        QVERIFY(QDir().mkpath(mountPoint));
        const QString out = dir.filePath("full-copy.mp4");
        const ChildResult r = runChildCase("recordOntoFullDisk", dir.path(),
                                           { "QUORVEX_CAMERA=" + camera("snow"), "RECORD_DIR=" + mountPoint,
                                             "RECORD_OUT=" + out },
                                           45000);
        if (r.exitCode == kNoNamespace)
            QSKIP(qPrintable("no private mount namespace here: " + r.out.trimmed()));
        QVERIFY2(r.exitCode == 0, r.out + r.err.right(3000));
        // The file opened (202), a write failed (204, reported once), the file was closed (203).
        const int at = r.out.indexOf("CODES ");
        QVERIFY2(at >= 0, r.out);
        const QStringList codes = QString::fromLatin1(r.out.mid(at + 6)).section('\n', 0, 0).split(',');
        QVERIFY2(codes.count("204") == 1 && codes.indexOf("202") < codes.indexOf("204")
                     && codes.indexOf("204") < codes.indexOf("203") && codes.indexOf("202") >= 0,
                 r.out);

        MediaFacts f = readMedia(out);
        QVERIFY2(f.opened, qPrintable(f.error));
        const QString facts = QString("%1 bytes; video ends %2 s, %3 pictures; header %4 s, streams %5 s")
                                  .arg(QFileInfo(out).size())
                                  .arg(f.videoEndSec)
                                  .arg(f.videoPackets)
                                  .arg(movieHeaderSeconds(out))
                                  .arg(f.durationSec);
        qInfo().noquote() << facts;
        QCOMPARE(f.comment, QString::fromUtf8(kComment));
        QVERIFY2(f.videoEndSec > 1.5, qPrintable(facts));
        QCOMPARE(f.decodedVideoFrames, f.videoPackets);
        QVERIFY2(std::fabs(movieHeaderSeconds(out) - f.durationSec) < 0.01, qPrintable(facts));
    }
};

QUORVEX_TEST_MAIN(TestRecordFile)
#include "tst_recordfile.moc"
