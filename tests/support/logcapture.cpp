/*
 * Installs onMessage as Qt's message handler for as long as each LogCapture lives, and links the
 * live captures into a chain that starts at innermost() and runs outward through m_outer. One
 * static mutex guards that chain and every capture's lines. A message is appended to each capture
 * from the innermost outward and then passed, outside the lock, to the handler that was installed
 * before the onMessage ones. record() adds lines from other sources to the same chain. Each
 * destructor puts back the handler saved by its constructor, so destroying captures innermost
 * first restores Qt's handler step by step.
 */
#include "logcapture.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

// Guards the chain of live captures and their lines.
QMutex &captureMutex()
{
    static QMutex m;
    return m;
}

LogCapture *&innermost()
{
    static LogCapture *c = nullptr;
    return c;
}

} // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&captureMutex());
    m_outer = innermost();
    innermost() = this;
    // The handler saved here is called for every line and is put back in the destructor.
    m_previous = qInstallMessageHandler(&LogCapture::onMessage);
}

LogCapture::~LogCapture()
{
    QMutexLocker lock(&captureMutex());
    qInstallMessageHandler(m_previous);
    // A capture that is no longer the innermost leaves the chain as it is.
    if (innermost() == this)
        innermost() = m_outer;
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&captureMutex());
    return m_lines;
}

QString LogCapture::text() const
{
    // lines() copies the list under the lock, so the join runs without holding it.
    return lines().join(QLatin1Char('\n'));
}

bool LogCapture::contains(const QString &part, Qt::CaseSensitivity cs) const
{
    return text().contains(part, cs);
}

bool LogCapture::hasLine(const QString &line, Qt::CaseSensitivity cs) const
{
    return lines().contains(line, cs);
}

bool LogCapture::anyContains(const QString &part, Qt::CaseSensitivity cs) const
{
    return !lines().filter(part, cs).isEmpty();
}

void LogCapture::clear()
{
    QMutexLocker lock(&captureMutex());
    m_lines.clear();
}

void LogCapture::record(const QString &line)
{
    QMutexLocker lock(&captureMutex());
    for (LogCapture *c = innermost(); c; c = c->m_outer)
        c->m_lines << line;
}

void LogCapture::onMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QtMessageHandler next = nullptr;
    {
        QMutexLocker lock(&captureMutex());
        // An inner capture's previous handler is this one: pass the line on to the handler that
        // was there before the outermost capture.
        for (LogCapture *c = innermost(); c; c = c->m_outer) {
            c->m_lines << message;
            if (c->m_previous != &LogCapture::onMessage) {
                next = c->m_previous;
                break;
            }
        }
    }
    // Called after the lock is released, so a handler that logs again does not wait on this
    // non-recursive mutex.
    if (next)
        next(type, context, message);
}
