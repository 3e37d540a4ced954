#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

// File work of the log upload after sign-in: the crash report moved into the log folder, the run
// logs trimmed, the archive and object names, and the clean-up after a stored upload.
namespace LogUpload {

// Run logs kept in the log folder when it is packed.
constexpr int kKeptRunLogs = 10;

// Moves the crash report `report` into `logDir` as "crash.log". A copy that an earlier, failed
// upload left there is kept: the new report is appended to it, so neither is lost. The report is
// deleted only once it is safely in the log folder. False (the report stays where it is) when
// it could not be written there.
bool moveCrashReport(const QString &report, const QString &logDir);

// Deletes all but the newest `keep` run logs ("*.lgt", whose names sort by their start time) of
// `logDir`. Returns the names deleted.
QStringList removeOldRunLogs(const QString &logDir, int keep = kKeptRunLogs);

// "<host id without ':'>_<yyyy-MM-dd-HH-mm>.zip"; empty when the host id holds anything but
// letters, digits and ':'.
QString archiveName(const QString &hostId, const QDateTime &now);

// "Ivra/test/log/<revision>/<yyyy-MM-dd>/<tenant>-<centre>/<archive>"; empty when the tenant name
// or centre code is not letters and digits only, or the revision or archive name holds a
// character that could move the key elsewhere.
QString objectKey(const QString &revision, const QDate &today, const QString &tenant,
                  const QString &centre, const QString &archive);

// After a stored upload: deletes every plain file of `logDir` (hidden ones too, no symbolic
// links) whose base name does not contain `timePoint`. Returns the names deleted.
QStringList clearUploadedLogs(const QString &logDir, const QString &timePoint);

} // namespace LogUpload
