/*
 * Wraps one IPv4 ICMP socket descriptor, opened either raw or as the kernel's datagram socket, and
 * records the errno of any failing call in m_error. receive gives both kinds of socket the same
 * packet layout, always starting with an IPv4 header, so callers parse one format. Free helpers
 * resolve host names, format addresses and read a monotonic millisecond clock.
 */
#include "icmpsocket.h"

#include "reservedhost.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

IcmpSocket::~IcmpSocket()
{
    close();
}

bool IcmpSocket::open()
{
    if (openRaw())
        return true;
    // The raw socket's errno is kept here. If the datagram socket is then refused for permission
    // reasons, lastError reports the raw attempt's error instead of that refusal.
    const int rawError = m_error;
    if (openDatagram())
        return true;
    if (m_error == EACCES || m_error == EPERM)
        m_error = rawError;
    return false;
}

bool IcmpSocket::openRaw()
{
    // close() runs first so that a descriptor already held is released and m_kind is reset before
    // m_fd is overwritten.
    close();
    m_fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (m_fd < 0) {
        m_error = errno;
        return false;
    }
    m_kind = Raw;
    return true;
}

bool IcmpSocket::openDatagram()
{
    close();
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (m_fd < 0) {
        m_error = errno;
        return false;
    }
    m_kind = Datagram;
    return true;
}

void IcmpSocket::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_kind = None;
}

bool IcmpSocket::setTimeouts(int ms)
{
    timeval tv{};
    // The milliseconds are split into seconds and microseconds; 2500 ms gives 2 s and 500000 µs.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0
        || ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        m_error = errno;
        return false;
    }
    return true;
}

bool IcmpSocket::sendTo(const QByteArray& icmp, quint32 address)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    const ssize_t sent = ::sendto(m_fd, icmp.constData(), size_t(icmp.size()), 0,
                                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent < 0) {
        m_error = errno;
        return false;
    }
    return true;
}

IcmpSocket::Receive IcmpSocket::receive(QByteArray* packet, quint32* from, int timeoutMs)
{
    pollfd pfd{m_fd, POLLIN, 0};
    // A negative time-out becomes 0, so poll returns at once instead of waiting without limit, as
    // poll does with -1.
    const int ready = ::poll(&pfd, 1, qMax(0, timeoutMs));
    if (ready == 0) {
        m_error = ETIMEDOUT;
        return Receive::Timeout;
    }
    if (ready < 0) {
        m_error = errno;
        return Receive::Error;
    }

    char buffer[65536];
    sockaddr_in source{};
    socklen_t sourceLength = sizeof source;
    const ssize_t got = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&source),
                                   &sourceLength);
    if (got < 0) {
        m_error = errno;
        // A receive time-out set through setTimeouts surfaces as EAGAIN or EWOULDBLOCK and is
        // reported as Timeout.
        return isTimeoutError(m_error) ? Receive::Timeout : Receive::Error;
    }
    *from = source.sin_addr.s_addr;
    packet->clear();
    if (m_kind == Datagram) {
        // The kernel hands over the ICMP message alone; put a minimal IPv4 header in front.
        char header[20] = {};
        // 0x45 means version 4 with a five-word (20-byte) header.
        header[0] = 0x45;
        // The 16-bit length field is capped at 65535. A 64-byte ICMP message gives a total of 84.
        const quint16 total = htons(quint16(qMin<ssize_t>(got + 20, 65535)));
        std::memcpy(header + 2, &total, 2);
        header[9] = IPPROTO_ICMP;
        std::memcpy(header + 12, &source.sin_addr.s_addr, 4);
        packet->append(header, 20);
    }
    packet->append(buffer, int(got));
    return Receive::Ok;
}

QByteArray IcmpSocket::datagramIdentifierBytes() const
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // Returns empty for a raw socket or when getsockname fails.
    if (m_kind != Datagram || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return QByteArray();
    // The kernel writes the socket's port field into the identifier as it stands.
    return QByteArray(reinterpret_cast<const char*>(&local.sin_port), 2);
}

bool IcmpSocket::isTimeoutError(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT;
}

QString IcmpSocket::errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool resolveIPv4(const QString& host, quint32* address, bool* byName)
{
    const QByteArray name = host.toUtf8();
    in_addr parsed{};
    // inet_pton returns 1 only for a well-formed dotted address; anything else is treated as a
    // host name.
    if (::inet_pton(AF_INET, name.constData(), &parsed) == 1) {
        *address = parsed.s_addr;
        *byName = false;
        return true;
    }
    *byName = true;
    // byName is already true when this refusal returns false, so the caller can tell a refused
    // name from a malformed address.
    if (refuseReservedHost(host))
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    // Only the first IPv4 result is used.
    if (::getaddrinfo(name.constData(), nullptr, &hints, &found) != 0 || !found)
        return false;
    *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return true;
}

QString ipv4ToString(quint32 address)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return QString::fromLatin1(text);
}

quint32 tickCountMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // The 32-bit cut wraps about every 49.7 days. For example, 5 s and 250000000 ns give 5250.
    return quint32(quint64(ts.tv_sec) * 1000u + quint64(ts.tv_nsec) / 1000000u);
}
