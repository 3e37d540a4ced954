#pragma once

#include <cstddef>
#include <string>

// Opening files that must be regular files. A path that is a FIFO, a device, a socket or a folder
// is refused at once: opening a FIFO would wait for a writer (for ever when there is none) and a
// device can be read without end. Symbolic links are followed.
namespace RegularFile {

// A read-only descriptor (close-on-exec, blocking reads) of `path` when it is a regular file;
// -1 otherwise (errno set; EINVAL for a path that exists as something else). The caller closes it.
int openForReading(const std::string &path);

// A write-only descriptor appending to the existing regular file `path`; -1 as above. Nothing is
// created.
int openForAppending(const std::string &path);

// True when `path` is a regular file that can be opened for reading.
bool isReadable(const std::string &path);

// The whole content of the regular file `path` into `out`. False when it is not one, cannot be
// read, or holds more than `maxBytes` bytes.
bool readAll(const std::string &path, size_t maxBytes, std::string *out);

} // namespace RegularFile
