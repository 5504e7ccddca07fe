/* A slow disk for end-to-end tests of the real viewer, loaded with LD_PRELOAD: reads of one file
 * that reach past a byte offset wait until a gate file exists (or for ever), so that a test sees the
 * viewer while its scene is part read, as long as it likes, the same way on every run. The viewer
 * knows nothing of it. Set by the test:
 *   GATED_READ_FILE    the file whose reads are gated
 *   GATED_READ_OFFSET  reads ending at or before this byte pass at once
 *   GATED_READ_OPEN    the gate file: once it exists every read passes
 * Covers read, pread and pread64, which the C++ streams and POSIX readers use. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

typedef ssize_t (*read_fn)(int, void*, size_t);
typedef ssize_t (*pread_fn)(int, void*, size_t, off_t);

static int is_gated(int fd)
{
    const char* target = getenv("GATED_READ_FILE");
    char link[64], path[PATH_MAX], wanted[PATH_MAX];
    if (!target || !realpath(target, wanted))
    {
        return 0;
    }
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0)
    {
        return 0;
    }
    path[length] = '\0';
    return strcmp(path, wanted) == 0;
}

static void wait_at_gate(int fd, long long offset, size_t count)
{
    const char* limit = getenv("GATED_READ_OFFSET");
    const char* gate = getenv("GATED_READ_OPEN");
    if (!limit || offset + (long long)count <= atoll(limit) || !is_gated(fd))
    {
        return;
    }
    struct stat status;
    const struct timespec pause = {0, 10 * 1000 * 1000};
    while (!gate || stat(gate, &status) != 0)
    {
        nanosleep(&pause, NULL);
    }
}

ssize_t read(int fd, void* buffer, size_t count)
{
    static read_fn real;
    if (!real)
    {
        real = (read_fn)dlsym(RTLD_NEXT, "read");
    }
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at >= 0)
    {
        wait_at_gate(fd, (long long)at, count);
    }
    return real(fd, buffer, count);
}

// pread and pread64 alike: the real one of that name, after the gate.
static ssize_t gated_pread(const char* name, pread_fn* real, int fd, void* buffer, size_t count, off_t offset)
{
    if (!*real)
    {
        *real = (pread_fn)dlsym(RTLD_NEXT, name);
    }
    wait_at_gate(fd, (long long)offset, count);
    return (*real)(fd, buffer, count, offset);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset)
{
    static pread_fn real;
    return gated_pread("pread", &real, fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset)
{
    static pread_fn real;
    return gated_pread("pread64", &real, fd, buffer, count, offset);
}
