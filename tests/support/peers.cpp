/*
 * The Peers functions read the ports and credentials of outside test services from QUORVEX_*
 * environment variables, and give local TCP helpers. MosquittoPeer runs a private mosquitto
 * broker. start() makes a temporary directory, writes a hashed password file and a config there,
 * launches the broker through ChildHandle, and waits until its log reports that it listens on the
 * chosen port. restart() and setUsers() need a prior start(): restart() relaunches on the same
 * port, and setUsers() rewrites the password file and signals a reload. stop() ends the process
 * and keeps its output, so logText() can still show it later.
 */
#include "peers.h"

#include "childprocess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <signal.h>
#include <unistd.h>

namespace {

int envPort(const char *name)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    // Only ports 1 to 65535 count; an unset variable, "0" or "70000" gives -1.
    return ok && v > 0 && v < 65536 ? v : -1;
}

bool writeText(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

} // namespace

namespace Peers {

int mqttPort() { return envPort("QUORVEX_MQTT_PORT"); }
QString mqttUser() { return qEnvironmentVariable("QUORVEX_MQTT_USER"); }
QString mqttPassword() { return qEnvironmentVariable("QUORVEX_MQTT_PASSWORD"); }
int rtmpPort() { return envPort("QUORVEX_RTMP_PORT"); }
int nmsRtmpPort() { return envPort("QUORVEX_NMS_RTMP_PORT"); }
int nmsHttpPort() { return envPort("QUORVEX_NMS_HTTP_PORT"); }

bool pulse()
{
    // True only when QUORVEX_PULSE is exactly "1" and PULSE_SERVER is set and not empty.
    return qEnvironmentVariable("QUORVEX_PULSE") == QLatin1String("1")
        && !qEnvironmentVariableIsEmpty("PULSE_SERVER");
}

quint16 freeTcpPort()
{
    QTcpServer s;
    // Port 0 lets the system pick one. The server closes when s goes out of scope, so the port is
    // only likely to be free afterwards. Returns 0 when listening fails.
    if (!s.listen(QHostAddress::LocalHost, 0))
        return 0;
    return s.serverPort();
}

bool waitForTcp(quint16 port, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Each try waits up to 200 ms to connect and then sleeps 50 ms. At least one try runs even
    // with a timeout of 0, so the total time can run one try past timeoutMs.
    do {
        QTcpSocket sock;
        sock.connectToHost(QHostAddress::LocalHost, port);
        if (sock.waitForConnected(200))
            return true;
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return false;
}

} // namespace Peers

MosquittoPeer::MosquittoPeer() = default;

MosquittoPeer::~MosquittoPeer()
{
    stop();
}

bool MosquittoPeer::writePasswordFile(const QMap<QString, QString> &users)
{
    // Plain "name:password" lines hashed in place: no password on any command line.
    const QString path = m_dir->filePath(QStringLiteral("passwd"));
    QByteArray plain;
    for (auto it = users.constBegin(); it != users.constEnd(); ++it)
        plain += it.key().toUtf8() + ':' + it.value().toUtf8() + '\n';
    if (!writeText(path, plain)) {
        m_error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    // With no users the file stays empty and mosquitto_passwd is not run.
    if (users.isEmpty())
        return true;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // -U replaces the plain passwords in the file with their hashes.
    p.start(QStringLiteral("mosquitto_passwd"), {QStringLiteral("-U"), path});
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = QStringLiteral("mosquitto_passwd -U failed: %1 %2")
                      .arg(p.errorString(), QString::fromLocal8Bit(p.readAll()));
        // A run that hangs or fails is killed and reaped before returning.
        p.kill();
        p.waitForFinished(2000);
        return false;
    }
    return true;
}

bool MosquittoPeer::start(const QMap<QString, QString> &users, quint16 port)
{
    // Stops any broker already running; the new QTemporaryDir then replaces the old directory.
    stop();
    m_error.clear();
    m_users = users;
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("cannot create a temporary directory");
        return false;
    }
    if (!writePasswordFile(users))
        return false;
    // A port picked here may be taken by someone else before mosquitto binds it: try again.
    const int attempts = port == 0 ? 5 : 1;
    for (int i = 0; i < attempts; ++i) {
        // A given port gets one attempt; with port 0, each of up to five attempts uses a fresh
        // free port.
        m_port = port ? port : Peers::freeTcpPort();
        if (launch())
            return true;
    }
    return false;
}

bool MosquittoPeer::launch()
{
    const QString dir = m_dir->path();
    const QString logPath = dir + QStringLiteral("/mosquitto.log");
    // Removing the old log matters because restart() reuses the directory: the "listen socket"
    // check below must see only this launch's lines.
    QFile::remove(logPath);
    QStringList conf;
    // Started as root, mosquitto drops to user "mosquitto" before it opens its files unless told
    // to stay. No inline comments: mosquitto would read them as part of the value.
    if (::geteuid() == 0)
        conf << QStringLiteral("user root");
    conf << QStringLiteral("listener %1 127.0.0.1").arg(m_port)
         << QStringLiteral("allow_anonymous false")
         << QStringLiteral("password_file %1/passwd").arg(dir)
         << QStringLiteral("persistence false")
         << QStringLiteral("log_dest file %1").arg(logPath)
         << QStringLiteral("log_type all")
         << QStringLiteral("connection_messages true");
    const QString confPath = dir + QStringLiteral("/mosquitto.conf");
    if (!writeText(confPath, conf.join(QLatin1Char('\n')).toUtf8() + '\n')) {
        m_error = QStringLiteral("cannot write %1").arg(confPath);
        return false;
    }
    m_proc = std::make_unique<ChildHandle>();
    if (!m_proc->start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), confPath}, dir)) {
        m_error = QStringLiteral("mosquitto could not be started: %1")
                      .arg(QString::fromLocal8Bit(m_proc->result().err));
        m_proc.reset();
        return false;
    }
    QDeadlineTimer deadline(10000);
    // Ready once it accepts connections and says it listens on that port: a connection to someone
    // else's listener on a port it failed to bind does not count.
    const QString listening = QStringLiteral("listen socket on port %1").arg(m_port);
    // The loop ends early when the process exits, for example after failing to bind, so start()
    // can move on to another port.
    while (!deadline.hasExpired() && m_proc->isRunning()) {
        QTcpSocket sock;
        sock.connectToHost(QHostAddress::LocalHost, m_port);
        if (sock.waitForConnected(200)) {
            sock.abort();
            if (m_proc->isRunning() && logText().contains(listening))
                return true;
        }
        QThread::msleep(30);
    }
    m_error = QStringLiteral("mosquitto did not come up on port %1").arg(m_port);
    // stop() keeps the failed process's output in m_output, so logText() can show why it failed.
    stop();
    return false;
}

bool MosquittoPeer::restart()
{
    // m_port stays 0 until start() has picked a port.
    if (!m_dir || m_port == 0) {
        m_error = QStringLiteral("restart() before start()");
        return false;
    }
    stop();
    // The old listener may linger for a moment; retry the same port for a while.
    QDeadlineTimer deadline(10000);
    // Launches are retried for up to 10 s, 200 ms apart. Each launch can itself wait up to 10 s,
    // so the whole call can take longer.
    do {
        if (launch())
            return true;
        QThread::msleep(200);
    } while (!deadline.hasExpired());
    return false;
}

void MosquittoPeer::stop()
{
    if (!m_proc)
        return;
    if (m_proc->isRunning()) {
        // SIGTERM comes first; if the process is still alive after 5 s, the whole process group
        // gets SIGKILL.
        m_proc->kill(SIGTERM);
        if (!m_proc->waitForExit(5000)) {
            m_proc->killGroup(SIGKILL);
            m_proc->waitForExit(5000);
        }
    }
    const ChildResult r = m_proc->result();
    // Output adds up across launches, so logText() also shows earlier runs.
    m_output += r.out + r.err;
    m_proc.reset();
}

bool MosquittoPeer::setUsers(const QMap<QString, QString> &users)
{
    if (!m_dir || !isRunning()) {
        m_error = QStringLiteral("setUsers() needs a running broker");
        return false;
    }
    if (!writePasswordFile(users))
        return false;
    m_users = users;
    // SIGHUP makes mosquitto reload its configuration, which includes the password file.
    m_proc->kill(SIGHUP);
    // Let it read the new file before the caller connects.
    QDeadlineTimer deadline(5000);
    // Waits up to 5 s for the reload line in the log, then returns true whether or not it
    // appeared.
    while (!deadline.hasExpired()) {
        if (logText().contains(QStringLiteral("Reloading config")))
            break;
        QThread::msleep(20);
    }
    QThread::msleep(50);
    return true;
}

bool MosquittoPeer::isRunning() const
{
    return m_proc && m_proc->isRunning();
}

quint16 MosquittoPeer::port() const
{
    return m_port;
}

QString MosquittoPeer::url() const
{
    // Built from m_port even when the broker is stopped.
    return QStringLiteral("tcp://127.0.0.1:%1").arg(m_port);
}

QString MosquittoPeer::logText() const
{
    // The log file comes first, then the printed stdout and stderr of past and current processes
    // after a separator line.
    QString text;
    if (m_dir) {
        QFile f(m_dir->filePath(QStringLiteral("mosquitto.log")));
        if (f.open(QIODevice::ReadOnly))
            text = QString::fromUtf8(f.readAll());
    }
    QByteArray printed = m_output;
    if (m_proc) {
        const ChildResult r = m_proc->result();
        printed += r.out + r.err;
    }
    if (!printed.isEmpty())
        text += QStringLiteral("\n--- output ---\n") + QString::fromLocal8Bit(printed);
    return text;
}

QString MosquittoPeer::errorString() const
{
    return m_error;
}
