#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

// What a recording on disk is: where it is, its size, how long it plays, and the facts the recorder
// wrote into the container's "comment" tag. A value class, used by one thread at a time.
class RecordItem
{
public:
    RecordItem(QString fname, QString fpath, QString fTime);

    // Size in bytes, and its display text ("1.50MB", "31KB"); -1 (and unavailable) for a missing file.
    qint64 calFileSize();
    // Playing time in whole seconds; -1 when the file cannot be read as a media file (0: shorter
    // than a second, nothing to play). A finished recording's comes from its header (a few hundred
    // bytes, whatever its length); only a recording never finished has its fragments walked,
    // which takes long for long ones: such files are for a worker thread.
    int calFileDuration();
    // Reads the comment tag into visualAngle, camPosition, resolution and startTime; true when the
    // comment was found and holds usable values. Costs as calFileDuration does.
    bool getCommentInfo();
    // A JSON value (an array of objects, or one object) as (qv[key], qv[value]) pairs.
    static void jsonToMap(QVariant qv, QString key, QString value, QList<QPair<QString, QString>> &qmap);

    qint64 getSize() const { return size; }
    int getDuration() const { return duration; }
    bool getIsAvailable() const { return isAvailable; }
    QString getFileName() const { return fileName; }
    QString getPath() const { return path; }
    QString getQsSize() const { return qsSize; }

    // The file's creation time in seconds since 1970 (the status-change time where the file system
    // keeps no creation time).
    static qint64 creationTime(const QString &url);

    QList<QPair<QString, QString>> camPosition;
    QList<QPair<QString, QString>> visualAngle;
    QString resolution;
    qint64 startTime = 0; // seconds since 1970-01-01 UTC
    QString url;
    QString fileName;
    QString path;
    qint64 size = -1;
    QString qsSize;
    QString finishTime;
    int duration = -1;
    bool isAvailable = true;

private:
    // What a recording's header tells, where it tells enough.
    struct HeaderFacts
    {
        enum Source {
            Other,      // not of the recorder's layout: libavformat reads it
            Header,     // a finished recording: its header holds the facts
            Unfinished, // of the recorder's layout, never finished: the header holds the comment,
                        // the fragments the length
            Damaged     // of the recorder's layout, never finished, and its boxes are broken
        } source = Other;
        qint64 durationUs = 0;
        bool hasComment = false;
        QByteArray comment;
    };
    HeaderFacts readHeader() const;
    // Takes the comment's JSON into the fields; true when its values are usable.
    bool readComment(const QByteArray &value);
};

// Argument record of calMd5sum. The caller owns the record and both texts and keeps them alive until
// the worker thread that runs calMd5sum has finished.
typedef struct sCheckFuncArgs
{
    QString *url = nullptr;    // in: path of the file
    QString *md5Sum = nullptr; // out: lower-case hex MD5 of the file's first 2 MiB; empty when unreadable
} CheckFuncArgs;

// Bytes of a recording that its fingerprint covers.
constexpr qint64 Md5SumBytes = 2097152;

// Computes the fingerprint of *args->url into *args->md5Sum; the shape WorkerThread runs.
void calMd5sum(void *args);
