/*
 * Lists the host's network interfaces from their link-layer entries and picks an identity from
 * them. gethostMac passes the list from hostInterfaces to chooseHostMac, which returns the
 * hardware address of the first interface that is up, running, not loopback and non-zero. When no
 * interface qualifies, it returns the random decimal text from randomHostId instead.
 */
#include "hostmac.h"

#include <QDebug>
#include <QRandomGenerator>
#include <QStringList>

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

namespace {

QString hardwareText(const sockaddr_ll* ll)
{
    QStringList parts;
    // The loop stops at the reported address length or at the size of sll_addr, whichever comes
    // first. Each byte becomes two upper-case hex digits, so 0x0a gives "0A".
    for (int i = 0; i < ll->sll_halen && i < int(sizeof ll->sll_addr); ++i)
        parts << QStringLiteral("%1").arg(ll->sll_addr[i], 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(QLatin1Char(':'));
}

// Empty text also returns true here, but chooseHostMac rejects empty addresses before it calls
// this.
bool isZeroAddress(const QString& text)
{
    for (QChar c : text) {
        if (c != QLatin1Char('0') && c != QLatin1Char(':'))
            return false;
    }
    return true;
}

} // namespace

QVector<HostInterface> hostInterfaces()
{
    QVector<HostInterface> result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        qWarning() << "getifaddrs failed";
        return result;
    }
    // Every interface has one AF_PACKET entry, in the kernel's order; it carries the
    // hardware address.
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        // Entries of other families (IPv4 or IPv6 addresses) carry no hardware address, so they
        // are skipped.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET)
            continue;
        HostInterface iface;
        iface.name = QString::fromLocal8Bit(it->ifa_name);
        iface.up = it->ifa_flags & IFF_UP;
        iface.running = it->ifa_flags & IFF_RUNNING;
        iface.loopback = it->ifa_flags & IFF_LOOPBACK;
        iface.hardwareAddress = hardwareText(reinterpret_cast<const sockaddr_ll*>(it->ifa_addr));
        result.append(iface);
    }
    freeifaddrs(list);
    return result;
}

QString chooseHostMac(const QVector<HostInterface>& interfaces)
{
    for (const HostInterface& iface : interfaces) {
        if (!iface.up || !iface.running || iface.loopback)
            continue;
        if (iface.hardwareAddress.isEmpty() || isZeroAddress(iface.hardwareAddress))
            continue;
        return iface.hardwareAddress;
    }
    return QString();
}

QString randomHostId()
{
    // Same form as two draws of a 15-bit generator, but seeded, so that two machines
    // without a usable interface do not share an identity.
    QRandomGenerator* random = QRandomGenerator::global();
    const quint32 first = random->bounded(32768u);
    const quint32 second = random->bounded(32768u);
    // The numbers are not padded, so the length varies. For example, first 12 and second 345 give
    // "34512".
    return QString::number(second) + QString::number(first);
}

QString gethostMac()
{
    const QString mac = chooseHostMac(hostInterfaces());
    if (mac.isEmpty())
        return randomHostId();
    qDebug() << "-----mac address is " << mac;
    return mac;
}
