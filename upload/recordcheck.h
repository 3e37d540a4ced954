#pragma once

#include <QString>
#include <QVariant>

// Whether a catalogued recording's file is still the recording its catalogue row describes, before
// it is listed as uploadable and again before it is sent or reported to the server.
namespace RecordCheck {

enum class Verdict {
    Usable,  // opens as a recording that plays (duration above 0) and matches what is known of it
    Missing, // no file at the path
    Damaged, // anything else: unreadable, no playing time, or no longer the bytes catalogued
};

// What the catalogue knows of a recording; a null value is not known.
struct Known
{
    QVariant sizeKB;   // bytes / 1024, truncated
    QVariant duration; // seconds
    QString md5;       // MD5 of the first 2 MiB (empty: not known)
};

// Judges the file at `url` against `known`. Reads the header and at most the first 2 MiB.
Verdict judge(const QString &url, const Known &known);

// The verdict for catalogue row `id` (its file at path + "/" + filename); Usable when the row
// cannot be read (a missing row is not a damaged file, and the callers report catalogue errors).
Verdict judgeRow(int id);

} // namespace RecordCheck
