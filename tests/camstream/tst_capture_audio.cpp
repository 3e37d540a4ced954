// Audio capture: blocks from the default input (a private PulseAudio playing a sine), a
// machine without an input device, and reads that break off or arrive in bursts.
#include "XAudioRecord.h"
#include "childprocess.h"
#include "peers.h"
#include "tempworkdir.h"

#include <QAudioDeviceInfo>
#include <QElapsedTimer>
#include <QMutex>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <deque>

namespace {

double Rms(const XData& d)
{
    const qint16* s = reinterpret_cast<const qint16*>(d.data);
    const int n = d.size / 2;
    double sum = 0;
    for (int i = 0; i < n; ++i)
        sum += double(s[i]) * s[i];
    return n ? std::sqrt(sum / n) : 0;
}

// Gives scripted reads: each step is either bytes (delivered in one read) or an error. `*done`
// turns true when a read comes after the last step: the reader has dealt with every step.
class ScriptedDevice : public QIODevice
{
public:
    struct Step {
        QByteArray bytes;
        bool error = false;
    };
    ScriptedDevice(std::deque<Step> s, std::atomic<bool>* done)
        : steps(std::move(s))
        , done(done)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        QMutexLocker lock(&mutex);
        if (steps.empty()) {
            *done = true;
            return 0;
        }
        Step& step = steps.front();
        qint64 n = -1;
        if (step.error) {
            steps.pop_front();
        } else {
            n = qMin<qint64>(maxSize, step.bytes.size());
            memcpy(data, step.bytes.constData(), size_t(n));
            step.bytes.remove(0, int(n));
            if (step.bytes.isEmpty())
                steps.pop_front();
        }
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QMutex mutex;
    std::deque<Step> steps;
    std::atomic<bool>* done;
};

class ScriptedRecord : public CXAudioRecord
{
public:
    explicit ScriptedRecord(std::deque<ScriptedDevice::Step> steps)
        : script(std::move(steps))
    {
    }

protected:
    QIODevice* OpenInput() override
    {
        device = std::make_unique<ScriptedDevice>(script, &scriptRead);
        return device.get();
    }
    void CloseInput() override { device.reset(); }

public:
    std::atomic<bool> scriptRead { false }; // a read came after the last scripted step

private:
    std::deque<ScriptedDevice::Step> script;
    std::unique_ptr<ScriptedDevice> device;
};

std::vector<XData> Drain(XDataThread& q)
{
    std::vector<XData> items;
    for (XData d = q.Pop(); d.size > 0; d = q.Pop())
        items.push_back(std::move(d));
    return items;
}

} // namespace

QUORVEX_CHILD_CASE(audioWithoutServer)
{
    // The sound server is unreachable: no default input device.
    if (!QAudioDeviceInfo::defaultInputDevice().isNull())
        return 3;
    CXAudioRecord rec;
    const bool opened = rec.Init();
    const bool running = rec.isRunning();
    rec.Stop();
    return opened ? 1 : (running ? 2 : 0);
}

class TestCaptureAudio : public QObject
{
    Q_OBJECT
private slots:
    void blocksFromDefaultInput();
    void reopenAfterStop();
    void noInputDeviceFailsCleanly();
    void partialBlockBeforeErrorIsDiscarded();
    void burstKeepsBlockSpacing();
    void recorderInstances();
};

void TestCaptureAudio::blocksFromDefaultInput()
{
    if (!Peers::pulse())
        QSKIP("needs the pulse peer");
    QVERIFY(!QAudioDeviceInfo::defaultInputDevice().isNull());
    CXAudioRecord rec;
    QVERIFY(rec.Init());
    QVERIFY(rec.Start());
    QCOMPARE(rec.BlockBytes(), 4096);

    // The first data takes up to about a second and a half to arrive: wait for sound.
    std::vector<XData> blocks;
    bool sound = false;
    QElapsedTimer clock;
    clock.start();
    while (!sound && clock.elapsed() < 5000) {
        QTest::qWait(20);
        for (XData& d : Drain(rec)) {
            if (Rms(d) > 1000)
                sound = true;
            blocks.push_back(std::move(d));
        }
    }
    rec.Stop();
    QVERIFY(rec.isFinished());
    QVERIFY2(sound, "no non-silent block within 5 s");
    long long previous = -1;
    for (XData& d : blocks) {
        QCOMPARE(d.size, 4096);
        QVERIFY(d.opt > previous);
        previous = d.opt;
        d.Drop();
    }
    rec.Clear();
}

void TestCaptureAudio::reopenAfterStop()
{
    if (!Peers::pulse())
        QSKIP("needs the pulse peer");
    CXAudioRecord rec;
    QVERIFY(rec.Init());
    QVERIFY(rec.isRunning());
    QVERIFY(rec.Init()); // replaces the running input
    QTRY_VERIFY_WITH_TIMEOUT(rec.BlocksPushed() > 0, 5000);
    rec.Stop();
    QVERIFY(!rec.isRunning());
    rec.Stop(); // a second stop is harmless
    rec.Clear();
}

void TestCaptureAudio::noInputDeviceFailsCleanly()
{
    TempWorkDir dir;
    const ChildResult r = runChildCase("audioWithoutServer", dir.path(),
        { "PULSE_SERVER=unix:/nonexistent/quorvex-no-sound", "QUORVEX_PULSE" });
    QVERIFY(r.started);
    QVERIFY2(!r.timedOut, r.err.constData());
    QCOMPARE(r.termSignal, 0);
    QCOMPARE(r.exitCode, 0);
}

void TestCaptureAudio::partialBlockBeforeErrorIsDiscarded()
{
    std::deque<ScriptedDevice::Step> steps;
    steps.push_back({ QByteArray(1000, 1), false });
    steps.push_back({ QByteArray(), true });
    steps.push_back({ QByteArray(4096, 2), false });
    steps.push_back({ QByteArray(3000, 3), false });
    steps.push_back({ QByteArray(1096, 3), false });
    steps.push_back({ QByteArray(500, 4), false }); // never completed
    ScriptedRecord rec(steps);
    QVERIFY(rec.Start());
    // The loop asks for more after the last (incomplete) step: whatever it would make of that
    // step, it has made by then.
    QTRY_VERIFY_WITH_TIMEOUT(rec.scriptRead.load(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(rec.BlocksPushed() >= 2, 10000);
    rec.Stop();
    std::vector<XData> blocks = Drain(rec);
    QCOMPARE(blocks.size(), size_t(2));
    QCOMPARE(blocks[0].size, 4096);
    QCOMPARE(QByteArray(blocks[0].data, blocks[0].size), QByteArray(4096, 2));
    QCOMPARE(QByteArray(blocks[1].data, blocks[1].size), QByteArray(4096, 3));
    for (XData& d : blocks)
        d.Drop();
}

void TestCaptureAudio::burstKeepsBlockSpacing()
{
    // Three blocks ready at once (as after a stall) keep the 128 ms spacing of their samples.
    std::deque<ScriptedDevice::Step> steps;
    steps.push_back({ QByteArray(3 * 4096, 5), false });
    ScriptedRecord rec(steps);
    QVERIFY(rec.Start());
    QTRY_VERIFY_WITH_TIMEOUT(rec.BlocksPushed() >= 3, 5000);
    rec.Stop();
    std::vector<XData> blocks = Drain(rec);
    QCOMPARE(blocks.size(), size_t(3));
    QCOMPARE(blocks[1].opt - blocks[0].opt, 128000LL); // 1024 samples at 8000 Hz
    QCOMPARE(blocks[2].opt - blocks[1].opt, 128000LL);
    for (XData& d : blocks)
        d.Drop();
}

void TestCaptureAudio::recorderInstances()
{
    XAudioRecord* first = XAudioRecord::Get(0);
    QVERIFY(first);
    QCOMPARE(XAudioRecord::Get(0, XAudioRecord::X_AUDIO_QT), first);
    QVERIFY(XAudioRecord::Get(254) && XAudioRecord::Get(254) != first);
    QCOMPARE(first->channels, 2);
    QCOMPARE(first->sampleRate, 8000);
    QCOMPARE(first->sampleByte, 2);
    QCOMPARE(first->nbSamples, 1024);
}

QUORVEX_TEST_MAIN(TestCaptureAudio)
#include "tst_capture_audio.moc"
