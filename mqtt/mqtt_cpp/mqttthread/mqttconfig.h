#pragma once

#include <QByteArray>
#include <QString>

// Where the MQTT control channel connects and with which credentials.
//
// Everything comes from "IvraServer.ini" (general section). The endpoint values have
// built-in defaults under the reserved ".invalid" domain, each replaced by the key of the
// same name; the access keys are not built in: a deployment sets them.
//
//   SessionMqttAddr      the MQTT instance in force (written by the sign-in window)
//   MqttDefaultInstance  instance id of the default credential set
//   MqttStreamInstance   instance id that selects the stream credential set
//   MqttDomainSuffix     follows the instance id after "." to form the broker host
//   MqttBrokerHost       when set, the broker host in place of instance + "." + suffix
//   MqttPort             broker port (1883)
//   MqttAccessKey, MqttSecretKey              default credential set
//   MqttStreamAccessKey, MqttStreamSecretKey  stream credential set
namespace MqttConfig {

constexpr const char* File = "IvraServer.ini";
constexpr const char* SessionAddrKey = "SessionMqttAddr";

constexpr const char* DefaultInstanceKey = "MqttDefaultInstance";
constexpr const char* StreamInstanceKey = "MqttStreamInstance";
constexpr const char* DomainSuffixKey = "MqttDomainSuffix";
constexpr const char* BrokerHostKey = "MqttBrokerHost";
constexpr const char* PortKey = "MqttPort";
constexpr const char* AccessKeyKey = "MqttAccessKey";
constexpr const char* SecretKeyKey = "MqttSecretKey";
constexpr const char* StreamAccessKeyKey = "MqttStreamAccessKey";
constexpr const char* StreamSecretKeyKey = "MqttStreamSecretKey";

constexpr const char* DefaultInstance = "mqtt-monitor-live";
constexpr const char* StreamInstance = "mqtt-ivra-stream";
constexpr const char* DomainSuffix = "mqtt.quorvex.invalid";
constexpr int Port = 1883;

// The credential sets: group id and topic are fixed, the keys are settings.
constexpr const char* DefaultGroupId = "GID_monitor_live";
constexpr const char* DefaultTopic = "monitorlive";
constexpr const char* StreamGroupId = "GID_ivra_stream";
constexpr const char* StreamTopic = "ivra_stream";

struct Endpoint {
    QString defaultInstance;
    QString streamInstance;
    QString domainSuffix;
    QString brokerHost; // override; empty = instance + "." + suffix
    int port = Port;
    QByteArray accessKey;
    QByteArray secretKey;
    QByteArray streamAccessKey;
    QByteArray streamSecretKey;

    // The broker host for an instance id.
    QString hostFor(const QString& instance) const;
};

// Reads the endpoint settings (defaults for missing keys; a port outside 1..65535 reads
// as the default).
Endpoint readEndpoint();

// The built-in instance id of the managed MQTT service (the sign-in window's default
// for "MqttServer%0").
QString defaultInstance();

} // namespace MqttConfig
