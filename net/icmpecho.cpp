/*
 * Builds the 40-byte ICMP echo request and checks received IPv4 datagrams against it. Both
 * directions use the same checksum, and the identifier, sequence and send time travel least
 * significant byte first.
 */
#include "icmpecho.h"

#include <cstring>

namespace IcmpEcho {

namespace {
const char Filler[] = "abcdefghigklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

quint16 readLittleEndian16(const uchar* p)
{
    return quint16(p[0] | (p[1] << 8));
}
} // namespace

quint16 checksum(const uchar* data, int length)
{
    quint32 sum = 0;
    int i = 0;
    // Words are read in machine order, matching how buildRequest stores the sum, so no byte swap
    // is needed.
    for (; i + 1 < length; i += 2) {
        quint16 word;
        std::memcpy(&word, data + i, 2);
        sum += word;
    }
    if (i < length)
        sum += data[i];
    // The sum is folded twice. For example, 0x2FFFE becomes 0x10000, then 0x10001; its low 16 bits
    // 0x0001 are complemented to 0xFFFE.
    sum = (sum >> 16) + (sum & 0xffff);
    sum += sum >> 16;
    return quint16(~sum);
}

QByteArray littleEndian16(quint16 value)
{
    QByteArray out(2, '\0');
    out[0] = char(value & 0xff);
    out[1] = char(value >> 8);
    return out;
}

QByteArray buildRequest(quint16 identifier, quint16 sequence, quint32 sendTime)
{
    QByteArray packet(RequestSize, '\0');
    uchar* p = reinterpret_cast<uchar*>(packet.data());
    p[0] = 8;
    p[1] = 0;
    std::memcpy(p + 4, littleEndian16(identifier).constData(), 2);
    std::memcpy(p + 6, littleEndian16(sequence).constData(), 2);
    for (int i = 0; i < 4; ++i)
        p[8 + i] = uchar(sendTime >> (8 * i));
    std::memcpy(p + 12, Filler, RequestSize - 12);
    // Computed while the checksum field is still zero, then stored. Summed again over the whole
    // packet it yields 0, which is what checkReply tests.
    const quint16 sum = checksum(p, RequestSize);
    std::memcpy(p + 2, &sum, 2);
    return packet;
}

Check checkReply(const QByteArray& packet, const QByteArray& identifier, quint32 from, quint32 host, Reply* reply)
{
    const uchar* p = reinterpret_cast<const uchar*>(packet.constData());
    const int received = packet.size();
    if (received < 1)
        return Check::TooShort;
    // The header length is in 32-bit words: 0x45 gives 20 bytes, so at least 28 bytes must have
    // arrived.
    const int headerLength = (p[0] & 0x0f) * 4;
    if (received < headerLength + 8)
        return Check::TooShort;

    const int totalLength = (p[2] << 8) | p[3];
    int icmpLength = received - headerLength;
    // The IP total length trims trailing bytes only when it exceeds the header. For example, a
    // total of 60 with a 20-byte header limits the ICMP part to 40.
    if (totalLength > headerLength)
        icmpLength = qMin(icmpLength, totalLength - headerLength);
    if (icmpLength < 8)
        return Check::TooShort;

    const uchar* icmp = p + headerLength;
    if (checksum(icmp, icmpLength) != 0)
        return Check::BadChecksum;
    reply->icmpType = icmp[0];
    if (icmp[0] != 0)
        return Check::NotEchoReply;
    if (identifier.size() != 2 || std::memcmp(icmp + 4, identifier.constData(), 2) != 0)
        return Check::OtherIdentifier;
    if (from != host)
        return Check::OtherSource;
    reply->sequence = readLittleEndian16(icmp + 6);
    // The send time is read only when the reply carries at least 12 ICMP bytes; otherwise it is 0.
    reply->sendTime = icmpLength >= 12 ? quint32(icmp[8]) | quint32(icmp[9]) << 8 | quint32(icmp[10]) << 16
                                             | quint32(icmp[11]) << 24
                                       : 0;
    reply->dataBytes = icmpLength - 8;
    return Check::Ok;
}

} // namespace IcmpEcho
