#pragma once
// Test peers.
//
// Peers started by scripts/with-peers.sh (quorvex_test(... PEERS pulse,mqtt,nginx,nms)) are found
// through the environment it exports:
//   pulse: PULSE_SERVER, QUORVEX_PULSE=1 (default input = a 440 Hz sine, real-time)
//   mqtt:  QUORVEX_MQTT_PORT, QUORVEX_MQTT_USER, QUORVEX_MQTT_PASSWORD (anonymous access off)
//   nginx: QUORVEX_RTMP_PORT (RTMP, application "live": rtmp://127.0.0.1:<port>/live/<name>)
//   nms:   QUORVEX_NMS_RTMP_PORT, QUORVEX_NMS_HTTP_PORT
//          (push rtmp://127.0.0.1:<rtmp>/<app>/<name>, pull http://127.0.0.1:<http>/<app>/<name>.flv)
//
// MosquittoPeer is a broker the test starts and stops itself (own users, restarts, refusals).

#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace Peers {
int mqttPort();          // -1 when absent
QString mqttUser();      // empty when absent
QString mqttPassword();  // empty when absent
int rtmpPort();          // nginx-rtmp; -1 when absent
int nmsRtmpPort();       // -1 when absent
int nmsHttpPort();       // -1 when absent
bool pulse();            // a private PulseAudio is there
// A TCP port on 127.0.0.1 that was free a moment ago (another process may still take it).
quint16 freeTcpPort();
// True when something accepts TCP connections on 127.0.0.1:<port> within timeoutMs.
bool waitForTcp(quint16 port, int timeoutMs);
} // namespace Peers

class ChildHandle;

class MosquittoPeer
{
public:
    MosquittoPeer();
    ~MosquittoPeer(); // stops the broker
    MosquittoPeer(const MosquittoPeer &) = delete;
    MosquittoPeer &operator=(const MosquittoPeer &) = delete;

    // Starts mosquitto on 127.0.0.1 with these users (name -> password), anonymous access off,
    // no persistence, everything logged. port 0: a free port. Returns once it accepts TCP
    // connections (bounded); on failure errorString() and logText() tell why.
    bool start(const QMap<QString, QString> &users, quint16 port = 0);
    bool restart();  // stop, then start again on the same port with the same users
    void stop();     // SIGTERM, bounded wait, then SIGKILL
    // Replaces the users while it runs (rewrites the password file, then SIGHUP).
    bool setUsers(const QMap<QString, QString> &users);

    bool isRunning() const;
    quint16 port() const;
    QString url() const;         // "tcp://127.0.0.1:<port>"
    QString logText() const;     // its log file plus anything it printed
    QString errorString() const;

private:
    bool writePasswordFile(const QMap<QString, QString> &users);
    bool launch();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ChildHandle> m_proc; // dies with the test, even on a crash
    QMap<QString, QString> m_users;
    quint16 m_port = 0;
    QString m_error;
    QByteArray m_output; // what earlier runs printed
};
