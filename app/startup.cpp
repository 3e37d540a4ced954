#include "startup.h"

#include "XController.h"
#include "XRecordNote.h"
#include "basewindow.h"
#include "crashhandler.h"
#include "firstwindow.h"
#include "globals.h"
#include "language.h"
#include "maintenance.h"
#include "orderlyquit.h"
#include "quitsignals.h"
#include "recordcheck.h"
#include "resource_init.h"
#include "regularfileqt.h"
#include "runlog.h"
#include "singleinstance.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QThread>
#include <QWidget>

const char kSingleInstanceKey[] = "LLHT_RPFXZCC_YIPHBB_GAB";

bool workingDirectoryUsable()
{
    return !QDir::currentPath().isEmpty();
}

void avoidUnusedGlIntegration()
{
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
}

void installEngineStatusProvider()
{
    BaseWindow::setEngineStatusProvider([] {
        const XController *controller = XController::Get(0);
        return controller ? int(controller->getStatus()) : int(BaseWindow::IDLE);
    });
}

void showStartupMessage(const QString &text)
{
    QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("Startup", "Quorvex"), text);
    box.exec();
}

void showCrashNotice()
{
    if (!QFile::exists(QString::fromLatin1(CrashHandler::reportFileName())))
        return;
    qDebug() << "crash report of an earlier run found:" << CrashHandler::reportFileName();
    showStartupMessage(QCoreApplication::translate("Startup", "异常崩溃！请将log.lgt及crash.log发送给开发者"));
}

QIcon iconFromFile(const QString &fileName)
{
    constexpr qint64 maxBytes = 4 * 1024 * 1024;
    QByteArray data;
    QString why;
    QPixmap picture;
    if (RegularFile::read(fileName, maxBytes, data, nullptr, &why) != RegularFile::Result::Ok) {
        qDebug().noquote() << fileName << "not used:" << why;
        return QIcon();
    }
    if (!picture.loadFromData(data)) {
        qDebug().noquote() << fileName << "is not a picture";
        return QIcon();
    }
    return QIcon(picture);
}

ReadsJoin::~ReadsJoin()
{
    if (!RecordCheck::stopReads(StopWaitMs))
        qWarning() << "a file read did not stop within" << StopWaitMs << "ms of the end";
}

QThread *startFinishingInterruptedRecording(const std::atomic<bool> *stop)
{
    QThread *thread = QThread::create([stop] { XRecordNote::FinishNoted(stop); });
    thread->setObjectName(QStringLiteral("recording finisher"));
    thread->start(QThread::LowPriority);
    return thread;
}

namespace {

// Runs the finishing of an interrupted recording (when `start`) and, whatever way start-up ends,
// stops it at its next step and waits for it before the program ends (and the single-instance lock
// goes): a quit does not wait for a long recording's walk. A finishing cut short leaves the file as
// a killed program would and keeps the note, so the next start finishes it.
class FinisherJoin
{
public:
    explicit FinisherJoin(bool start)
        : m_thread(start ? startFinishingInterruptedRecording(&m_stop) : nullptr)
    {
    }
    ~FinisherJoin()
    {
        if (!m_thread)
            return;
        m_stop = true;
        m_thread->wait();
        delete m_thread;
    }
    FinisherJoin(const FinisherJoin &) = delete;
    FinisherJoin &operator=(const FinisherJoin &) = delete;

private:
    std::atomic<bool> m_stop { false }; // before m_thread: the thread reads it
    QThread *m_thread;
};

void useAntialiasedFont()
{
    QFont font = QApplication::font();
    font.setStyleStrategy(QFont::PreferAntialias);
    QApplication::setFont(font);
}

int runFirstWindow(QApplication &app)
{
    QWidget *window = createFirstWindow();
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowIcon(iconFromFile(QStringLiteral("ivra.ico")));
    window->setWindowTitle(QCoreApplication::translate("Startup", "Quorvex"));
    window->show();
    return app.exec();
}

} // namespace

int qMain(int argc, char **argv)
{
    CrashHandler::install();

    const bool workDirOk = workingDirectoryUsable();
    if (!workDirOk)
        qDebug() << "the working directory is not accessible; IvraMonitor.ini and the run log are not used";
    createLogFolder();
    if (workDirOk && readEnableLog())
        startRunLog();

    avoidUnusedGlIntegration();
    QApplication app(argc, argv);
    initQuorvexResources();
    useAntialiasedFont();

    SingleInstanceLock instance(QString::fromLatin1(kSingleInstanceKey));
    const SingleInstanceLock::Result held = instance.tryAcquire();
    if (held == SingleInstanceLock::Failed)
        qDebug() << "single-instance lock unavailable:" << instance.errorString();
    if (held != SingleInstanceLock::Acquired)
        return 0;

    // The recording that was being written when the program last died (signed in or offline) is
    // finished now, off the window's thread; the upload page's recovery waits for it. A quit stops
    // it at its next step, before the single-instance lock below goes; the next start finishes it.
    FinisherJoin finisher(workDirOk);
    ReadsJoin reads;

    // SIGTERM, SIGINT, SIGHUP: a running recording is stopped and handed over, then the program ends.
    OrderlyQuit orderlyQuit;
    if (QuitSignals *quitSignals = QuitSignals::install(&app))
        QObject::connect(quitSignals, &QuitSignals::quitRequested, &orderlyQuit, &OrderlyQuit::begin);

    showCrashNotice();

    qDebug() << "./ path" << QDir(QStringLiteral(".")).absolutePath();
    qDebug() << "application path" << QCoreApplication::applicationDirPath();

    if (!updateMaintainanceConfig(QCoreApplication::applicationDirPath() + QStringLiteral("/components.xml")))
        return -1;

    loadLanguageMode();
    qDebug() << "====main thread ID = " << QThread::currentThreadId();

    installEngineStatusProvider();
    return runFirstWindow(app);
}
