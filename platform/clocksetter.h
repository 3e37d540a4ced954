#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// Sets the computer's clock (the sign-in window sets it from the server's time).
//
// The program reaches the clock only through clockSetter(). The system implementation
// sets CLOCK_REALTIME and needs CAP_SYS_TIME (the program is granted it at installation,
// as it runs with administrator rights on Windows). Tests swap in a FakeClockSetter with
// setClockSetter(); the system implementation also refuses whenever the environment
// variable QUORVEX_NO_CLOCK_SET is set (the test suite sets it for every test), so a test
// that forgets the fake cannot move the machine's clock.
class ClockSetter
{
public:
    virtual ~ClockSetter();

    // Sets the clock to `time` (any time spec; milliseconds are kept). False when it was
    // refused or failed; errorString() then says why.
    virtual bool setLocalTime(const QDateTime& time) = 0;

    // Why the last setLocalTime failed; empty after a success.
    QString errorString() const { return m_error; }

protected:
    void setErrorString(const QString& error) { m_error = error; }

private:
    QString m_error;
};

// clock_settime(CLOCK_REALTIME).
class SystemClockSetter : public ClockSetter
{
public:
    static constexpr const char* DisableVariable = "QUORVEX_NO_CLOCK_SET";

    bool setLocalTime(const QDateTime& time) override;
};

// Records every time asked for and answers with a chosen result; the machine's clock is
// never touched.
class FakeClockSetter : public ClockSetter
{
public:
    explicit FakeClockSetter(bool result = true, const QString& error = QString());

    bool setLocalTime(const QDateTime& time) override;

    // What the next calls answer; `error` is reported when `result` is false.
    void setResult(bool result, const QString& error = QString());

    QList<QDateTime> requests() const { return m_requests; }

private:
    bool m_result;
    QString m_failure;
    QList<QDateTime> m_requests;
};

// The process-wide clock setter: the system one unless a replacement was installed.
ClockSetter& clockSetter();
// Installs `setter` (not owned; it must outlive its use); nullptr restores the system one.
void setClockSetter(ClockSetter* setter);

// Largest difference between the local clock and the server's time for which a refused
// setting still counts as done.
constexpr qint64 ClockToleranceMs = 2000;

// The earliest time the clock is ever set to: when this program was built. A server time before it
// cannot be right (a server holding an old certificate's key could otherwise move the clock back
// into that certificate's validity).
QDateTime earliestClockTime();

// Sets the clock to the server's time. True when it was set, or when setting was refused
// but the local clock (`localNow`) already agrees with `server` within ClockToleranceMs.
// A server time before `earliest` is refused without asking the setter (false).
// `wasSet` (optional) tells whether the setter itself succeeded; its errorString() tells why
// it was refused.
bool applyServerTime(ClockSetter& setter, const QDateTime& server,
                     const QDateTime& localNow = QDateTime::currentDateTimeUtc(), bool* wasSet = nullptr,
                     const QDateTime& earliest = earliestClockTime());
