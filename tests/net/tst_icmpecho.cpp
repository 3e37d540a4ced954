// The echo request's bytes and the checks on received datagrams, without any network.

#include "childprocess.h"
#include "icmpecho.h"

#include <QTest>

#include <arpa/inet.h>

namespace {

const quint32 Host = inet_addr("127.0.0.1");
const quint32 Other = inet_addr("127.0.0.2");
// The identifier bytes checkReply must find in a reply; 0x1234 matches the identifier that
// checkReply_data passes to buildRequest, so only the 0x4321 row differs.
const QByteArray Id = IcmpEcho::littleEndian16(0x1234);

// An IPv4 datagram holding an ICMP message, header checksum left 0 (not checked).
QByteArray datagram(QByteArray icmp, int headerLength = 20, int totalLength = -1)
{
    QByteArray ip(headerLength, '\0');
    // Version 4 goes in the high nibble and the header length in 32-bit words in the low one: 20
    // bytes give 0x45 and 24 give 0x46.
    ip[0] = char(0x40 | (headerLength / 4));
    // An explicit totalLength lets a row claim more bytes than it carries, e.g. 1500 for a 48-byte
    // datagram; that row still expects Ok.
    const int total = totalLength < 0 ? headerLength + icmp.size() : totalLength;
    ip[2] = char(total >> 8);
    ip[3] = char(total & 0xff);
    // Protocol number 1 marks the payload as ICMP.
    ip[9] = 1;
    return ip + icmp;
}

// An echo reply to a request: type 0 and a fresh checksum.
QByteArray replyTo(QByteArray request, int type = 0)
{
    // Type 0 makes an echo reply; other types, such as 3, build the non-reply messages for the
    // NotEchoReply rows.
    request[0] = char(type);
    // The checksum field is zeroed before summing, or the request's old checksum would enter the
    // new sum.
    request[2] = 0;
    request[3] = 0;
    const quint16 sum = IcmpEcho::checksum(reinterpret_cast<const uchar*>(request.constData()), request.size());
    // The sum is stored in the byte order checksum returns; requestBytes shows that a buffer
    // holding such a sum sums to 0.
    memcpy(request.data() + 2, &sum, 2);
    return request;
}

} // namespace

class TestIcmpEcho : public QObject
{
    Q_OBJECT
private slots:
    void requestBytes();
    void checksumOddLength();
    void checkReply_data();
    void checkReply();
};

void TestIcmpEcho::requestBytes()
{
    // The arguments are identifier, sequence and send time, as checkReply reads sequence 1 and
    // send time 777 back from buildRequest(0x1234, 1, 777).
    const QByteArray r = IcmpEcho::buildRequest(0x1234, 2, 0x01020304);
    // 40 bytes: an 8-byte ICMP header, the 4-byte send time and 28 bytes of fill text.
    QCOMPARE(r.size(), 40);
    QCOMPARE(quint8(r[0]), quint8(8));
    QCOMPARE(quint8(r[1]), quint8(0));
    QCOMPARE(r.mid(4, 2), QByteArray("\x34\x12"));
    QCOMPARE(r.mid(6, 2), QByteArray("\x02\x00", 2));
    QCOMPARE(r.mid(8, 4), QByteArray("\x04\x03\x02\x01"));
    QCOMPARE(r.mid(12), QByteArray("abcdefghigklmnopqrstuvwxyz01"));
    // A buffer that already carries its own checksum sums to 0, which is the property a receiver
    // checks.
    QCOMPARE(IcmpEcho::checksum(reinterpret_cast<const uchar*>(r.constData()), r.size()), quint16(0));
}

void TestIcmpEcho::checksumOddLength()
{
    const uchar three[] = {0x01, 0x02, 0x03};
    // Words in machine order: 0x0201 (little-endian) plus the odd byte 0x03.
    QCOMPARE(IcmpEcho::checksum(three, 3), quint16(~quint16(0x0201 + 0x03)));
    const uchar carry[] = {0xff, 0xff, 0xff, 0xff, 0x02};
    // 0xffff + 0xffff + 0x02 = 0x20000: the carries fold back to 0x0002.
    QCOMPARE(IcmpEcho::checksum(carry, 5), quint16(0xfffd));
}

void TestIcmpEcho::checkReply_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<quint32>("from");
    QTest::addColumn<int>("check");

    const QByteArray request = IcmpEcho::buildRequest(0x1234, 1, 777);
    const QByteArray reply = replyTo(request);
    QByteArray badSum = reply;
    // Offset 20 of the ICMP message lies in the fill text, so every header field stays valid and
    // only the checksum fails.
    badSum[20] = 'X';

    QTest::newRow("valid reply") << datagram(reply) << Host << int(IcmpEcho::Check::Ok);
    QTest::newRow("header with options") << datagram(reply, 24) << Host << int(IcmpEcho::Check::Ok);
    // 27 bytes are the 20-byte IP header plus only 7 of the 8 ICMP header bytes.
    QTest::newRow("too few bytes") << datagram(reply).left(27) << Host << int(IcmpEcho::Check::TooShort);
    QTest::newRow("empty") << QByteArray() << Host << int(IcmpEcho::Check::TooShort);
    // 0x4f claims a header of 15 words, which is 60 bytes, while only 4 bytes are present.
    QTest::newRow("header length beyond the data") << QByteArray("\x4f\x00\x00\x10", 4) << Host
                                                   << int(IcmpEcho::Check::TooShort);
    QTest::newRow("bad checksum") << datagram(badSum) << Host << int(IcmpEcho::Check::BadChecksum);
    // The request itself (type 8) also arrives on loopback, and it must not be taken for the
    // reply.
    QTest::newRow("own request seen on loopback") << datagram(request) << Host << int(IcmpEcho::Check::NotEchoReply);
    QTest::newRow("destination unreachable") << datagram(replyTo(request, 3)) << Host
                                             << int(IcmpEcho::Check::NotEchoReply);
    QTest::newRow("someone else's identifier") << datagram(replyTo(IcmpEcho::buildRequest(0x4321, 1, 777))) << Host
                                               << int(IcmpEcho::Check::OtherIdentifier);
    QTest::newRow("reply from another host") << datagram(reply) << Other << int(IcmpEcho::Check::OtherSource);
    QTest::newRow("total length larger than received") << datagram(reply, 20, 1500) << Host
                                                       << int(IcmpEcho::Check::Ok);
}

void TestIcmpEcho::checkReply()
{
    QFETCH(QByteArray, packet);
    QFETCH(quint32, from);
    QFETCH(int, check);
    IcmpEcho::Reply reply;
    // Only the Ok rows go on to read the filled reply.
    QCOMPARE(int(IcmpEcho::checkReply(packet, Id, from, Host, &reply)), check);
    if (check == int(IcmpEcho::Check::Ok)) {
        QCOMPARE(reply.sequence, quint16(1));
        QCOMPARE(reply.sendTime, quint32(777));
        // 32 is the 40-byte message minus its 8-byte header.
        QCOMPARE(reply.dataBytes, 32);
    }
}

QUORVEX_TEST_MAIN(TestIcmpEcho)
#include "tst_icmpecho.moc"
