/*
 * Opens paths only when they name regular files and returns plain descriptors; openRegular() does
 * the checking for each public function, and readAll() reads a whole file up to a byte limit.
 */
#include "regularfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RegularFile {

namespace {

// Something other than a regular file is not opened at all; the descriptor is checked again
// after the (non-blocking) open, in case the path was replaced in between.
int openRegular(const std::string &path, int flags)
{
    struct stat st;
    // A failed stat is not an error here: open() below then reports a missing path with its own
    // errno.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
    const int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    const int fl = fcntl(fd, F_GETFL);
    if (fl != -1)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

} // namespace

int openForReading(const std::string &path)
{
    return openRegular(path, O_RDONLY);
}

int openForAppending(const std::string &path)
{
    return openRegular(path, O_WRONLY | O_APPEND);
}

bool isReadable(const std::string &path)
{
    const int fd = openForReading(path);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

bool readAll(const std::string &path, size_t maxBytes, std::string *out)
{
    const int fd = openForReading(path);
    if (fd < 0)
        return false;
    std::string text;
    char buf[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        // The limit is inclusive: with maxBytes 100 a 100-byte file is read, while a 101-byte one
        // fails and leaves out untouched.
        if (text.size() + size_t(n) > maxBytes) {
            ok = false;
            break;
        }
        text.append(buf, size_t(n));
    }
    close(fd);
    if (ok)
        *out = std::move(text);
    return ok;
}

} // namespace RegularFile
