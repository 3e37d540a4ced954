#pragma once

#include <QObject>
#include <QString>

class IvraRESTClient;

// The signed-in session: who signed in, and the addresses of the server group in force. It owns the
// exam-centre client, which holds the sign-in answer with its token and key. An empty tenant name
// means offline mode.
//
// Created by the sign-in window (its parent until the hand-over), then owned by the main window.
class Account : public QObject
{
    Q_OBJECT
public:
    explicit Account(QObject *parent = nullptr);

    // Signs in with the stored tenant name, centre code and password; the answer arrives through
    // finish(), the outcome is read from the client (getLoginResult, getErrorCode).
    void verify();

    // Name of the first test centre of the sign-in answer; empty when the answer named none.
    QString getName() const;

    void setUrl(const QString &url);
    IvraRESTClient *getIvraClient() const { return ivraClient; }

    QString getUrl() const { return url; }
    QString getRestAddr() const { return restAddr; }
    QString getOssAddr() const { return ossAddr; }
    QString getServerColor() const { return serverColor; }
    QString getTenantName() const { return tenantName; }
    QString getCenterCode() const { return centerCode; }
    QString getPassword() const { return password; }

    void setTenantName(const QString &v) { tenantName = v; }
    void setCenterCode(const QString &v) { centerCode = v; }
    void setPassword(const QString &v) { password = v; }
    void setRestAddr(const QString &v) { restAddr = v; }
    void setOssAddr(const QString &v) { ossAddr = v; }
    void setServerColor(const QString &v) { serverColor = v; }

signals:
    void finish();

public slots:
    void handleResult(int code);

private:
    QString tenantName;
    QString centerCode;
    QString password;
    QString url;
    IvraRESTClient *ivraClient = nullptr; // child of this account
    QString restAddr;
    QString ossAddr;
    QString serverColor;
};
