#pragma once

#include <string>

// Whether some process has a file open for writing: a copy still under way, a recorder, an editor.
// A file being written must not be cut or renamed under its writer.
//
// Linux: a read lease on the file, which the kernel refuses while any process has it open for
// writing (and which is let go at once). Where no lease can be had (not the file's owner, a file
// system without leases, leases switched off), the open files that every process lists in /proc
// are looked through instead; a process of another user is seen there only with the right to look
// into it.
namespace OpenWriters {

// True when any process (this one included) holds the regular file at `path` open for writing.
// False when none is seen, and for a path that cannot be opened for reading.
bool heldForWriting(const std::string &path);

// The /proc part alone: whether a process listed there holds the file with this device and inode
// open for writing (write-only or read-write).
bool listedAsWriting(unsigned long long device, unsigned long long inode);

} // namespace OpenWriters
