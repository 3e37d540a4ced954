#include "maintenance.h"

#include "regularfileqt.h"
#include "startup.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

const char kBuiltInNetwork[] = ":/resource/network.xml";

// The maintenance tool's list is a few kilobytes; anything far larger is not it.
constexpr qint64 kMaxComponentsBytes = 16 * 1024 * 1024;

// Every line of the file with "XP" removed, bytes and line ends otherwise as they were.
QByteArray withoutXP(const QByteArray &content, bool &found)
{
    QByteArray kept;
    found = false;
    int pos = 0;
    while (pos < content.size()) {
        const int end = content.indexOf('\n', pos);
        const int next = end < 0 ? content.size() : end + 1;
        QByteArray line = content.mid(pos, next - pos);
        pos = next;
        if (line.contains("XP")) {
            found = true;
            line.replace("XP", "");
        }
        kept += line;
    }
    return kept;
}

// Replaces the file in one step, so a failure part-way leaves the old list in place.
bool writeBack(const QString &fileName, const QByteArray &content)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        qDebug() << "failed to open " << fileName;
        return false;
    }
    file.write(content);
    if (!file.commit()) {
        qDebug() << "failed to write " << fileName << file.errorString();
        return false;
    }
    return true;
}

} // namespace

bool updateMaintainanceConfig(QString fileName)
{
    // Read only as a regular file, without blocking: a FIFO or device of that name counts as missing.
    QByteArray content;
    QString why;
    const RegularFile::Result read = RegularFile::read(fileName, kMaxComponentsBytes, content, nullptr, &why);
    if (read != RegularFile::Result::Ok || content.size() < 500) {
        qDebug() << "components.xml missing or too short:" << fileName
                 << (read == RegularFile::Result::Ok ? QStringLiteral("%1 bytes").arg(content.size()) : why);
        showStartupMessage(QCoreApplication::translate("Startup", "程序已损坏请下载最新版本，并重新安装应用！"));
        return false;
    }
    bool foundXP = false;
    const QByteArray kept = withoutXP(content, foundXP);
    if (!foundXP)
        return true;

    bool ok = writeBack(fileName, kept);

    QFile builtIn(QString::fromLatin1(kBuiltInNetwork));
    if (!builtIn.open(QIODevice::ReadOnly)) {
        qDebug() << "failed to open " << kBuiltInNetwork;
        ok = false;
    }
    builtIn.close();

    const QString network = QFileInfo(fileName).absolutePath() + QStringLiteral("/network.xml");
    if (!QFile::remove(network)) {
        qDebug() << "failed to remove " << "./network.xml";
        ok = false;
    }
    const bool copied = QFile::copy(QString::fromLatin1(kBuiltInNetwork), network);
    if (copied) {
        // A copy out of the resources is read-only; the maintenance tool must be able to rewrite it.
        QFile::setPermissions(network, QFile::permissions(network) | QFileDevice::WriteOwner);
    } else {
        qDebug() << "failed to copy  " << "./network.xml";
    }

    if (!copied || !ok) {
        showStartupMessage(QCoreApplication::translate("Startup", "程序破坏请下载最新版本，并重新安装应用！"));
        return false;
    }
    return true;
}
