#include "XAudioRecord.h"

#include <QAudioInput>
#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

#include <cstdlib>
#include <vector>

XAudioRecord* XAudioRecord::Get(unsigned char index, XAUDIOTYPE)
{
    static CXAudioRecord records[255];
    if (index >= 255) {
        qWarning() << "XAudioRecord::Get: no recorder" << index;
        return nullptr;
    }
    return &records[index];
}

CXAudioRecord::CXAudioRecord() = default;

CXAudioRecord::~CXAudioRecord()
{
    requestInterruption();
    quit();
    WaitStopped();
}

void CXAudioRecord::ReportOpen(bool ok)
{
    QMutexLocker lock(&openMutex);
    openState = ok ? OPEN_OK : OPEN_FAILED;
    openDone.wakeAll();
}

bool CXAudioRecord::Init()
{
    Stop();

    QAudioFormat wanted;
    wanted.setSampleRate(sampleRate);
    wanted.setChannelCount(channels);
    wanted.setSampleSize(sampleByte * 8);
    wanted.setCodec("audio/pcm");
    wanted.setByteOrder(QAudioFormat::LittleEndian);
    wanted.setSampleType(QAudioFormat::SignedInt);

    device = QAudioDeviceInfo::defaultInputDevice();
    if (device.isNull()) {
        qWarning() << "no audio input device";
        return false;
    }
    format = wanted;
    if (!device.isFormatSupported(wanted)) {
        qWarning() << "Audio format not support!";
        const QAudioFormat nearest = device.nearestFormat(wanted);
        // The engine reads 16-bit little-endian PCM; a nearest format of that kind only
        // changes rate and channel count, which the encoder takes over from here.
        if (nearest.codec() != "audio/pcm" || nearest.sampleSize() != 16
            || nearest.sampleType() != QAudioFormat::SignedInt
            || nearest.byteOrder() != QAudioFormat::LittleEndian || nearest.channelCount() < 1
            || nearest.channelCount() > 2 || nearest.sampleRate() <= 0) {
            qWarning() << "audio input offers no 16-bit PCM format:" << nearest;
            return false;
        }
        format = nearest;
        sampleRate = nearest.sampleRate();
        channels = nearest.channelCount();
        qWarning() << "audio recorded as" << sampleRate << "Hz," << channels << "channels";
    }

    {
        QMutexLocker lock(&openMutex);
        openState = OPEN_PENDING;
    }
    Start();
    bool opened = false;
    {
        QMutexLocker lock(&openMutex);
        if (openState == OPEN_PENDING)
            openDone.wait(&openMutex, OpenWaitMs);
        opened = openState == OPEN_OK;
    }
    if (!opened) {
        qWarning() << "audio input did not open:" << device.deviceName();
        Stop();
        return false;
    }
    qInfo() << "audio input open:" << device.deviceName() << format.sampleRate() << format.channelCount();
    return true;
}

void CXAudioRecord::Stop()
{
    XDataThread::Stop();
}

QIODevice* CXAudioRecord::OpenInput()
{
    input = new QAudioInput(device, format);
    io = input->start();
    if (!io || input->error() != QAudio::NoError) {
        qWarning() << "audio input start failed, error" << input->error();
        CloseInput();
        return nullptr;
    }
    return io;
}

void CXAudioRecord::CloseInput()
{
    if (input) {
        input->stop();
        delete input;
    }
    input = nullptr;
    io = nullptr;
}

void CXAudioRecord::run()
{
    qInfo() << "进入音频录制线程";
    blocksPushed = 0;
    QIODevice* source = OpenInput();
    ReportOpen(source != nullptr);
    if (!source) {
        qInfo() << "exit audio record thread";
        return;
    }

    const int block = BlockBytes();
    std::vector<char> buffer(static_cast<size_t>(block));
    int filled = 0;
    const long long blockUs = sampleRate > 0 ? 1000000LL * nbSamples / sampleRate : 0;
    const long long openedAt = GetCurTime();
    bool noDataWarned = false;
    bool anyData = false;
    // Blocks are stamped on an even grid from the first block's time, so that a burst after
    // a stall keeps the blocks' real spacing; the grid follows the clock again when it drifts
    // away by more than half a second.
    long long anchor = 0;
    long long onGrid = 0;

    // Until the first block has fixed the grid, the input is looked at every millisecond, so
    // that the grid starts when the block really arrived; an input that has sent nothing by the
    // time the no-data warning is due is no longer looked at so often. From then on the stamps
    // no longer depend on when a block is read: between reads the thread sleeps until the
    // input's next period (its timer ticks on this thread), at most WakeMs.
    QTimer wake;
    wake.start(WakeMs);
    auto idle = [&] {
        if (onGrid == 0 && !noDataWarned) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            msleep(1);
        } else {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    };
    while (!isExit && !isInterruptionRequested()) {
        const qint64 n = source->read(buffer.data() + filled, block - filled);
        if (n < 0) {
            qWarning() << "audio read error, partial block discarded";
            filled = 0;
            idle();
            continue;
        }
        if (n == 0) {
            if (!anyData && !noDataWarned && GetCurTime() - openedAt > NoDataWarnMs * 1000LL) {
                qWarning() << "audio input delivers no data:" << device.deviceName();
                noDataWarned = true;
            }
            idle();
            continue;
        }
        anyData = true;
        filled += static_cast<int>(n);
        if (filled < block)
            continue;

        const long long now = GetCurTime();
        long long stamp = anchor + onGrid * blockUs;
        if (onGrid == 0 || std::llabs(now - stamp) > 500000) {
            anchor = now;
            onGrid = 0;
            stamp = now;
        }
        ++onGrid;
        Push(XData(buffer.data(), block, stamp));
        ++blocksPushed;
        filled = 0;
    }
    CloseInput();
    qInfo() << "exit audio record thread";
}
