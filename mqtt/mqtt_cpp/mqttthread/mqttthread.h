#pragma once

#include <QByteArray>
#include <QSemaphore>
#include <QString>
#include <QThread>

#include <MQTTAsync.h>

#include <atomic>

// The program's one MQTT client: it connects to the managed MQTT service with signature
// credentials, subscribes to the command topic and hands every message, as text, to the
// record page through getMesg().
//
// Life of one recording: the record page writes deviceId, calls init() on the GUI thread
// (credentials, client, callbacks, asynchronous connect) and start(); at the end it calls
// stop(), which lets the thread disconnect and destroy the client and waits for it, at most
// StopWaitMs. The library's callbacks run on the library's threads.
class MqttThread : public QThread
{
    Q_OBJECT
public:
    // Longest wait for the broker to confirm the disconnect before the client is destroyed.
    static constexpr int DisconnectWaitMs = 3000;
    // Longest wait of stop() for the thread.
    static constexpr int StopWaitMs = 10000;
    // Longest client id the service accepts.
    static constexpr int MaxClientIdLength = 63;

    explicit MqttThread(QObject* parent = nullptr);
    ~MqttThread() override;

    // Sets up the credentials and the client and starts connecting. True when the connect
    // could not even be started (then getConnetError() was emitted).
    bool init();
    // Applies "SessionMqttAddr" of "IvraServer.ini" (called by init()).
    void loadconfig();
    // Ends the thread after the disconnect; true when it has ended (or never ran).
    bool stop();

    // The broker address for the diagnostics' port probe.
    static QString getMqttAddr();

    // Base64 of HMAC-SHA1(secret, clientId): the password of the signature mode.
    static QByteArray signaturePassword(const QByteArray& secret, const QByteArray& clientId);

    // What init() built (for logs and tests; the password is not offered).
    QString serverUri() const { return QString::fromUtf8(url); }
    QString clientId() const { return QString::fromUtf8(clientIdUrl); }
    QString userName() const { return QString::fromUtf8(userNameString); }
    QString topicName() const { return QString::fromUtf8(topic); }
    bool isConnected() const { return connected.load(); }

    // Device part of the client id, written by the record page before init() (the host's
    // MAC address without colons). Read up to its first NUL or its end.
    char deviceId[100];

signals:
    void getMesg(QString mesg);
    void getConnetError();

protected:
    void run() override;

private:
    static int messageArrived(void* context, char* topicName, int topicLen, MQTTAsync_message* message);
    static void connectionLost(void* context, char* cause);
    static void onConnected(void* context, char* cause);
    static void onConnect(void* context, MQTTAsync_successData* response);
    static void onConnectFailure(void* context, MQTTAsync_failureData* response);
    static void onSubcribe(void* context, MQTTAsync_successData* response);
    static void onFailure(void* context, MQTTAsync_failureData* response);
    static void onDisconnect(void* context, MQTTAsync_successData* response);
    static void onDisconnectFailure(void* context, MQTTAsync_failureData* response);

    void subscribe();
    void subscribeOnce();
    bool refuse(const QString& why);
    void disconnectAndDestroy();
    void destroyClient();

    QByteArray host;
    QByteArray groupId;
    QByteArray instanceID;
    int port = 1883;
    QByteArray accessKey;
    QByteArray secretKey;
    QByteArray userNameString;
    int qos = 2;
    int cleanSession = 1;
    int keepAliveInterval = 10;
    int automaticReconnect = 1;
    int connectTimeout = 3;
    MQTTAsync client = nullptr;
    QByteArray topic;
    std::atomic<int> connected { 0 };
    std::atomic<bool> isExit { false };
    std::atomic<bool> subscribed { false }; // on the current connection
    QByteArray resultData; // the password
    QByteArray url;
    QByteArray clientIdUrl;
    QSemaphore wake; // released by stop() so that run() need not sleep out its second
};
