// Whether some process has a file open for writing: through a read lease where one can be had,
// through the open files /proc lists where none can (a file of another user).
#include "openwriters.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Another process holding a file open as a shell redirection says ("<", ">>", "<>"), until ended.
class Holder
{
public:
    bool start(const QString &path, const QString &redirect)
    {
        proc.start(QStringLiteral("sh"),
                   {QStringLiteral("-c"), QStringLiteral("exec 3%1\"$1\" && echo ready && exec sleep 120").arg(redirect),
                    QStringLiteral("sh"), path});
        return proc.waitForReadyRead(20000) && proc.readAllStandardOutput().contains("ready");
    }
    ~Holder()
    {
        if (proc.state() == QProcess::NotRunning)
            return;
        proc.kill();
        proc.waitForFinished(20000);
    }

private:
    QProcess proc;
};

// The right to take a lease on any file (root's), taken away from the calling thread while this lives.
class NoLeaseOverride
{
public:
    NoLeaseOverride()
    {
        header.version = _LINUX_CAPABILITY_VERSION_3;
        if (syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
        reduced[0].effective &= ~(1u << CAP_LEASE);
        changed = syscall(SYS_capset, &header, reduced) == 0;
    }
    ~NoLeaseOverride()
    {
        if (changed)
            syscall(SYS_capset, &header, saved);
    }
    bool changed = false;

private:
    __user_cap_header_struct header {};
    __user_cap_data_struct saved[2] {};
};

} // namespace

class TestOpenWriters : public QObject
{
    Q_OBJECT
private slots:
    void seesWriters_data();
    void seesWriters();
};

void TestOpenWriters::seesWriters_data()
{
    QTest::addColumn<QString>("redirect"); // how the other process holds the file; empty: not at all
    QTest::addColumn<QString>("way");      // "lease", "proc" (the /proc walk alone), "not owner"
    QTest::addColumn<bool>("writing");
    const struct {
        const char *name;
        const char *redirect;
        bool writing;
    } holders[] = {{"nobody", "", false}, {"a reader", "<", false}, {"an appending writer", ">>", true},
                   {"a reader and writer", "<>", true}};
    for (const auto &h : holders) {
        for (const char *way : {"lease", "proc", "not owner"}) {
            QTest::addRow("%s, %s", h.name, way) << QString::fromLatin1(h.redirect) << QString::fromLatin1(way)
                                                 << h.writing;
        }
    }
}

void TestOpenWriters::seesWriters()
{
    QFETCH(QString, redirect);
    QFETCH(QString, way);
    QFETCH(bool, writing);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("copy.mp4"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write("recording"), qint64(9));
    }
    Holder other;
    if (!redirect.isEmpty())
        QVERIFY(other.start(path, redirect));
    // Renamed after it was opened: the open file is still recognised as this one.
    const QString renamed = dir.filePath(QStringLiteral("renamed.mp4"));
    QVERIFY(QFile::rename(path, renamed));
    const std::string name = QFile::encodeName(renamed).toStdString();
    if (way == QLatin1String("proc")) {
        struct stat st;
        QCOMPARE(stat(name.c_str(), &st), 0);
        QCOMPARE(OpenWriters::listedAsWriting(st.st_dev, st.st_ino), writing);
    } else if (way == QLatin1String("not owner")) {
        // No lease on another user's file: the answer comes from /proc.
        if (geteuid() != 0)
            QSKIP("needs root to give the file to another user");
        QCOMPARE(chown(name.c_str(), 65534, 65534), 0);
        NoLeaseOverride noLease;
        QVERIFY(noLease.changed);
        QCOMPARE(OpenWriters::heldForWriting(name), writing);
    } else {
        QCOMPARE(OpenWriters::heldForWriting(name), writing);
    }
    QVERIFY(!OpenWriters::heldForWriting(QFile::encodeName(dir.filePath(QStringLiteral("missing.mp4"))).toStdString()));
}

QTEST_MAIN(TestOpenWriters)
#include "tst_openwriters.moc"
