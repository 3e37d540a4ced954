#include "openwriters.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OpenWriters {

namespace {

bool allDigits(const char *name)
{
    if (!*name)
        return false;
    for (const char *c = name; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    return true;
}

// Whether the descriptor `name` of a process was opened for writing, from its line
// "flags:\t<octal>" in that process's fdinfo folder.
bool openedForWriting(int fdinfoDir, const char *name)
{
    const int fd = openat(fdinfoDir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[512];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return false;
    text[n] = '\0';
    const char *flags = std::strstr(text, "flags:");
    if (!flags)
        return false;
    const unsigned long value = std::strtoul(flags + 6, nullptr, 8);
    const unsigned long access = value & O_ACCMODE;
    return access == O_WRONLY || access == O_RDWR;
}

// Whether one process (its /proc folder) holds the file open for writing. Its descriptors are
// compared by what they lead to (device and inode), so a name that changed or a file that was
// renamed is still recognised.
bool processWrites(int procDir, const char *pid, dev_t device, ino_t inode)
{
    const std::string fdPath = std::string(pid) + "/fd";
    const int fdDirFd = openat(procDir, fdPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDirFd < 0)
        return false; // gone, or not ours to look into
    DIR *fds = fdopendir(fdDirFd);
    if (!fds) {
        close(fdDirFd);
        return false;
    }
    const std::string infoPath = std::string(pid) + "/fdinfo";
    const int infoDir = openat(procDir, infoPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool writes = false;
    while (!writes) {
        const dirent *e = readdir(fds);
        if (!e)
            break;
        if (!allDigits(e->d_name))
            continue;
        struct stat st;
        // Follows the descriptor's link to what it has open; a pipe or socket is never the file.
        if (fstatat(dirfd(fds), e->d_name, &st, 0) != 0 || st.st_dev != device || st.st_ino != inode)
            continue;
        writes = infoDir >= 0 && openedForWriting(infoDir, e->d_name);
    }
    if (infoDir >= 0)
        close(infoDir);
    closedir(fds);
    return writes;
}

} // namespace

bool listedAsWriting(unsigned long long device, unsigned long long inode)
{
    const int procDir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procDir < 0)
        return false;
    DIR *procs = fdopendir(procDir);
    if (!procs) {
        close(procDir);
        return false;
    }
    bool writes = false;
    while (!writes) {
        const dirent *e = readdir(procs);
        if (!e)
            break;
        if (allDigits(e->d_name))
            writes = processWrites(dirfd(procs), e->d_name, dev_t(device), ino_t(inode));
    }
    closedir(procs);
    return writes;
}

bool heldForWriting(const std::string &path)
{
    // Without blocking: a process holding a write lease on the file would make the open wait for
    // it; such a holder is about to write, and counts as a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == EWOULDBLOCK;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    // While the lease is held, a writer opening the file breaks it, and the kernel signals the
    // holder: with SIGURG (ignored unless handled) rather than SIGIO, which would end the program.
    fcntl(fd, F_SETSIG, SIGURG);
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        fcntl(fd, F_SETLEASE, F_UNLCK);
        close(fd);
        return false;
    }
    const int why = errno;
    close(fd);
    if (why == EAGAIN)
        return true; // refused: open for writing somewhere
    // No lease to be had here (EACCES: not the owner; EINVAL: a file system without leases, or
    // leases switched off): every process's open files instead.
    return listedAsWriting(st.st_dev, st.st_ino);
}

} // namespace OpenWriters
