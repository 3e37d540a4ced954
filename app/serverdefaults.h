#pragma once

// Built-in addresses of the server groups. Every value here is a deployment value: a key of the same
// name in "IvraServer.ini" replaces it (see ServerConfig::builtIn). The built-in hosts lie under the
// reserved ".invalid" domain, so a program that was never configured sends nothing off the machine.

namespace ServerDefaults {

struct Value {
    const char *key;   // key in "IvraServer.ini" that overrides the value
    const char *value; // built-in value
};

// Exam-centre API base; an HTTPS URL ending in "/v2/".
constexpr Value DefaultAPIServer{"DefaultAPIServer", "https://api.quorvex.invalid/v2/"};
// Live-monitor REST base; an HTTPS URL ending in "/".
constexpr Value DefaultRestServer{"DefaultRestServer", "https://monitor.quorvex.invalid/"};
// Object-storage endpoint of the default region; an HTTPS URL without a trailing "/".
constexpr Value DefaultOssServer{"DefaultOssServer", "https://oss.quorvex.invalid"};
// The built-in instance identifier of the managed MQTT service is the MQTT channel's default instance
// (MqttConfig::defaultInstance, key "MqttDefaultInstance"): the sign-in window and the channel share it.
// Host of the live-ingest service that the sign-in window probes before sign-in, and its push port.
constexpr Value LiveIngestHost{"LiveIngestHost", "live-ingest.quorvex.invalid"};
constexpr Value LiveIngestPort{"LiveIngestPort", "1935"};

} // namespace ServerDefaults
