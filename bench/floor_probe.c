#include "floor_probe.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

/* The lock table, or a negative length when it cannot be read. */
static char locks[65536];
static ssize_t locks_length = -1;

void floor_read_locks(void) {
    locks_length = -1;
    int fd = open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        locks_length = read(fd, locks, sizeof locks - 1);
        close(fd);
    }
    if (locks_length >= 0) {
        locks[locks_length] = '\0';
    }
    DIR* dir = opendir("/run/lock");
    while (dir != NULL && readdir(dir) != NULL) {
    }
    if (dir != NULL) {
        closedir(dir);
    }
    /* Whether /var/lock is another directory to list. */
    struct stat run_lock;
    struct stat var_lock;
    if (stat("/run/lock", &run_lock) == 0) {
        (void)stat("/var/lock", &var_lock);
    }
}

/* By the same calls as the library: an fstat where the table lists some
   lock, an flock where it cannot be read. */
static int locked(int fd) {
    if (locks_length < 0) {
        return flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    }
    if (locks_length == 0) {
        return 0;
    }
    struct stat node;
    char key[64];
    if (fstat(fd, &node) != 0) {
        return 0;
    }
    snprintf(key, sizeof key, " %02x:%02x:%lu ", major(node.st_dev), minor(node.st_dev), (unsigned long)node.st_ino);
    return strstr(locks, key) != NULL;
}

int floor_usable(const char* path) {
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    int exclusive = 0;
    int lines = 0;
    struct termios settings;
    int ok = 1;
    if (ioctl(fd, TIOCGEXCL, &exclusive) != 0) {
        ok = errno != EIO && tcgetattr(fd, &settings) == 0;
    } else {
        ok = exclusive == 0;
    }
    ok = ok && !(ioctl(fd, TIOCMGET, &lines) != 0 && errno == EIO);
    ok = ok && !locked(fd);
    close(fd);
    return ok;
}
