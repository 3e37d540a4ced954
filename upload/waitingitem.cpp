#include "waitingitem.h"
#include "ui_waitingitem.h"

#include "errormesg.h"

#include "rowstyle.h"

#include <QDebug>
#include <QDesktopServices>
#include <QFile>
#include <QUrl>

namespace {

WaitingItem::Opener &opener()
{
    static WaitingItem::Opener open;
    return open;
}

} // namespace

void WaitingItem::setOpener(Opener open)
{
    opener() = std::move(open);
}

WaitingItem::WaitingItem(int id, QString fName, QString fPath, QWidget *parent, const RecordCheck::Known *known,
                         int seconds)
    : QFrame(parent)
    , ui(new Ui::WaitingItem)
    , sqlid(id)
    , reItem(fName, fPath, QString())
{
    qDebug() << "WaitingItem::WaitingItem";
    ui->setupUi(this);
    baseStyle = styleSheet();
    setAlternateBackcolor(false);

    ui->lblName->setText(fName);
    ui->lblName->setToolTip(fName);

    reItem.calFileSize();

    ui->lblPath->setText(fPath);
    ui->lblPath->setToolTip(QString(fPath).replace(QLatin1Char('/'), QLatin1Char('\\')));

    if (!reItem.getIsAvailable()) {
        ui->lblFileSize->setText(tr("文件不存在"));
        ui->lblDuration->setText(QStringLiteral("NA"));
        return;
    }
    ui->lblFileSize->setText(reItem.getQsSize());
    // Facts just read are not read again; the file is still judged against its row.
    const bool fresh = seconds > 0;
    if (fresh) {
        ui->lblDuration->setText(durationText(seconds));
        if (!known)
            return;
    } else {
        ui->lblDuration->setText(tr("读取中……"));
        reading = true;
    }
    const bool judged = known != nullptr;
    const RecordCheck::Known what = judged ? *known : RecordCheck::Known();
    const QString url = reItem.url;
    RecordCheck::afterOffThread<Facts>(
        this,
        [fName, fPath, url, judged, what] {
            // The playing time is read once: by the judgement when there is one.
            Facts facts;
            if (judged)
                facts.verdict = RecordCheck::judge(url, what, RecordCheck::Depth::Header, &facts.seconds);
            else
                facts.seconds = RecordItem(fName, fPath, QString()).calFileDuration();
            return facts;
        },
        [this, fresh](const Facts &facts) { onFactsRead(facts, fresh); });
}

void WaitingItem::onFactsRead(const Facts &facts, bool shown)
{
    // Reads given up at the program's end tell nothing: the row stays as it is.
    if (RecordCheck::givenUp(facts.verdict))
        return;
    reading = false;
    if (facts.verdict == RecordCheck::Verdict::Damaged)
        markDamaged();
    else if (!damaged && !shown)
        ui->lblDuration->setText(durationText(facts.seconds));
}

void WaitingItem::setBeingChecked(bool checking)
{
    beingChecked = checking;
    ui->btnUpload->setEnabled(!checking);
    ui->btnDel->setEnabled(!checking);
}

void WaitingItem::markDamaged()
{
    damaged = true;
    if (!reItem.getIsAvailable())
        return; // a missing file says so already
    ui->lblDuration->setText(tr("文件已损坏"));
    ui->lblDuration->setStyleSheet(QStringLiteral("color:red;"));
    ui->lblDuration->setToolTip(tr("文件已损坏，无法上传！"));
}

WaitingItem::~WaitingItem()
{
    delete ui;
}

QString WaitingItem::durationText(int d)
{
    if (d <= 0)
        return tr("未知");
    const int hours = d / 3600;
    const int minutes = d / 60 - hours * 60;
    const int seconds = d % 60;
    return QString::asprintf("%02d:%02d:%02d", hours, minutes, seconds);
}

void WaitingItem::setAlternateBackcolor(bool odd)
{
    applyRowShade(this, baseStyle, odd);
}

void WaitingItem::on_btnPlay_clicked()
{
    const QString file = ui->lblPath->text() + QLatin1Char('/') + ui->lblName->text();
    if (!QFile::exists(file)) {
        ErrorMesg box(200);
        box.setContentText(tr("当前路径无法找到视频"));
        box.exec();
        return;
    }
    // A local-file URL, so that '#', '?' or '%' in a name stay part of the name.
    const QUrl url = QUrl::fromLocalFile(file);
    if (opener() ? opener()(url) : QDesktopServices::openUrl(url))
        return;
    // No player on this machine (Qt only writes "Unable to detect a launcher" to the console).
    qWarning() << "no program could be started to play" << file;
    ErrorMesg box(200);
    box.setContentText(tr("没有可以播放此视频的程序！"));
    box.exec();
}
