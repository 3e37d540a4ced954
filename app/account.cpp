/*
 * Wraps the REST client for sign-in, relaying every result signal as finish() with its code
 * dropped. getName takes the second field of the first test-centre pair. setUrl keeps the address
 * and forwards it to the client.
 */
#include "account.h"

#include "ivrarestclient.h"

#include <QDebug>

Account::Account(QObject *parent)
    : QObject(parent)
    , ivraClient(new IvraRESTClient(this))
{
    connect(ivraClient, &IvraRESTClient::result, this, &Account::handleResult);
}

void Account::verify()
{
    ivraClient->postLogin(tenantName, centerCode, password);
}

void Account::handleResult(int code)
{
    Q_UNUSED(code)
    emit finish();
}

QString Account::getName() const
{
    const auto centres = ivraClient->getTestCenter();
    return centres.isEmpty() ? QString() : centres.first().second;
}

void Account::setUrl(const QString &v)
{
    url = v;
    qDebug() << "api url is " << url;
    ivraClient->setUrl(url);
}
