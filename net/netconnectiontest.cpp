/*
 * Pings each host of a list with ICMP echo requests on its own thread and prints a ping-style log.
 * pingTest() resolves the host, opens an IcmpSocket and sends count requests one second apart.
 * Through readReply() it waits up to WaitMs for each matching reply, collecting counts and
 * round-trip times in Statistics. run() stops at the first host that gets no valid reply.
 */
#include "netconnectiontest.h"

#include "icmpecho.h"
#include "icmpsocket.h"

#include <QCoreApplication>
#include <QDebug>
#include <QRegularExpression>

#include <cstdarg>
#include <cstdio>

namespace {

constexpr int WaitMs = 1000;

// A dotted IPv4 address or a DNS name; anything else is not looked up.
bool isHostText(const QString& host)
{
    // Accepts labels of letters, digits, '_' and '-', separated by dots, with an optional trailing
    // dot, so dotted IPv4 matches too. Spaces, colons, slashes and names over 253 characters fail.
    static const QRegularExpression re("^[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)*\\.?\\z");
    return host.size() <= 253 && re.match(host).hasMatch();
}

struct Statistics
{
    int sent = 0;
    int received = 0;
    quint32 sum = 0;
    // Starts high so the first round-trip time replaces it.
    quint32 min = 65535;
    quint32 max = 0;
};

void print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

// Reads until a valid echo reply from `host` arrives or the wait for this request is over; every
// other datagram (the host's own requests on a raw socket, other replies) is passed over.
bool readReply(IcmpSocket& socket, quint32 host, const QByteArray& identifier, const QString& hostText,
               Statistics& stats)
{
    const quint32 deadline = tickCountMs() + WaitMs;
    for (;;) {
        // The unsigned difference cast to signed survives a tick wrap-around. Past the deadline it
        // is negative and gets clamped to 0: a deadline of 5000 at tick 5200 gives -200, then 0.
        const qint32 left = qint32(deadline - tickCountMs());
        QByteArray packet;
        quint32 from = 0;
        const IcmpSocket::Receive got = socket.receive(&packet, &from, qMax(0, left));
        if (got == IcmpSocket::Receive::Timeout) {
            print("timed out\n");
            return false;
        }
        if (got == IcmpSocket::Receive::Error) {
            print("[PING] recvfrom_ failed: %d\n", socket.lastError());
            return false;
        }

        IcmpEcho::Reply reply;
        const QByteArray fromText = ipv4ToString(from).toLatin1();
        switch (IcmpEcho::checkReply(packet, identifier, from, host, &reply)) {
        case IcmpEcho::Check::TooShort:
            print("[Ping] Too few bytes from %s\n", fromText.constData());
            // A rejected datagram does not end the wait; the loop reads again with whatever time
            // remains.
            continue;
        case IcmpEcho::Check::BadChecksum:
            print("[Ping] icmp checksum error!\n");
            continue;
        case IcmpEcho::Check::NotEchoReply:
            print("[Ping] not echo reply : %d\n", reply.icmpType);
            continue;
        case IcmpEcho::Check::OtherIdentifier:
            print("[Ping] someone else's message!\n");
            continue;
        case IcmpEcho::Check::OtherSource:
            print("[Ping] echo reply from %s, not from %s\n", fromText.constData(),
                  hostText.toUtf8().constData());
            continue;
        case IcmpEcho::Check::Ok:
            break;
        }
        // Measured from the send time echoed in the reply; unsigned subtraction still gives the
        // right difference across a tick wrap.
        const quint32 rtt = tickCountMs() - reply.sendTime;
        print("%d bytes from %s:", reply.dataBytes, fromText.constData());
        print(" icmp_seq = %d  time: %u ms\n", int(reply.sequence), rtt);
        ++stats.received;
        stats.sum += rtt;
        stats.min = qMin(stats.min, rtt);
        stats.max = qMax(stats.max, rtt);
        return true;
    }
}

} // namespace

NetConnectionTest::NetConnectionTest(QObject* parent) : QThread(parent)
{
}

void NetConnectionTest::run()
{
    for (const QString& host : qAsConst(addrs)) {
        if (!pingTest(host, times)) {
            emit result(false, host);
            return;
        }
    }
    emit result(true, QString());
}

bool NetConnectionTest::pingTest(QString address, int count)
{
    qDebug().noquote() << "===== pingTest  addr host  ==== " << address;
    const QByteArray hostBytes = address.toUtf8();

    quint32 host = 0;
    bool byName = false;
    if (!isHostText(address) || !resolveIPv4(address, &host, &byName)) {
        print("[PING] Fail to resolve %s\n", hostBytes.constData());
        return false;
    }

    IcmpSocket socket;
    if (!socket.open()) {
        print("[PING] socket() failed: %d\n", socket.lastError());
        return false;
    }
    socket.setTimeouts(WaitMs);

    const QByteArray dotted = ipv4ToString(host).toLatin1();
    if (byName)
        print("Ping %s [%s] with %d bytes data\n", hostBytes.constData(), dotted.constData(), IcmpEcho::PayloadSize);
    else
        print("Ping [%s] with %d bytes data\n", dotted.constData(), IcmpEcho::PayloadSize);

    // The low 16 bits of the process id mark this program's requests, and the sequence is the
    // attempt number.
    const quint16 pid = quint16(QCoreApplication::applicationPid() & 0xffff);
    QByteArray identifier = IcmpEcho::littleEndian16(pid);
    Statistics stats;
    for (int attempt = 0; attempt < count; ++attempt) {
        const QByteArray request = IcmpEcho::buildRequest(pid, quint16(attempt), tickCountMs());
        if (!socket.sendTo(request, host)) {
            // A send time-out skips the attempt without counting it as sent; any other send error
            // ends the loop.
            if (IcmpSocket::isTimeoutError(socket.lastError())) {
                print("[PING] sendto is timeout\n");
                continue;
            }
            print("[PING] sendto failed: %d\n", socket.lastError());
            break;
        }
        ++stats.sent;
        if (socket.kind() == IcmpSocket::Datagram)
            identifier = socket.datagramIdentifierBytes(); // the kernel's, written over ours
        // The return value is not needed because the counters are updated inside readReply().
        readReply(socket, host, identifier, address, stats);
        // Paces the requests one second apart, on top of the reply wait.
        QThread::msleep(WaitMs);
    }

    const int lost = stats.sent - stats.received;
    print("\nStatistic :\n");
    // Guards against dividing by zero when every send failed. For example, 3 sent and 2 received
    // gives 1 lost, printed as 33%.
    if (stats.sent > 0)
        print("    Packet : sent = %d, recv = %d, lost = %d (%3.f%% lost)\n", stats.sent, stats.received, lost,
              lost * 100.0 / stats.sent);
    else
        print("    Packet : sent = 0, recv = 0, lost = 0\n");
    // The average uses integer division: a sum of 95 over 3 replies prints 31.
    if (stats.received > 0) {
        print("Roundtrip time (ms)\n");
        print("    min = %u ms, max = %u ms, avg = %u ms\n", stats.min, stats.max,
              stats.sum / quint32(stats.received));
    }
    socket.close();
    // A host passes only on an echo reply: sends that failed or timed out prove nothing.
    return stats.received > 0;
}
