#pragma once

#include "encsetting.h"

#include <QtGlobal>

// Built-in values of the server clients. Host names are under the reserved ".invalid" domain, so
// an unconfigured program never reaches a real host; a deployment names its own hosts in
// "IvraServer.ini".
namespace RestDefaults {

// Longest wait for one HTTP answer, in milliseconds.
constexpr int RequestLimitMs = 5000;

// Largest answer taken from a server, in bytes; a longer one is refused (a network error to the
// caller, with a log line). Every answer of the APIs is a few kilobytes.
constexpr qint64 MaxAnswerBytes = 1024 * 1024;

// Push domain and application name of the live stream until the configuration or a room answer
// names others. "IvraServer.ini" keys "defaultAutoStreamDomain" and "defaultAppName" replace them
// (IvraRESTClient::setDomain / setAppName).
constexpr const char* PushDomain = "live.quorvex.invalid";
constexpr const char* PushAppName = "nvr";

// "IvraServer.ini" key: a PEM file of further CA certificates trusted for HTTPS besides the
// system's (HttpRequestWorker::setExtraCaFile).
constexpr const char* ExtraCaFileKey = "ExtraCaFile";

// Encoder setting in force before the server named one, and in place of a server setting with
// zero values: the first choices of the settings page (640X480, "流畅(15)", "低品质(0.03)").
constexpr EncSetting EncoderSetting{15, 0.03, 640, 480};

} // namespace RestDefaults
