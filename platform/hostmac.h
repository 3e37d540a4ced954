#pragma once

#include <QString>
#include <QVector>

// The computer's identity text: the hardware address of its first usable network
// interface, as "AA:BB:CC:DD:EE:FF". It goes (without the colons) into the MQTT client id,
// the live-monitor device id and the log archive names.
QString gethostMac();

// One network interface as the system lists it.
struct HostInterface {
    QString name;
    bool up = false;
    bool running = false;
    bool loopback = false;
    QString hardwareAddress; // "AA:BB:CC:DD:EE:FF", empty when the interface has none
};

// The system's interfaces in the order it lists them.
QVector<HostInterface> hostInterfaces();

// The address of the first interface that is up, running, not loopback and has a
// non-zero hardware address; empty when there is none.
QString chooseHostMac(const QVector<HostInterface>& interfaces);

// The stand-in identity when no interface qualifies: two pseudo-random decimal numbers
// written one after the other (the second draw first).
QString randomHostId();
