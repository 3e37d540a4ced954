#include "maintenance.h"

#include "startup.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

const char kBuiltInNetwork[] = ":/resource/network.xml";

// Every line of the file with "XP" removed, bytes and line ends otherwise as they were.
QByteArray withoutXP(QFile &file, bool &found)
{
    QByteArray kept;
    found = false;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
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
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 500) {
        qDebug() << "components.xml missing or too short:" << fileName << file.errorString();
        showStartupMessage(QCoreApplication::translate("Startup", "程序已损坏请下载最新版本，并重新安装应用！"));
        return false;
    }
    bool foundXP = false;
    const QByteArray kept = withoutXP(file, foundXP);
    file.close();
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
