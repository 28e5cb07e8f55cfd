/* SPDX-License-Identifier: Apache-2.0
 * A slow disk for benchmarks, preloaded into the program (LD_PRELOAD):
 * every fsync and fdatasync waits DAVERI_SLOW_SYNC_MS milliseconds (default
 * 100) before it syncs, as a disk that takes that long to make data durable
 * does. Used where the machine offers no slow block device (no dm-delay). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static void wait_as_a_slow_disk(void)
{
    const char* text = getenv("DAVERI_SLOW_SYNC_MS");
    long ms = text ? atol(text) : 100;
    struct timespec delay = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0) {
    }
}

int fsync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    wait_as_a_slow_disk();
    return real(fd);
}

int fdatasync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    wait_as_a_slow_disk();
    return real(fd);
}
