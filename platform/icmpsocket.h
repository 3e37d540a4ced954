#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// ICMP socket for IPv4 echo requests. A raw socket needs root or cap_net_raw (the program is
// granted cap_net_raw at installation, as it runs with administrator rights on Windows); without it
// the kernel's datagram ("ping") socket is used where net.ipv4.ping_group_range admits the process.
//
// A raw socket sees every ICMP message of the host, the host's own echo requests on loopback
// included; a datagram socket sees only the echo replies to itself, and the kernel writes the
// identifier and checksum of what it sends. Addresses are IPv4 in network byte order.
class IcmpSocket
{
public:
    enum Kind
    {
        None,
        Raw,
        Datagram
    };

    enum class Receive
    {
        Ok,
        Timeout,
        Error
    };

    IcmpSocket() = default;
    ~IcmpSocket();
    IcmpSocket(const IcmpSocket&) = delete;
    IcmpSocket& operator=(const IcmpSocket&) = delete;

    bool open(); // raw socket first, then the datagram socket
    bool openRaw();
    bool openDatagram();
    void close();

    Kind kind() const { return m_kind; }
    bool isOpen() const { return m_fd >= 0; }
    int lastError() const { return m_error; } // errno of the last failed call

    bool setTimeouts(int ms); // send and receive time-outs

    // Sends an ICMP message (header and data) to `address`.
    bool sendTo(const QByteArray& icmp, quint32 address);

    // Waits at most timeoutMs for one datagram. It always starts with an IPv4 header: the kernel's
    // for a raw socket, a 20-byte stand-in (version 4, total length, source, destination) for a
    // datagram socket. `from` gets the sender's address.
    Receive receive(QByteArray* packet, quint32* from, int timeoutMs);

    // Datagram socket after its first send: the identifier field exactly as the kernel writes it into
    // the requests and expects it in the replies (the two bytes as they stand in the packet).
    QByteArray datagramIdentifierBytes() const;

    static bool isTimeoutError(int error);
    static QString errorText(int error);

private:
    int m_fd = -1;
    Kind m_kind = None;
    int m_error = 0;
};

// The IPv4 address of a dotted address, or else the first IPv4 address the host name resolves to.
// byName tells which it was. A reserved ".invalid" name fails without a lookup.
bool resolveIPv4(const QString& host, quint32* address, bool* byName);
QString ipv4ToString(quint32 address);

// Milliseconds of the monotonic clock, cut to 32 bits: differences stay right across the wrap.
quint32 tickCountMs();
