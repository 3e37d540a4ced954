// The sample tables of a moov: where the samples of a plain MP4 (or of a moov with samples ahead
// of fragments) lie and how long they last, checked against what the demuxer reads from files made
// by the ffmpeg program, on files cut short, and on crafted tables whose counts, offsets and sizes
// lie about the bytes behind them.
#include "XSampleTables.h"
#include "ffmpegfiles.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <initializer_list>
#include <utility>

namespace {

quint64 be(const QByteArray &d, qint64 at, int bytes)
{
    quint64 v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | quint8(d.at(int(at) + i));
    return v;
}

QByteArray be(quint64 v, int bytes)
{
    QByteArray b(bytes, '\0');
    for (int i = bytes - 1; i >= 0; --i, v >>= 8)
        b[i] = char(v & 0xff);
    return b;
}

// A top-level box of a file: its position and size (32- or 64-bit).
struct TopBox
{
    qint64 pos = -1;
    qint64 size = 0;
};

TopBox topBox(const QByteArray &d, const char *type)
{
    for (qint64 pos = 0; pos + 8 <= d.size();) {
        quint64 size = be(d, pos, 4);
        if (size == 1 && pos + 16 <= d.size())
            size = be(d, pos + 8, 8);
        if (size < 8 || size > quint64(d.size() - pos))
            return {};
        if (d.mid(int(pos) + 4, 4) == type)
            return { pos, qint64(size) };
        pos += qint64(size);
    }
    return {};
}

XSampleTables::Tables readMoov(const QByteArray &file)
{
    const TopBox moov = topBox(file, "moov");
    if (moov.pos < 0) {
        XSampleTables::Tables none;
        none.error = "the test file has no moov";
        return none;
    }
    return XSampleTables::Read(file.constData() + moov.pos, size_t(moov.size));
}

// What the demuxer's index says of a stream: its samples, where their bytes lie, its length.
struct StreamIndex
{
    int id = 0;
    int timescale = 0;
    qint64 samples = 0;
    qint64 ticks = 0;
    qint64 first = 0;
    qint64 end = 0;
};

QVector<StreamIndex> demuxerIndex(const QString &path)
{
    QVector<StreamIndex> out;
    AVFormatContext *ctx = nullptr;
    AVDictionary *options = nullptr;
    // The sample tables as they stand, not cut to the edit list.
    av_dict_set(&options, "ignore_editlist", "1", 0);
    const int opened = avformat_open_input(&ctx, path.toUtf8().constData(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0)
        return out;
    for (unsigned s = 0; s < ctx->nb_streams; ++s) {
        const AVStream *st = ctx->streams[s];
        StreamIndex i { st->id, st->time_base.den, st->nb_frames, st->duration, LLONG_MAX, 0 };
        for (int e = 0; e < avformat_index_get_entries_count(st); ++e) {
            const AVIndexEntry *entry = avformat_index_get_entry(const_cast<AVStream *>(st), e);
            i.first = std::min(i.first, qint64(entry->pos));
            i.end = std::max(i.end, qint64(entry->pos) + entry->size);
        }
        out << i;
    }
    avformat_close_input(&ctx);
    return out;
}

// Crafted moovs: boxes, tables, tracks.
QByteArray box(const char *type, const QByteArray &payload)
{
    return be(quint64(8 + payload.size()), 4) + QByteArray(type, 4) + payload;
}

QByteArray fullBox(const char *type, int version, const QByteArray &fields)
{
    return box(type, be(quint64(version), 1) + be(0, 3) + fields);
}

QByteArray stts(std::initializer_list<std::pair<quint32, quint32>> runs)
{
    QByteArray b = be(quint64(runs.size()), 4);
    for (const auto &r : runs)
        b += be(r.first, 4) + be(r.second, 4);
    return fullBox("stts", 0, b);
}

QByteArray stsz(quint32 constant, quint32 count, std::initializer_list<quint32> sizes = {})
{
    QByteArray b = be(constant, 4) + be(count, 4);
    for (quint32 s : sizes)
        b += be(s, 4);
    return fullBox("stsz", 0, b);
}

QByteArray stz2(int bits, quint32 count, const QByteArray &fields)
{
    return fullBox("stz2", 0, be(quint64(bits), 4) + be(count, 4) + fields);
}

// Runs of (first chunk, samples per chunk), description 1.
QByteArray stsc(std::initializer_list<std::pair<quint32, quint32>> runs)
{
    QByteArray b = be(quint64(runs.size()), 4);
    for (const auto &r : runs)
        b += be(r.first, 4) + be(r.second, 4) + be(1, 4);
    return fullBox("stsc", 0, b);
}

QByteArray stco(std::initializer_list<quint32> offsets)
{
    QByteArray b = be(quint64(offsets.size()), 4);
    for (quint32 o : offsets)
        b += be(o, 4);
    return fullBox("stco", 0, b);
}

QByteArray co64(std::initializer_list<quint64> offsets)
{
    QByteArray b = be(quint64(offsets.size()), 4);
    for (quint64 o : offsets)
        b += be(o, 8);
    return fullBox("co64", 0, b);
}

// The same table stating another entry count (the count stands after the version and flags; for
// stsz and stz2 after the size or field size too).
QByteArray withCount(QByteArray table, quint32 count)
{
    const bool sizes = table.mid(4, 4) == "stsz" || table.mid(4, 4) == "stz2";
    table.replace(sizes ? 16 : 12, 4, be(count, 4));
    return table;
}

// A box of the same content written with a 64-bit size.
QByteArray withLargeSize(const QByteArray &b)
{
    return be(1, 4) + b.mid(4, 4) + be(quint64(b.size() + 8), 8) + b.mid(8);
}

struct TrackSpec
{
    quint32 id = 1;
    quint32 timescale = 1000;
    QByteArray mdhd;   // when set, in place of a version 0 one with `timescale`
    QByteArray tables; // the boxes of the stbl
};

QByteArray mdhd(int version, quint32 timescale)
{
    // Creation and modification times (a version 0 reading of a version 1 box would take the
    // upper half of the modification time, 7, for the timescale), timescale, duration, language.
    if (version == 1)
        return fullBox("mdhd", 1, be(0, 8) + be(7ull << 32, 8) + be(timescale, 4) + be(0, 8) + be(0, 4));
    return fullBox("mdhd", version, be(0, 4) + be(0, 4) + be(timescale, 4) + be(0, 4) + be(0, 4));
}

QByteArray trak(const TrackSpec &t)
{
    const QByteArray tkhd = fullBox("tkhd", 0, be(0, 4) + be(0, 4) + be(t.id, 4) + be(0, 4) + be(0, 4) + QByteArray(60, '\0'));
    const QByteArray media = t.mdhd.isEmpty() ? mdhd(0, t.timescale) : t.mdhd;
    return box("trak", tkhd + box("mdia", media + box("minf", box("stbl", t.tables))));
}

QByteArray moov(std::initializer_list<TrackSpec> tracks)
{
    QByteArray b = fullBox("mvhd", 0, QByteArray(96, '\0'));
    for (const TrackSpec &t : tracks)
        b += trak(t);
    return box("moov", b);
}

// Pictures: 10 samples of 100..109 bytes, 4 + 4 + 2 in three chunks; the last chunk (samples 9
// and 10, 108 + 109 bytes) ends at 3000 + 217. 10 x 512 ticks at 12800 per second: 0.4 s.
TrackSpec video(const QByteArray &timeTable = stts({ { 10, 512 } }),
                const QByteArray &sizes = stsz(0, 10, { 100, 101, 102, 103, 104, 105, 106, 107, 108, 109 }),
                const QByteArray &runs = stsc({ { 1, 4 }, { 3, 2 } }),
                const QByteArray &chunks = stco({ 1000, 2000, 3000 }))
{
    return { 1, 12800, {}, timeTable + sizes + runs + chunks };
}

// Sound: 5 samples of 20 bytes in one chunk at 500 (ends at 600); 5 x 1024 ticks at 48000: 106666 us.
TrackSpec audio(const QByteArray &chunks = stco({ 500 }))
{
    return { 2, 48000, {}, stts({ { 5, 1024 } }) + stsz(20, 5) + stsc({ { 1, 5 } }) + chunks };
}

// One track of three samples in two chunks (two samples at 100, one at 200), sizes as given.
TrackSpec threeSamples(const QByteArray &sizes)
{
    return { 1, 1000, {}, stts({ { 3, 40 } }) + sizes + stsc({ { 1, 2 }, { 2, 1 } }) + stco({ 100, 200 }) };
}

// One track of 2^32 - 1 samples of 2^32 - 1 bytes each, all in one chunk at `chunks`' offset: the
// tables take a few dozen bytes.
TrackSpec hugeChunk(quint32 timescale, quint32 delta, const QByteArray &chunks)
{
    return { 1, timescale, {},
             stts({ { 0xffffffffu, delta } }) + stsz(0xffffffffu, 0xffffffffu) + stsc({ { 1, 0xffffffffu } }) + chunks };
}

} // namespace

class TestSampleTables : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString plain, quicktime, hybrid, fragmented;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        if (QStandardPaths::findExecutable("ffmpeg").isEmpty())
            return;
        // The moov ahead of the data; the moov behind it, with sound of constant-size samples
        // (no size table); samples in the moov followed by fragments; fragments only.
        plain = dir.filePath("plain.mp4");
        quicktime = dir.filePath("pcm.mov");
        hybrid = dir.filePath("hybrid.mp4");
        fragmented = dir.filePath("fragmented.mp4");
        const bool made = makeFfmpegFile(plain, 30, { "-c:a", "aac", "-movflags", "+faststart" })
            && makeFfmpegFile(quicktime, 10, { "-c:a", "pcm_s16le" })
            && makeFfmpegFile(hybrid, 30, { "-c:a", "aac", "-movflags", "+frag_keyframe" })
            && makeFfmpegFile(fragmented, 10, { "-c:a", "aac", "-movflags", "+frag_keyframe+empty_moov" });
        if (!made)
            plain.clear(); // the ffmpeg program without libx264 or AAC
    }

    // Every track's samples, where their bytes begin and end and how long they last, as the
    // demuxer's index of the same file has them.
    void agreesWithTheDemuxer_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("moov ahead of the data") << "plain";
        QTest::newRow("moov behind the data, constant-size sound") << "quicktime";
    }

    void agreesWithTheDemuxer()
    {
        QFETCH(QString, file);
        if (plain.isEmpty())
            QSKIP("the ffmpeg program with libx264 is not available");
        const QString path = file == "plain" ? plain : quicktime;
        const XSampleTables::Tables t = readMoov(readAll(path));
        QVERIFY2(t.ok, t.error.c_str());
        const QVector<StreamIndex> index = demuxerIndex(path);
        QCOMPARE(int(t.tracks.size()), index.size());
        QCOMPARE(int(t.tracks.size()), 2);
        quint64 samples = 0;
        for (int i = 0; i < index.size(); ++i) {
            const XSampleTables::Track &k = t.tracks[size_t(i)];
            QCOMPARE(int(k.id), index[i].id);
            QCOMPARE(int(k.timescale), index[i].timescale);
            QCOMPARE(qint64(k.samples), index[i].samples);
            QCOMPARE(qint64(k.durationTicks), index[i].ticks);
            QCOMPARE(qint64(k.dataStart), index[i].first);
            QCOMPARE(qint64(k.dataEnd), index[i].end);
            samples += k.samples;
        }
        QCOMPARE(t.samples, samples);
    }

    // What a caller judges by: the samples' end against the bytes the file holds, for whole files
    // and files cut short, in each layout the moov may have.
    void dataEndAgainstTheFile_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("keep");
        QTest::addColumn<bool>("holds");       // dataEnd within the bytes kept
        QTest::addColumn<qint64>("minUs");     // the longest track's length
        QTest::addColumn<qint64>("maxUs");
        QTest::newRow("plain, whole") << "plain" << "whole" << true << 30000000ll << 30100000ll;
        QTest::newRow("plain, cut at half") << "plain" << "half" << false << 30000000ll << 30100000ll;
        QTest::newRow("plain, header only") << "plain" << "header" << false << 30000000ll << 30100000ll;
        QTest::newRow("moov behind the data, whole") << "quicktime" << "whole" << true << 10000000ll << 10000000ll;
        QTest::newRow("samples then fragments, whole") << "hybrid" << "whole" << true << 1000000ll << 30100000ll;
        QTest::newRow("samples then fragments, cut in the moov's data")
            << "hybrid" << "half of the first mdat" << false << 1000000ll << 30100000ll;
        QTest::newRow("fragments only") << "fragmented" << "whole" << true << 0ll << 0ll;
        QTest::newRow("fragments only, header only") << "fragmented" << "header" << true << 0ll << 0ll;
    }

    void dataEndAgainstTheFile()
    {
        QFETCH(QString, file);
        QFETCH(QString, keep);
        QFETCH(bool, holds);
        QFETCH(qint64, minUs);
        QFETCH(qint64, maxUs);
        if (plain.isEmpty())
            QSKIP("the ffmpeg program with libx264 is not available");
        const QByteArray whole = readAll(file == "plain" ? plain : file == "quicktime" ? quicktime
                                                                  : file == "hybrid" ? hybrid : fragmented);
        const TopBox moov = topBox(whole, "moov");
        const TopBox mdat = topBox(whole, "mdat");
        QVERIFY(moov.pos >= 0 && mdat.pos >= 0);
        QByteArray d = whole;
        if (keep == "half")
            d = whole.left(whole.size() / 2);
        else if (keep == "header")
            d = whole.left(int(moov.pos + moov.size));
        else if (keep == "half of the first mdat")
            d = whole.left(int(mdat.pos + mdat.size / 2));

        const XSampleTables::Tables t = readMoov(d);
        QVERIFY2(t.ok, t.error.c_str());
        QCOMPARE(t.dataEnd <= quint64(d.size()), holds);
        QVERIFY2(t.durationUs >= minUs && t.durationUs <= maxUs, qPrintable(QString::number(t.durationUs)));
        QCOMPARE(t.samples > 0, maxUs > 0);
        QCOMPARE(t.tracks.size(), size_t(2));
        if (t.samples > 0 && moov.pos < mdat.pos) // the samples fill the mdat behind the moov
            QCOMPARE(t.dataEnd, quint64(mdat.pos + mdat.size));
        if (t.samples == 0)
            QCOMPARE(t.dataEnd, quint64(0));
    }

    // Crafted tables: a bounded right answer, or a refusal naming the table at fault, never a read
    // outside the moov (the sanitizer build) nor a walk over samples the tables do not hold.
    void craftedTables_data()
    {
        QTest::addColumn<QByteArray>("moov");
        QTest::addColumn<QString>("fault"); // empty: the tables are good
        QTest::addColumn<quint64>("samples");
        QTest::addColumn<qint64>("durationUs");
        QTest::addColumn<quint64>("dataEnd");
        const quint64 max = ~quint64(0);

        QTest::newRow("two tracks") << moov({ video(), audio() }) << "" << quint64(15) << 400000ll << quint64(3217);
        QTest::newRow("two tracks, the sound ending last")
            << moov({ video(), audio(stco({ 5000 })) }) << "" << quint64(15) << 400000ll << quint64(5100);
        QTest::newRow("no track") << moov({}) << "" << quint64(0) << 0ll << quint64(0);
        QTest::newRow("empty tables (a header of fragments)")
            << moov({ { 1, 12800, {}, stts({}) + stsz(0, 0) + stsc({}) + stco({}) },
                      { 2, 48000, {}, stts({}) + stsz(0, 0) + stsc({}) + stco({}) } })
            << "" << quint64(0) << 0ll << quint64(0);

        // Media headers.
        TrackSpec v1 = video();
        v1.mdhd = mdhd(1, 90000);
        QTest::newRow("mdhd version 1") << moov({ v1 }) << "" << quint64(10) << 56888ll << quint64(3217);
        TrackSpec v2 = video();
        v2.mdhd = mdhd(2, 90000);
        QTest::newRow("mdhd version 2") << moov({ v2 }) << "mdhd" << quint64(0) << 0ll << quint64(0);
        TrackSpec shortHeader = video();
        shortHeader.mdhd = fullBox("mdhd", 1, QByteArray(16, '\0'));
        QTest::newRow("mdhd version 1 without its timescale")
            << moov({ shortHeader }) << "'mdhd' of 20 bytes is too short" << quint64(0) << 0ll << quint64(0);
        TrackSpec noScale = video();
        noScale.timescale = 0;
        QTest::newRow("timescale 0") << moov({ noScale }) << "timescale" << quint64(0) << 0ll << quint64(0);

        // Chunk offsets.
        QTest::newRow("stco offset 2^32 - 1")
            << moov({ video(stts({ { 10, 512 } }), stsz(0, 10, { 100, 101, 102, 103, 104, 105, 106, 107, 108, 109 }),
                            stsc({ { 1, 4 }, { 3, 2 } }), stco({ 1000, 2000, 0xffffffffu })) })
            << "" << quint64(10) << 400000ll << quint64(0xffffffffull + 217);
        QTest::newRow("chunks in the file's order backwards (the first ends last)")
            << moov({ video(stts({ { 10, 512 } }), stsz(0, 10, { 100, 101, 102, 103, 104, 105, 106, 107, 108, 109 }),
                            stsc({ { 1, 4 }, { 3, 2 } }), stco({ 3000, 2000, 1000 })) })
            << "" << quint64(10) << 400000ll << quint64(3000 + 406);
        QTest::newRow("stco as a box with a 64-bit size")
            << moov({ video(stts({ { 10, 512 } }), stsz(0, 10, { 100, 101, 102, 103, 104, 105, 106, 107, 108, 109 }),
                            stsc({ { 1, 4 }, { 3, 2 } }), withLargeSize(stco({ 1000, 2000, 3000 }))) })
            << "" << quint64(10) << 400000ll << quint64(3217);
        QTest::newRow("trak with a 64-bit size")
            << box("moov", fullBox("mvhd", 0, QByteArray(96, '\0')) + withLargeSize(trak(video())) + trak(audio()))
            << "" << quint64(15) << 400000ll << quint64(3217);
        QTest::newRow("moov with a 64-bit size") << withLargeSize(moov({ video(), audio() })) << "" << quint64(15)
                                                 << 400000ll << quint64(3217);
        QByteArray wideZero = withLargeSize(moov({ video() }));
        wideZero.replace(8, 8, be(0, 8));
        QTest::newRow("moov with a 64-bit size of 0 (not \"to the end\")")
            << wideZero << "the moov states 0 bytes" << quint64(0) << 0ll << quint64(0);
        QByteArray wrapping = trak(video());
        wrapping = be(1, 4) + QByteArray("trak") + be(~quint64(0), 8) + wrapping.mid(8);
        QTest::newRow("trak with a 64-bit size of 2^64 - 1")
            << box("moov", fullBox("mvhd", 0, QByteArray(96, '\0')) + wrapping) << "does not fit" << quint64(0) << 0ll
            << quint64(0);
        QTest::newRow("a 64-bit size cut off by its parent's end")
            << moov({ video(stts({ { 10, 512 } }), stsz(0, 10, { 100, 101, 102, 103, 104, 105, 106, 107, 108, 109 }),
                            stsc({ { 1, 4 }, { 3, 2 } }), stco({ 1000, 2000, 3000 }) + be(1, 4) + QByteArray("free") + be(0, 4)) })
            << "its 64-bit size runs past" << quint64(0) << 0ll << quint64(0);
        QTest::newRow("co64 beyond 4 GiB")
            << moov({ video(stts({ { 10, 512 } }), stsz(0, 10, { 100, 101, 102, 103, 104, 105, 106, 107, 108, 109 }),
                            stsc({ { 1, 4 }, { 3, 2 } }), co64({ 1000, 2000, 5ull << 30 })) })
            << "" << quint64(10) << 400000ll << quint64((5ull << 30) + 217);
        QTest::newRow("co64 offset near 2^64")
            << moov({ video(stts({ { 10, 512 } }), stsz(0, 10, { 100, 101, 102, 103, 104, 105, 106, 107, 108, 109 }),
                            stsc({ { 1, 4 }, { 3, 2 } }), co64({ 1000, 2000, max - 100 })) })
            << "co64" << quint64(0) << 0ll << quint64(0);
        QTest::newRow("stco and co64 both")
            << moov({ video(stts({ { 10, 512 } }), stsz(0, 10, { 100, 101, 102, 103, 104, 105, 106, 107, 108, 109 }),
                            stsc({ { 1, 4 }, { 3, 2 } }), stco({ 1000, 2000, 3000 }) + co64({ 1000, 2000, 3000 })) })
            << "co64" << quint64(0) << 0ll << quint64(0);
        QTest::newRow("stco count beyond its bytes")
            << moov({ video(stts({ { 10, 512 } }), stsz(0, 10, { 100, 101, 102, 103, 104, 105, 106, 107, 108, 109 }),
                            stsc({ { 1, 4 }, { 3, 2 } }), withCount(stco({ 1000, 2000, 3000 }), 0x40000000u)) })
            << "1073741824 offsets do not fit" << quint64(0) << 0ll << quint64(0);

        // Sample sizes: sizes 1, 2, 3 (4-bit fields: the first in the upper half of a byte), the
        // third alone in the chunk at 200.
        QTest::newRow("stz2 4-bit fields, odd count")
            << moov({ threeSamples(stz2(4, 3, QByteArray("\x12\x30", 2))) }) << "" << quint64(3) << 120000ll << quint64(203);
        QTest::newRow("stz2 8-bit fields")
            << moov({ threeSamples(stz2(8, 3, QByteArray("\x0a\x14\x1e", 3))) }) << "" << quint64(3) << 120000ll
            << quint64(230);
        QTest::newRow("stz2 16-bit fields")
            << moov({ threeSamples(stz2(16, 3, be(1000, 2) + be(2000, 2) + be(3000, 2))) }) << "" << quint64(3)
            << 120000ll << quint64(3200);
        QTest::newRow("stz2 field size 7")
            << moov({ threeSamples(stz2(7, 3, QByteArray("\x12\x30", 2))) }) << "stz2" << quint64(0) << 0ll << quint64(0);
        QTest::newRow("stz2 4-bit count beyond its bytes")
            << moov({ threeSamples(withCount(stz2(4, 3, QByteArray("\x12\x30", 2)), 5)) }) << "5 sizes of 4 bits do not fit"
            << quint64(0) << 0ll
            << quint64(0);
        QTest::newRow("stsz count 2^32 - 1 in 12 bytes")
            << moov({ threeSamples(withCount(stsz(0, 3, { 1, 2, 3 }), 0xffffffffu)) }) << "4294967295 sizes do not fit"
            << quint64(0) << 0ll
            << quint64(0);
        QTest::newRow("stsz and stz2 both")
            << moov({ threeSamples(stsz(0, 3, { 1, 2, 3 }) + stz2(8, 3, QByteArray("\x0a\x14\x1e", 3))) }) << "stz2"
            << quint64(0) << 0ll << quint64(0);
        QTest::newRow("2^32 - 1 samples of 2^32 - 1 bytes in one chunk")
            << moov({ hugeChunk(1000, 1, stco({ 0 })) }) << "" << quint64(0xffffffffu) << 4294967295000ll
            << quint64(0xfffffffe00000001ull);
        QTest::newRow("the same chunk at 2^33")
            << moov({ hugeChunk(1000, 1, co64({ 1ull << 33 })) }) << "co64" << quint64(0) << 0ll << quint64(0);

        // Times.
        QTest::newRow("stts count beyond its bytes")
            << moov({ video(withCount(stts({ { 10, 512 } }), 0xffffffffu)) }) << "4294967295 entries do not fit"
            << quint64(0) << 0ll << quint64(0);
        QTest::newRow("stts total above the size table's")
            << moov({ video(stts({ { 10, 512 }, { 1, 512 } })) }) << "size table" << quint64(0) << 0ll << quint64(0);
        QTest::newRow("stts total below the size table's")
            << moov({ video(stts({ { 9, 512 } })) }) << "size table" << quint64(0) << 0ll << quint64(0);
        QTest::newRow("stts ticks beyond 2^64")
            << moov({ video(stts({ { 0xffffffffu, 0xffffffffu }, { 0xffffffffu, 0xffffffffu } })) }) << "stts"
            << quint64(0) << 0ll << quint64(0);
        QTest::newRow("a length beyond 2^63 microseconds")
            << moov({ hugeChunk(1, 0xffffffffu, stco({ 0 })) }) << "ticks" << quint64(0) << 0ll << quint64(0);

        // Sample-to-chunk runs.
        const auto runs = [](const QByteArray &table) {
            return moov({ video(stts({ { 10, 512 } }),
                                stsz(0, 10, { 100, 101, 102, 103, 104, 105, 106, 107, 108, 109 }), table) });
        };
        QTest::newRow("stsc first chunk 0")
            << runs(stsc({ { 0, 4 }, { 3, 2 } })) << "first run starts at chunk 0" << quint64(0) << 0ll << quint64(0);
        QTest::newRow("stsc first run at chunk 2")
            << runs(stsc({ { 2, 5 } })) << "first run starts at chunk 2" << quint64(0) << 0ll << quint64(0);
        QTest::newRow("stsc going backwards")
            << runs(stsc({ { 1, 4 }, { 3, 1 }, { 2, 1 } })) << "run 2 starts at chunk 2, before" << quint64(0) << 0ll
            << quint64(0);
        QTest::newRow("stsc run past the chunk table")
            << runs(stsc({ { 1, 4 }, { 3, 2 }, { 4, 1 } })) << "run 2 starts at chunk 4 of 3" << quint64(0) << 0ll
            << quint64(0);
        QTest::newRow("stsc count beyond its bytes")
            << runs(withCount(stsc({ { 1, 4 }, { 3, 2 } }), 0x20000000u)) << "536870912 entries do not fit" << quint64(0)
            << 0ll << quint64(0);
        QTest::newRow("chunks holding more samples than there are sizes")
            << runs(stsc({ { 1, 4 } })) << "places more samples" << quint64(0) << 0ll << quint64(0);
        QTest::newRow("chunks of 2^32 - 1 samples")
            << runs(stsc({ { 1, 0xffffffffu } })) << "places more samples" << quint64(0) << 0ll << quint64(0);
        QTest::newRow("chunks holding fewer samples than there are sizes")
            << runs(stsc({ { 1, 3 } })) << "chunks" << quint64(0) << 0ll << quint64(0);
        QTest::newRow("an empty run between two") << runs(stsc({ { 1, 4 }, { 3, 7 }, { 3, 2 } })) << "" << quint64(10)
                                                  << 400000ll << quint64(3217);

        // Boxes.
        QByteArray overrun = moov({ video() });
        const int stts = overrun.indexOf("stts") - 4;
        overrun.replace(stts, 4, be(0x7fffffff, 4));
        QTest::newRow("stts running past its stbl") << overrun << "does not fit" << quint64(0) << 0ll << quint64(0);
        QByteArray longer = moov({ video() });
        longer.replace(0, 4, be(quint64(longer.size() + 100), 4));
        QTest::newRow("moov stating more than was read")
            << longer << "the moov states" << quint64(0) << 0ll << quint64(0);
        QTest::newRow("no stbl")
            << box("moov", box("trak", box("mdia", mdhd(0, 1000) + box("minf", QByteArray())))) << "stbl" << quint64(0)
            << 0ll << quint64(0);
    }

    // A stop asked before one of the read's steps (every track, every run of chunks) ends the read
    // there: it fails with "stopped", holds no track, and asks no more.
    void stopEndsTheRead_data()
    {
        QTest::addColumn<int>("at"); // the question answered "stop"; 0: none
        QTest::newRow("never") << 0;
        QTest::newRow("before the first track") << 1;
        QTest::newRow("before a run of chunks") << 3;
        QTest::newRow("before the second track") << 4;
        QTest::newRow("before the last run") << 8;
    }

    void stopEndsTheRead()
    {
        QFETCH(int, at);
        // Asked per track and per run: the pictures' track has two runs, the sound's one.
        const QByteArray m = moov({ video(), audio(), video() });
        int asked = 0;
        const XSampleTables::Tables t = XSampleTables::Read(m.constData(), size_t(m.size()), [&asked, at] {
            return ++asked == at;
        });
        if (at == 0) {
            QVERIFY2(t.ok, t.error.c_str());
            QCOMPARE(asked, 8);
            QCOMPARE(t.tracks.size(), size_t(3));
            return;
        }
        QVERIFY(!t.ok);
        QCOMPARE(QString::fromStdString(t.error), QStringLiteral("stopped"));
        QCOMPARE(asked, at);
        QVERIFY(t.tracks.empty() && t.samples == 0);
    }

    void craftedTables()
    {
        QFETCH(QByteArray, moov);
        QFETCH(QString, fault);
        QFETCH(quint64, samples);
        QFETCH(qint64, durationUs);
        QFETCH(quint64, dataEnd);
        const XSampleTables::Tables t = XSampleTables::Read(moov.constData(), size_t(moov.size()));
        if (!fault.isEmpty()) {
            QVERIFY2(!t.ok, "the tables were taken");
            QVERIFY2(QString::fromStdString(t.error).contains(fault), t.error.c_str());
            QVERIFY(t.tracks.empty() && t.samples == 0 && t.dataEnd == 0 && t.durationUs == 0);
            return;
        }
        QVERIFY2(t.ok, t.error.c_str());
        QCOMPARE(t.samples, samples);
        QCOMPARE(t.durationUs, durationUs);
        QCOMPARE(t.dataEnd, dataEnd);
        quint64 sum = 0, end = 0;
        for (const XSampleTables::Track &k : t.tracks) {
            sum += k.samples;
            end = std::max(end, quint64(k.dataEnd));
            QVERIFY(k.dataStart <= k.dataEnd);
        }
        QCOMPARE(sum, t.samples);
        QCOMPARE(end, t.dataEnd);
    }
};

QTEST_GUILESS_MAIN(TestSampleTables)
#include "tst_sampletables.moc"
