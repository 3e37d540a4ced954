#pragma once
// Every Qt log line the process writes while a LogCapture lives, from any thread. The lines still
// reach the handler that was installed before (the test's own output). Captures nest: an inner one
// and every outer one all see the line. Keep them scoped (create and destroy on the test thread,
// innermost first).

#include <QString>
#include <QStringList>
#include <QtGlobal>

class LogCapture
{
public:
    LogCapture();
    virtual ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    QString text() const; // the lines joined by '\n'
    // A part of text() (it may span lines).
    bool contains(const QString &part, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;
    // One whole line equal to line.
    bool hasLine(const QString &line, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;
    // A part of one line.
    bool anyContains(const QString &part, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;
    void clear();

protected:
    // Adds a line from another source (e.g. a library's own log callback) to the live captures.
    static void record(const QString &line);

private:
    static void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &message);

    LogCapture *m_outer = nullptr;
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};
