// Engine items and queues: ownership of buffers, the queue bound, the newest-item copy.
#include "xdata.h"
#include "xdatathread.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QtTest>

#include <atomic>
#include <climits>
#include <cstring>
#include <thread>
#include <type_traits>

namespace {

static_assert(!std::is_copy_constructible<XData>::value && !std::is_copy_assignable<XData>::value,
    "an item has one owner");
static_assert(std::is_nothrow_move_constructible<XData>::value && std::is_nothrow_move_assignable<XData>::value,
    "items move through the queues");

// A queue whose thread only waits for items (without a time limit that matters) until it is
// told to stop.
class WaitingThread : public XDataThread
{
public:
    std::atomic<int> received { 0 };

protected:
    void run() override
    {
        while (!StopRequested()) {
            XData d = Pop(600000);
            if (!d.IsEmpty())
                ++received;
        }
    }
};

// A packet item with its own reference to `buf`, to watch when the item lets go of it.
XData PacketOn(AVBufferRef* buf, long long flags)
{
    AVPacket* pkt = av_packet_alloc();
    pkt->buf = av_buffer_ref(buf);
    pkt->data = buf->data;
    pkt->size = buf->size;
    return XData::FromPacket(pkt, pkt->size, flags);
}

// A queue whose thread loops until it is interrupted.
class LoopingThread : public XDataThread
{
public:
    std::atomic<int> passes { 0 };
    std::list<XData>& Items() { return datas; }

protected:
    void run() override
    {
        while (!isExit && !isInterruptionRequested()) {
            ++passes;
            msleep(1);
        }
    }
};

XData Bytes(int value, int size = 16)
{
    QByteArray raw(size, static_cast<char>(value));
    return XData(raw.data(), raw.size(), value);
}

} // namespace

class TestXData : public QObject
{
    Q_OBJECT
private slots:
    void deepCopyAndDrop();
    void emptyItems();
    void queueBound_data();
    void queueBound();
    void popPeakOwnership();
    void lastSurvivesConsumerAndClear();
    void newestCopyFollowsEveryPush();
    void adoptedBufferIsNotCopied();
    void packetItemsFreedAsPackets();
    void borrowedItemsNeverFreed();
    void startStop();
    void stopWhenNotRunning();
    void producerConsumerPreview();
    void monotonicTime();
    void ownsItsBuffer();
    void dropsCounted_data();
    void dropsCounted();
    void pushWakesWaitingPop();
    void stopWakesWaitingThread();
    void listenerWakesAfterAnyPush();
};

void TestXData::deepCopyAndDrop()
{
    char raw[4] = { 1, 2, 3, 4 };
    XData d(raw, 4, 77);
    QVERIFY(d.data != raw);
    QCOMPARE(d.size, 4);
    QCOMPARE(d.opt, 77LL);
    raw[0] = 9;
    QCOMPARE(d.data[0], char(1));

    d.Drop();
    QVERIFY(d.data == nullptr);
    QCOMPARE(d.size, 0);
}

void TestXData::emptyItems()
{
    XData none;
    QVERIFY(none.data == nullptr);
    QCOMPARE(none.size, 0);
    QCOMPARE(none.opt, 0LL);
    none.Drop(); // harmless

    XData zero(nullptr, 0, 5);
    QVERIFY(zero.IsEmpty());
    QCOMPARE(zero.opt, 5LL);
    XData negative(nullptr, -3, 0);
    QVERIFY(negative.data == nullptr);
    QCOMPARE(negative.size, 0);
}

void TestXData::queueBound_data()
{
    QTest::addColumn<int>("pushes");
    QTest::addColumn<int>("queued");
    QTest::addColumn<int>("oldestOpt");
    QTest::newRow("29") << 29 << 29 << 0;
    QTest::newRow("30") << 30 << 30 << 0;
    QTest::newRow("31: nothing dropped") << 31 << 31 << 0;
    QTest::newRow("32: oldest dropped") << 32 << 31 << 1;
    QTest::newRow("100") << 100 << 31 << 69;
}

void TestXData::queueBound()
{
    QFETCH(int, pushes);
    QFETCH(int, queued);
    QFETCH(int, oldestOpt);
    LoopingThread q;
    for (int i = 0; i < pushes; ++i) {
        q.Push(Bytes(i));
        QVERIFY(q.Count() <= 31);
    }
    QCOMPARE(q.Count(), queued);
    // Exactly the newest `queued` items remain, oldest first.
    int expected = oldestOpt;
    for (const XData& d : q.Items())
        QCOMPARE(d.opt, static_cast<long long>(expected++));
    QCOMPARE(expected, pushes);
    q.Clear();
}

void TestXData::popPeakOwnership()
{
    LoopingThread q;
    q.Push(Bytes(1));
    q.Push(Bytes(2));
    XData head = q.Peak();
    QCOMPARE(head.opt, 1LL);
    QCOMPARE(q.Count(), 2); // Peak leaves it queued

    XData first = q.Pop();
    QVERIFY(first.data == head.data); // the same buffer, now owned by the caller
    QCOMPARE(first.data[0], char(1));
    first.Drop();
    XData second = q.Pop();
    QCOMPARE(second.opt, 2LL);
    second.Drop();

    XData none = q.Pop();
    QVERIFY(none.data == nullptr);
    QCOMPARE(none.size, 0);
    XData nonePeak = q.Peak();
    QVERIFY(nonePeak.data == nullptr);
    QCOMPARE(nonePeak.size, 0);
}

void TestXData::lastSurvivesConsumerAndClear()
{
    LoopingThread q;
    XData before = q.GetLast();
    QCOMPARE(before.size, 0);
    before.Drop();

    q.Push(Bytes(7, 1000));
    XData popped = q.Pop();
    popped.Drop(); // the consumer frees its item...

    XData last = q.GetLast(); // ...the newest copy is still whole
    QCOMPARE(last.size, 1000);
    QCOMPARE(last.opt, 7LL);
    QCOMPARE(last.data[999], char(7));
    XData again = q.GetLast();
    QVERIFY(again.data != last.data); // each call is its own copy
    last.Drop();
    again.Drop();

    q.Push(Bytes(8));
    q.Clear();
    QCOMPARE(q.Count(), 0);
    XData cleared = q.GetLast();
    QCOMPARE(cleared.size, 0);
    QVERIFY(cleared.data == nullptr);
}

void TestXData::newestCopyFollowsEveryPush()
{
    // The newest-item copy reuses its buffer for items of the same size: it must still follow
    // every push, whatever its size or kind.
    LoopingThread q;
    q.Push(Bytes(1, 64));
    q.Push(Bytes(2, 64));
    XData last = q.GetLast();
    QCOMPARE(last.size, 64);
    QCOMPARE(last.opt, 2LL);
    QCOMPARE(QByteArray(last.data, last.size), QByteArray(64, 2));
    last.Drop();

    XData popped = q.Pop(); // the queue's own items are untouched by the copy
    QCOMPARE(QByteArray(popped.data, popped.size), QByteArray(64, 1));
    popped.Drop();

    q.Push(Bytes(3, 100)); // another size
    last = q.GetLast();
    QCOMPARE(QByteArray(last.data, last.size), QByteArray(100, 3));
    last.Drop();

    AVPacket* pkt = av_packet_alloc();
    QCOMPARE(av_new_packet(pkt, 8), 0);
    q.Push(XData::FromPacket(pkt, 8, 1)); // a packet has no byte copy
    last = q.GetLast();
    QCOMPARE(last.size, 0);
    last.Drop();

    q.Push(Bytes(4, 100));
    last = q.GetLast();
    QCOMPARE(last.opt, 4LL);
    QCOMPARE(QByteArray(last.data, last.size), QByteArray(100, 4));
    last.Drop();
    q.Clear();
}

void TestXData::adoptedBufferIsNotCopied()
{
    char* bytes = new char[32];
    std::memset(bytes, 6, 32);
    LoopingThread q;
    q.Push(XData::Adopt(bytes, 32, 9));
    XData d = q.Pop();
    QVERIFY(d.data == bytes); // the queue took the buffer itself
    QCOMPARE(d.opt, 9LL);
    XData last = q.GetLast(); // the newest-item copy is a copy
    QVERIFY(last.data != bytes);
    QCOMPARE(QByteArray(last.data, last.size), QByteArray(32, 6));
    d.Drop(); // freed with delete[] (checked by an address sanitizer build)
    last.Drop();
    QCOMPARE(XData::Adopt(nullptr, 10, 0).size, 0);
}

void TestXData::packetItemsFreedAsPackets()
{
    // Packets are freed with av_packet_free (an address sanitizer build checks the pairing
    // and that the packet's data is released), and are never copied as bytes.
    LoopingThread q;
    for (int i = 0; i < 40; ++i) {
        AVPacket* pkt = av_packet_alloc();
        QVERIFY(pkt);
        QCOMPARE(av_new_packet(pkt, 500), 0);
        std::memset(pkt->data, i, 500);
        q.Push(XData::FromPacket(pkt, 500, i % 2));
    }
    QCOMPARE(q.Count(), 31);
    XData last = q.GetLast();
    QCOMPARE(last.size, 0);
    XData item = q.Pop();
    QVERIFY(item.Packet() != nullptr);
    QCOMPARE(item.Packet()->size, 500);
    item.Drop();
    QVERIFY(item.data == nullptr);
    q.Clear();
}

void TestXData::borrowedItemsNeverFreed()
{
    static char owned[32];
    XData b = XData::Borrow(owned, sizeof owned, 3);
    QCOMPARE(b.size, 32);
    b.Drop(); // must not free static memory
    QVERIFY(b.data == nullptr);
    QCOMPARE(XData::Borrow(nullptr, 10, 0).size, 0);
}

void TestXData::startStop()
{
    LoopingThread t;
    QVERIFY(t.Start());
    QTRY_VERIFY(t.passes > 0);
    t.Stop();
    QVERIFY(t.isFinished());
    // It can be started again.
    const int before = t.passes;
    QVERIFY(t.Start());
    QTRY_VERIFY(t.passes > before);
    t.Stop();
    QVERIFY(!t.isRunning());
}

void TestXData::stopWhenNotRunning()
{
    LoopingThread t;
    t.setDataBufname("queue");
    QTest::ignoreMessage(QtInfoMsg, "queueto stop in Datathread");
    t.Stop(); // only logs the first line and returns at once
    QVERIFY(!t.isRunning());

    QVERIFY(t.Start());
    QTest::ignoreMessage(QtInfoMsg, "queueto stop in Datathread");
    QTest::ignoreMessage(QtInfoMsg, "queuewait in Datathread");
    t.Stop();
    QVERIFY(t.isFinished());
}

void TestXData::producerConsumerPreview()
{
    LoopingThread q;
    const int total = 20000;
    std::atomic<bool> producing { true };
    std::atomic<int> popped { 0 };
    std::atomic<int> previews { 0 };
    std::atomic<bool> corrupt { false };

    std::thread producer([&] {
        for (int i = 0; i < total; ++i)
            q.Push(Bytes(i & 0x7f, 64));
        producing = false;
    });
    std::thread consumer([&] {
        while (producing || q.Count() > 0) {
            XData d = q.Pop();
            if (d.size > 0) {
                if (d.data[63] != static_cast<char>(d.opt & 0x7f))
                    corrupt = true;
                ++popped;
            }
            d.Drop();
        }
    });
    std::thread preview([&] {
        while (producing) {
            XData d = q.GetLast();
            if (d.size > 0) {
                if (d.size != 64 || d.data[0] != d.data[63])
                    corrupt = true;
                ++previews;
            }
            d.Drop();
        }
    });
    producer.join();
    consumer.join();
    preview.join();
    QVERIFY(!corrupt);
    QVERIFY(popped > 0);
    QVERIFY(popped <= total);
    QCOMPARE(q.Count(), 0);
}

void TestXData::monotonicTime()
{
    long long previous = GetCurTime();
    for (int i = 0; i < 1000; ++i) {
        const long long now = GetCurTime();
        QVERIFY(now >= previous);
        previous = now;
    }
}

void TestXData::ownsItsBuffer()
{
    // Every way an item ends releases its packet exactly once: going out of scope, being
    // assigned over, being moved from (then owning nothing), and queued items at Clear and at
    // the queue's end. The test's own reference shows the count.
    AVBufferRef* buf = av_buffer_alloc(64);
    QVERIFY(buf);
    {
        XData a = PacketOn(buf, 1);
        QCOMPARE(av_buffer_get_ref_count(buf), 2);
    }
    QCOMPARE(av_buffer_get_ref_count(buf), 1);

    XData a = PacketOn(buf, 1);
    XData b = std::move(a);
    QVERIFY(a.data == nullptr);
    QCOMPARE(a.size, 0);
    QCOMPARE(b.size, 64);
    QCOMPARE(b.opt, 1LL);
    QCOMPARE(av_buffer_get_ref_count(buf), 2);
    b = PacketOn(buf, 0); // the old packet goes, the new one stays
    QCOMPARE(av_buffer_get_ref_count(buf), 2);
    b = XData();
    QCOMPARE(av_buffer_get_ref_count(buf), 1);

    {
        LoopingThread q;
        for (int i = 0; i < 40; ++i)
            q.Push(PacketOn(buf, 0));
        QCOMPARE(av_buffer_get_ref_count(buf), 1 + 31); // dropped by the bound as they went
        XData view = q.Peak(); // a view does not own
        QVERIFY(!view.IsEmpty());
        QCOMPARE(view.owner, XData::BORROWED);
        view = XData();
        QCOMPARE(av_buffer_get_ref_count(buf), 1 + 31);
        XData popped = q.Pop();
        q.Clear();
        QCOMPARE(av_buffer_get_ref_count(buf), 2);
        popped.Drop();
        QCOMPARE(av_buffer_get_ref_count(buf), 1);
        for (int i = 0; i < 5; ++i)
            q.Push(PacketOn(buf, 0));
    } // the queue's end frees what it still holds
    QCOMPARE(av_buffer_get_ref_count(buf), 1);
    av_buffer_unref(&buf);
}

void TestXData::dropsCounted_data()
{
    QTest::addColumn<int>("pushes");
    QTest::addColumn<int>("dropped");
    QTest::newRow("31: none") << 31 << 0;
    QTest::newRow("32: one") << 32 << 1;
    QTest::newRow("100") << 100 << 69;
}

void TestXData::dropsCounted()
{
    QFETCH(int, pushes);
    QFETCH(int, dropped);
    LoopingThread q;
    for (int i = 0; i < pushes; ++i)
        q.Push(Bytes(i));
    QCOMPARE(q.PushedCount(), static_cast<long long>(pushes));
    QCOMPARE(q.DroppedCount(), static_cast<long long>(dropped));
    // What a consumer takes out is not a drop.
    XData d = q.Pop();
    QCOMPARE(q.DroppedCount(), static_cast<long long>(dropped));
    q.ResetCounts();
    QCOMPARE(q.PushedCount(), 0LL);
    QCOMPARE(q.DroppedCount(), 0LL);
    q.Clear();
}

void TestXData::pushWakesWaitingPop()
{
    // The consumer sleeps in Pop with a ten-minute limit: only the pushes can wake it in time.
    WaitingThread q;
    QVERIFY(q.Start());
    for (int i = 1; i <= 3; ++i) {
        q.Push(Bytes(i));
        QTRY_COMPARE_WITH_TIMEOUT(q.received.load(), i, 20000);
    }
    q.Stop();
    QVERIFY(q.isFinished());
}

void TestXData::stopWakesWaitingThread()
{
    WaitingThread q;
    QVERIFY(q.Start());
    QTRY_VERIFY(q.isRunning());
    q.Stop(); // waits up to StopWaitMs; the thread must have been woken to end within it
    QVERIFY(q.isFinished());
    QCOMPARE(q.received.load(), 0);
    // Again, with the thread surely inside its wait, and through Wake with a stop flag.
    QVERIFY(q.Start());
    QTRY_VERIFY(q.isRunning());
    QTest::qWait(50);
    q.Stop();
    QVERIFY(q.isFinished());
}

void TestXData::listenerWakesAfterAnyPush()
{
    // A push between a look at the queues and the wait is not lost: the wait returns at once.
    LoopingThread cam, mic;
    XWakeup w;
    cam.SetListener(&w);
    mic.SetListener(&w);
    quint64 seen = w.Generation();
    cam.Push(Bytes(1));
    QVERIFY(w.Wait(seen, ULONG_MAX));
    mic.Push(Bytes(2));
    QVERIFY(w.Wait(seen, ULONG_MAX));
    // Nothing new: the wait runs out.
    QVERIFY(!w.Wait(seen, 1));
    // A push from another thread wakes a wait that has no useful limit.
    std::thread producer([&] {
        QThread::msleep(20);
        mic.Push(Bytes(3));
    });
    QVERIFY(w.Wait(seen, ULONG_MAX));
    producer.join();
    // Without a listener nobody is notified.
    cam.SetListener(nullptr);
    mic.SetListener(nullptr);
    cam.Push(Bytes(4));
    QVERIFY(!w.Wait(seen, 1));
    cam.Clear();
    mic.Clear();
}

QTEST_GUILESS_MAIN(TestXData)
#include "tst_xdata.moc"
