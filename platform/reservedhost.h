#pragma once

#include <QString>

// Names under the reserved top-level domain "invalid" (RFC 6761 section 6.4) never exist. The
// built-in server addresses lie there, so a program that was never configured must fail on them at
// once instead of asking the name server: a lookup would still send a query off the machine.

// True for "invalid" and every name ending in ".invalid", in any case, with or without the
// trailing dot of an absolute name.
bool isReservedInvalidHost(const QString& host);

// The host part of a URL ("https://host:port/path", "rtmp://host/app/key", "telnet://host:port"),
// decoded; empty when the text has none.
QString hostOfUrl(const QString& url);

// The check every place that looks a name up or connects to it makes first: true (and one log
// line naming the host) when the host is reserved and must not be looked up.
bool refuseReservedHost(const QString& host);
