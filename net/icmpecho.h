#pragma once

#include <QByteArray>
#include <QtGlobal>

// The echo request of the connection test and the checks on what comes back.
namespace IcmpEcho {

constexpr int PayloadSize = 32;
constexpr int RequestSize = PayloadSize + 8;

// Internet checksum (RFC 1071): 16-bit words in machine order, a trailing odd byte added as an
// unsigned byte, carries folded twice, one's complement.
quint16 checksum(const uchar* data, int length);

// Little-endian two bytes of a value, as the identifier and sequence fields carry them.
QByteArray littleEndian16(quint16 value);

// 40 bytes: type 8, code 0, checksum, identifier and sequence (least significant byte first), the
// send time (least significant byte first) and 28 filler characters.
QByteArray buildRequest(quint16 identifier, quint16 sequence, quint32 sendTime);

enum class Check
{
    Ok,
    TooShort,
    BadChecksum,
    NotEchoReply,
    OtherIdentifier,
    OtherSource
};

struct Reply
{
    int icmpType = -1;
    int dataBytes = 0;     // IP total length less header and the 8-byte ICMP header
    quint16 sequence = 0;
    quint32 sendTime = 0;  // as carried back in the reply
};

// Checks one received IPv4 datagram: long enough, ICMP checksum 0, an echo reply, the identifier
// (the two bytes as they stand in the packet) and the sender.
Check checkReply(const QByteArray& packet, const QByteArray& identifier, quint32 from, quint32 host, Reply* reply);

} // namespace IcmpEcho
