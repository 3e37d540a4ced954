// Network diagnostics page (echo and port probes) and the push-and-pull stream test.
#include "settingframe.h"
#include "ui_settingframe.h"

QString getUrlAddr(QString address)
{
    QString addr = address;
    if (addr.contains(QLatin1String("http"))) {
        const QStringList parts = addr.split(QLatin1String("://"));
        // Without "://" there is nothing after a scheme: the text is kept as read.
        if (parts.size() > 1)
            addr = parts.at(1);
    }
    if (addr.contains(QLatin1Char(':')))
        addr = addr.split(QLatin1Char(':')).first();
    if (addr.endsWith(QLatin1Char('/')))
        addr = addr.split(QLatin1Char('/')).first();
    return addr;
}

void SettingFrame::setTestIcon(QWidget *item, TESTSTATE status)
{
    switch (status) {
    case TOBE:
        item->setStyleSheet(QStringLiteral("background:transparent url(:/resource/tobe.png)  no-repeat  scroll 0 0 center;"));
        break;
    case PASS:
        item->setStyleSheet(QStringLiteral("background:transparent url(:/resource/pass.png)  no-repeat  scroll 0 0 center;"));
        break;
    case FAIL:
        item->setStyleSheet(QStringLiteral("background:transparent url(:/resource/fail.png)  no-repeat  scroll 0 0 center;"));
        break;
    default:
        item->setStyleSheet(QString());
        break;
    }
}

void SettingFrame::on_btnTestItem1_clicked()
{
}

void SettingFrame::on_btnTestItem2_clicked()
{
}

void SettingFrame::onGetPingResult(bool, QString)
{
}

void SettingFrame::onGetTelnetResult(bool, QString)
{
}

void SettingFrame::onGetFirstTelnet(bool, QString)
{
}

void SettingFrame::on_btnTestItem3_clicked()
{
}

void SettingFrame::onGetDomain(QString)
{
}

void SettingFrame::onRTMPStart(int)
{
}

void SettingFrame::onGetStreamTestResult(bool)
{
}

void SettingFrame::on_getPushDomain(int)
{
}
