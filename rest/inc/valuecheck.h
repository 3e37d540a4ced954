#pragma once

#include <QString>

// Checks for values from the servers that become part of a URL, a file name or an object key.
// A value that holds any other character is refused by the caller.
namespace ValueCheck {

// Identifiers (GUIDs, room and schedule ids, view-angle values): ASCII letters, digits and
// "-", "_", ".", "{", "}", not beginning with "."; the empty text passes (it names nothing).
bool isIdentifier(const QString& value);

// A host name or dotted IPv4 address, optionally followed by ":" and a port 1-65535.
bool isHost(const QString& value);

// One word of a URL path or query (push application name, authorisation key): non-empty,
// ASCII letters, digits and "-", "_", ".", "~", not beginning with ".".
bool isUrlWord(const QString& value);

// An "http" or "https" URL with a host.
bool isWebUrl(const QString& value);

} // namespace ValueCheck
