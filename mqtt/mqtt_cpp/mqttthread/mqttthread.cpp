/*
 * Runs one MQTT subscription session on the Paho asynchronous client. init() checks the configured
 * names and keys, signs the client id with HMAC-SHA1 to make the password, creates the client and
 * starts an asynchronous connect. run() then only idles until stop() sets isExit and releases the
 * semaphore; after that it disconnects and destroys the client on this thread. The library's
 * static callbacks get the object back through their context pointer and share the atomics
 * connected, subscribed and isExit with it. Connect callbacks subscribe once per connection, and
 * each arriving message is emitted as text through getMesg(). init() must come before start() and
 * is ignored while the thread runs.
 */
#include "mqttthread.h"

#include "inifile.h"
#include "mqttconfig.h"
#include "reservedhost.h"

#include <QDebug>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstring>

namespace {

// Characters an instance id, a host name or a device id may hold: they end up in the
// user name ("|"-separated), the client id ("@@@"-separated) and the server URI.
bool plainName(const QByteArray& value, int maxLength)
{
    // Length is counted in bytes, so a 100-byte instance id fails against MaxInstanceLength 99.
    if (value.isEmpty() || value.size() > maxLength)
        return false;
    for (char c : value) {
        // Only ASCII letters, digits, '-', '_' and '.' pass, so none of the separators '|', '@' or
        // ':' can appear inside a part.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '_' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

constexpr int MaxInstanceLength = 99;
constexpr int MaxHostLength = 253;
// This is the whole 100-byte deviceId buffer, so an id that fills it with no NUL still passes the
// length test.
constexpr int MaxDeviceIdLength = int(sizeof(MqttThread::deviceId));

} // namespace

MqttThread::MqttThread(QObject* parent)
    : QThread(parent)
{
    // Zeroed so that an id never written reads as empty, and init() then refuses it.
    std::memset(deviceId, 0, sizeof deviceId);
}

MqttThread::~MqttThread()
{
    stop();
    if (isRunning()) {
        // Only when the library hangs in its own teardown; a thread object must not die
        // while its thread runs.
        qCritical() << "mqtt thread still running at destruction; waiting for it";
        wait();
    }
    destroyClient(); // initialised but never started
}

bool MqttThread::refuse(const QString& why)
{
    qWarning() << "mqtt not started:" << why;
    emit getConnetError();
    // Returns true so init() can return it directly, since true from init() means the connect was
    // not started.
    return true;
}

bool MqttThread::init()
{
    if (isRunning()) {
        qWarning() << "mqtt init() while the thread runs; ignored";
        return true;
    }
    // A repeated init() first drops the previous client and resets the flags the callbacks keep,
    // so the new session starts disconnected and unsubscribed.
    destroyClient();
    isExit = false;
    connected = 0;
    subscribed = false;
    // Drains releases left over from an earlier stop(), so they cannot wake run() of the new
    // session.
    wake.tryAcquire(wake.available());

    // These are the defaults; loadconfig() may then replace the instance, host, keys, group and
    // topic.
    const MqttConfig::Endpoint endpoint = MqttConfig::readEndpoint();
    port = endpoint.port;
    instanceID = endpoint.defaultInstance.toUtf8();
    host = endpoint.hostFor(endpoint.defaultInstance).toUtf8();
    groupId = MqttConfig::DefaultGroupId;
    accessKey = endpoint.accessKey;
    secretKey = endpoint.secretKey;
    topic = MqttConfig::DefaultTopic;

    loadconfig();

    if (!plainName(instanceID, MaxInstanceLength))
        return refuse(QStringLiteral("invalid instance id ") + QString::fromUtf8(instanceID));
    if (!plainName(host, MaxHostLength))
        return refuse(QStringLiteral("invalid broker host ") + QString::fromUtf8(host));
    // deviceId need not hold a NUL, because strnlen stops at the buffer's end. For example, 12
    // written characters followed by zeros give a 12-byte id.
    const QByteArray device(deviceId, int(strnlen(deviceId, sizeof deviceId)));
    if (!plainName(device, MaxDeviceIdLength))
        return refuse(QStringLiteral("invalid device id ") + QString::fromUtf8(device));
    if (accessKey.isEmpty() || secretKey.isEmpty())
        return refuse(QStringLiteral("the MQTT access key is not configured"));

    // For example, host mq and port 1883 give mq:1883; no scheme is added.
    url = host + ':' + QByteArray::number(port);
    qDebug() << "url info is " << url;

    // A group id G and device D give G@@@D. The joined id is checked, because each part may pass
    // alone while their sum exceeds the limit.
    clientIdUrl = groupId + "@@@" + device;
    qDebug() << "clientiDurl info is " << clientIdUrl;
    if (clientIdUrl.size() > MaxClientIdLength)
        return refuse(QStringLiteral("client id longer than %1 characters").arg(MaxClientIdLength));

    // An unconfigured broker host: the connect fails here, without asking the name server.
    if (refuseReservedHost(QString::fromUtf8(host)))
        return refuse(QStringLiteral("broker host ") + QString::fromUtf8(host) + QStringLiteral(" does not resolve"));

    // Must come after the client id is built, since the client id is what gets signed.
    resultData = signaturePassword(secretKey, clientIdUrl);

    // Takes the form Signature|accessKey|instanceId, with the access key cut to 100 bytes and the
    // instance id to 20.
    userNameString = "Signature|" + accessKey.left(100) + '|' + instanceID.left(20);
    qDebug() << "userNameString: " << userNameString;

    MQTTAsync_createOptions createOpts = MQTTAsync_createOptions_initializer;
    createOpts.sendWhileDisconnected = 0;
    // Nothing is queued while disconnected, and at most 10 messages are buffered.
    createOpts.maxBufferedMessages = 10;
    // Uses no persistence. On failure the handle is reset, so destroyClient() leaves it alone.
    int rc = MQTTAsync_createWithOptions(&client, url.constData(), clientIdUrl.constData(),
                                         MQTTCLIENT_PERSISTENCE_NONE, nullptr, &createOpts);
    qDebug() << "MQTTAsync_createWithOptions result is " << rc;
    if (rc != MQTTASYNC_SUCCESS) {
        client = nullptr;
        return refuse(QStringLiteral("MQTTAsync_createWithOptions failed with %1").arg(rc));
    }

    // this is the context every callback receives and casts back; no delivery-complete callback is
    // set.
    MQTTAsync_setCallbacks(client, this, connectionLost, messageArrived, nullptr);
    // onConnected also fires after automatic reconnects, which is where the subscription gets
    // renewed.
    rc = MQTTAsync_setConnected(client, this, onConnected);
    qDebug() << "MQTTAsync_setCallbacks result is " << rc;

    MQTTAsync_connectOptions connOpts = MQTTAsync_connectOptions_initializer;
    connOpts.keepAliveInterval = keepAliveInterval;
    connOpts.cleansession = cleanSession;
    connOpts.username = userNameString.constData();
    connOpts.password = resultData.constData();
    connOpts.connectTimeout = connectTimeout;
    connOpts.ssl = nullptr;
    // onConnect answers only this first attempt; onConnectFailure clears the flags when the
    // attempt fails.
    connOpts.onSuccess = onConnect;
    connOpts.onFailure = onConnectFailure;
    connOpts.context = this;
    connOpts.automaticReconnect = automaticReconnect;
    connOpts.minRetryInterval = 3;
    connOpts.maxRetryInterval = 1;
    // The service speaks 3.1.1; the library's default would retry a refused connect with
    // 3.1 first.
    connOpts.MQTTVersion = MQTTVERSION_3_1_1;
    // Returns at once, and the outcome arrives through onConnect or onConnectFailure on a library
    // thread. A false return from init() therefore does not mean the client is connected.
    rc = MQTTAsync_connect(client, &connOpts);
    if (rc != MQTTASYNC_SUCCESS) {
        std::printf("Failed to start connect, return code %d\n", rc);
        std::fflush(stdout);
        emit getConnetError();
    }
    qDebug() << "init() result is" << rc;
    return rc != MQTTASYNC_SUCCESS;
}

void MqttThread::loadconfig()
{
    // Without the SessionMqttAddr key, the values set by init() stay as they are.
    const IniSettings settings{QString(QLatin1String(MqttConfig::File))};
    if (!settings.contains(QLatin1String(MqttConfig::SessionAddrKey)))
        return;
    const QString value = settings.value(QLatin1String(MqttConfig::SessionAddrKey)).toString();
    const MqttConfig::Endpoint endpoint = MqttConfig::readEndpoint();
    instanceID = value.toUtf8();
    host = endpoint.hostFor(value).toUtf8();
    // This is a substring match: any session address containing the stream instance switches the
    // keys, group and topic to the stream set. An empty stream instance never matches.
    if (!endpoint.streamInstance.isEmpty() && value.contains(endpoint.streamInstance)) {
        accessKey = endpoint.streamAccessKey;
        secretKey = endpoint.streamSecretKey;
        groupId = MqttConfig::StreamGroupId;
        topic = MqttConfig::StreamTopic;
    }
}

QByteArray MqttThread::signaturePassword(const QByteArray& secret, const QByteArray& clientId)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // A failed HMAC returns a null pointer here, which gives an empty password.
    if (!HMAC(EVP_sha1(), secret.constData(), secret.size(), reinterpret_cast<const unsigned char*>(clientId.constData()),
            size_t(clientId.size()), digest, &digestLength))
        return QByteArray();
    // Holds Base64 of the largest digest plus the NUL that EVP_EncodeBlock writes. A 20-byte SHA-1
    // digest becomes 28 characters, and length excludes the NUL.
    unsigned char text[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int length = EVP_EncodeBlock(text, digest, int(digestLength));
    return QByteArray(reinterpret_cast<const char*>(text), length);
}

void MqttThread::run()
{
    // The connection itself runs on the library's threads. The one-second timeout lets isExit be
    // seen even without a release.
    while (!isExit)
        wake.tryAcquire(1, 1000);
    qDebug() << "to exit mqttThread";
    // Teardown happens on this thread, the one stop() waits for, so stop() returns only once the
    // client is gone or its wait expires.
    disconnectAndDestroy();
}

void MqttThread::disconnectAndDestroy()
{
    if (!client)
        return;
    MQTTAsync_disconnectOptions discOpts = MQTTAsync_disconnectOptions_initializer;
    discOpts.timeout = 0;
    discOpts.onSuccess = onDisconnect;
    discOpts.onFailure = onDisconnectFailure;
    discOpts.context = this;
    const int rc = MQTTAsync_disconnect(client, &discOpts);
    if (rc != MQTTASYNC_SUCCESS) {
        std::printf("Failed to start disconnect, return code %d\n", rc);
        std::fflush(stdout);
    }
    // Polls connected, which onDisconnect, onDisconnectFailure or connectionLost clear.
    // DisconnectWaitMs 3000 in steps of 100 ms means at most 30 sleeps.
    for (int waited = 0; connected && waited < DisconnectWaitMs; waited += 100)
        msleep(100);
    if (connected)
        qWarning() << "no answer to the mqtt disconnect; closing the client anyway";
    destroyClient();
}

void MqttThread::destroyClient()
{
    if (!client)
        return;
    // Clearing client and connected afterwards makes any later call return early.
    MQTTAsync_destroy(&client);
    client = nullptr;
    connected = 0;
}

bool MqttThread::stop()
{
    qDebug() << "to stop mqtt";
    bool ended = true;
    if (isRunning()) {
        // isExit is set before the release, so run() sees the flag when the semaphore wakes it and
        // does not go back to waiting.
        isExit = true;
        wake.release();
        requestInterruption();
        quit();
        qDebug() << "wait in mqttthread";
        // The wait is bounded, so the caller is not held forever if teardown hangs. In that case
        // it returns false, and the destructor waits without limit.
        ended = wait(StopWaitMs);
        if (!ended)
            qWarning() << "mqtt thread did not end within" << StopWaitMs << "ms";
    }
    qDebug() << "mqtt has stop";
    return ended;
}

QString MqttThread::getMqttAddr()
{
    const IniSettings settings{QString(QLatin1String(MqttConfig::File))};
    const MqttConfig::Endpoint endpoint = MqttConfig::readEndpoint();
    // Without the key, the default host comes with its port; with the key set, the host alone is
    // returned.
    if (!settings.contains(QLatin1String(MqttConfig::SessionAddrKey)))
        return endpoint.hostFor(endpoint.defaultInstance) + QLatin1Char(':') + QString::number(endpoint.port);
    return endpoint.hostFor(settings.value(QLatin1String(MqttConfig::SessionAddrKey)).toString());
}

// The library calls both onConnect and onConnected after the first connect, and only
// onConnected after an automatic reconnect. With a clean session the broker forgets the
// subscription whenever the connection drops, so it is made once per connection, by
// whichever callback comes first.
void MqttThread::subscribeOnce()
{
    // exchange returns the previous value, so only the first caller subscribes. connectionLost and
    // onConnectFailure clear the flag so the next connection subscribes again.
    if (!subscribed.exchange(true))
        subscribe();
}

void MqttThread::subscribe()
{
    MQTTAsync_responseOptions subOpts = MQTTAsync_responseOptions_initializer;
    subOpts.onSuccess = onSubcribe;
    subOpts.onFailure = onFailure;
    subOpts.context = this;
    qDebug() << "to subscribe topis is" << topic;
    // Subscribes at qos 2; the outcome comes back through onSubcribe or onFailure.
    const int rc = MQTTAsync_subscribe(client, topic.constData(), qos, &subOpts);
    if (rc != MQTTASYNC_SUCCESS) {
        std::printf("Failed to subscribe, return code %d \n", rc);
        std::fflush(stdout);
    }
    qDebug() << "finsih subscribe " << rc;
}

int MqttThread::messageArrived(void* context, char* topicName, int topicLen, MQTTAsync_message* message)
{
    Q_UNUSED(topicLen)
    auto* self = static_cast<MqttThread*>(context);
    const char* payload = static_cast<const char*>(message->payload);
    int length = message->payloadlen;
    // A negative length is treated as a NUL-terminated payload, and a null payload yields empty
    // text.
    if (length < 0)
        length = payload ? int(std::strlen(payload)) : 0;
    const QString text = QString::fromUtf8(payload, payload ? length : 0);
    emit self->getMesg(text);
    // The callback must free both the message and the topic name. Returning 1 tells the library
    // the message was handled.
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topicName);
    return 1;
}

void MqttThread::connectionLost(void* context, char* cause)
{
    auto* self = static_cast<MqttThread*>(context);
    // Clearing subscribed lets onConnected subscribe again after an automatic reconnect.
    self->connected = 0;
    self->subscribed = false;
    qDebug() << "disconnect from server exit, casued by " << (cause ? cause : "");
}

void MqttThread::onConnected(void* context, char* cause)
{
    auto* self = static_cast<MqttThread*>(context);
    qDebug() << "reconnected " << (cause ? cause : "");
    self->connected = 1;
    self->subscribeOnce();
}

void MqttThread::onConnect(void* context, MQTTAsync_successData* response)
{
    Q_UNUSED(response)
    auto* self = static_cast<MqttThread*>(context);
    self->connected = 1;
    self->subscribeOnce();
}

void MqttThread::onConnectFailure(void* context, MQTTAsync_failureData* response)
{
    auto* self = static_cast<MqttThread*>(context);
    self->connected = 0;
    self->subscribed = false;
    qDebug() << "connect failed, rc" << (response ? response->code : 0);
}

void MqttThread::onSubcribe(void* context, MQTTAsync_successData* response)
{
    Q_UNUSED(context)
    Q_UNUSED(response)
    qDebug() << "subscribe success";
}

void MqttThread::onFailure(void* context, MQTTAsync_failureData* response)
{
    Q_UNUSED(context)
    std::printf("subscribe failed %d, %d, %s\n", response ? response->token : 0, response ? response->code : 0,
        response && response->message ? response->message : "");
    std::fflush(stdout);
}

void MqttThread::onDisconnect(void* context, MQTTAsync_successData* response)
{
    Q_UNUSED(response)
    auto* self = static_cast<MqttThread*>(context);
    // Lets the polling loop in disconnectAndDestroy() end early.
    self->connected = 0;
    qDebug() << "connect lost";
}

void MqttThread::onDisconnectFailure(void* context, MQTTAsync_failureData* response)
{
    auto* self = static_cast<MqttThread*>(context);
    // Cleared on failure too, so the disconnect wait does not run its full length.
    self->connected = 0;
    qDebug() << "disconnect failed, rc" << (response ? response->code : 0);
}
