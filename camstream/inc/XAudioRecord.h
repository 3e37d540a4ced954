#pragma once

#include "xdatathread.h"

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QMutex>
#include <QWaitCondition>

#include <atomic>

class QAudioInput;
class QIODevice;

// The audio thread: records the default input device and queues blocks of nbSamples x
// channels interleaved signed 16-bit little-endian samples (4096 bytes at the defaults),
// each stamped with the time its last sample arrived (on an even grid, see run); the
// controller places a block at its first sample.
class XAudioRecord : public XDataThread
{
    Q_OBJECT
public:
    enum XAUDIOTYPE {
        X_AUDIO_QT = 0,
    };

    int channels = 2;
    int sampleRate = 8000;
    int sampleByte = 2; // bytes per sample
    int nbSamples = 1024; // samples per channel in one block

    // Recorder `index` (0 to 254); `type` is not consulted.
    static XAudioRecord* Get(unsigned char index = 0, XAUDIOTYPE type = X_AUDIO_QT);

    virtual bool Init() = 0;
    void Stop() override = 0;

    int BlockBytes() const { return nbSamples * channels * sampleByte; }
};

class CXAudioRecord : public XAudioRecord
{
    Q_OBJECT
public:
    CXAudioRecord();
    ~CXAudioRecord() override;

    // Stops a running recorder, then opens the default input device on the audio thread
    // (which keeps running; Start afterwards is harmless). False when there is no input
    // device, the format cannot be recorded as 16-bit PCM, or the device does not open.
    bool Init() override;
    // Ends the audio thread, which stops and deletes the input.
    void Stop() override;

    // Blocks pushed since the thread started.
    long long BlocksPushed() const { return blocksPushed; }

    // How long the audio thread waits for the first data before it warns that the input
    // delivers nothing.
    static constexpr int NoDataWarnMs = 5000;
    // Longest sleep of the audio thread between two looks at the input (the input's own
    // period is usually shorter); also how soon the thread notices a stop.
    static constexpr int WakeMs = 20;
    // How long Init waits for the input to open.
    static constexpr unsigned long OpenWaitMs = 5000;

protected:
    void run() override;
    // Creates and starts the input on the audio thread; the device to read, or null.
    virtual QIODevice* OpenInput();
    // Stops and deletes the input (audio thread).
    virtual void CloseInput();

    QAudioInput* input = nullptr;
    QIODevice* io = nullptr;
    QAudioDeviceInfo device;
    QAudioFormat format;

private:
    enum OpenState { OPEN_PENDING, OPEN_OK, OPEN_FAILED };
    QMutex openMutex;
    QWaitCondition openDone;
    OpenState openState = OPEN_PENDING;
    std::atomic<long long> blocksPushed { 0 };

    void ReportOpen(bool ok);
};
