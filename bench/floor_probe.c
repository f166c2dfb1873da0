#define _GNU_SOURCE

#include "floor_probe.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

/* The tables, and what is known of each candidate before opening it. */
static char drivers[65536];
static char locks[65536];
static ssize_t locks_length = -1;

struct candidate {
    const char* path;
    struct stat node;
    int is_device;
    int held;
};
static struct candidate* candidates;
static int candidate_count;

/* Reads a small file to its end, as the library does; its length or -1. */
static ssize_t read_file(int at, const char* path, char* into, size_t size) {
    int fd = openat(at, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
    size_t length = 0;
    ssize_t count;
    while (length < size - 1 && (count = read(fd, into + length, size - 1 - length)) > 0) {
        length += (size_t)count;
    }
    close(fd);
    into[length] = '\0';
    return (ssize_t)length;
}

static void list_lock_directory(void) {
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

/* The kernel's tty drivers, each line of /proc/tty/drivers
   ("serial               /dev/ttyS       4 64-95 serial") as a range of
   device numbers and its type. */
struct driver_range {
    unsigned major_number;
    unsigned first;
    unsigned last;
    const char* type;
};
static struct driver_range ranges[256];
static int range_count;

/* The next word of a line, ended with a NUL in place; NULL at the line's end. */
static char* next_word(char** at) {
    while (**at == ' ') {
        ++*at;
    }
    if (**at == '\0' || **at == '\n') {
        return NULL;
    }
    char* word = *at;
    while (**at != ' ' && **at != '\0' && **at != '\n') {
        ++*at;
    }
    if (**at == ' ') {
        *(*at)++ = '\0';
    }
    return word;
}

static void parse_drivers(void) {
    range_count = 0;
    for (char* line = drivers; *line != '\0' && range_count < 256;) {
        char* end = strchr(line, '\n');
        if (end != NULL) {
            *end = '\0';
        }
        char* at = line;
        char* words[5];
        int count = 0;
        while (count < 5 && (words[count] = next_word(&at)) != NULL) {
            ++count;
        }
        if (count == 5) {
            char* dash;
            struct driver_range* range = &ranges[range_count++];
            range->major_number = (unsigned)strtoul(words[2], NULL, 10);
            range->first = (unsigned)strtoul(words[3], &dash, 10);
            range->last = *dash == '-' ? (unsigned)strtoul(dash + 1, NULL, 10) : range->first;
            range->type = words[4];
        }
        line = end == NULL ? line + strlen(line) : end + 1;
    }
}

/* The type of the driver that serves the device, or "". */
static const char* driver_type(dev_t device) {
    for (int i = 0; i < range_count; ++i) {
        if (ranges[i].major_number == major(device) && minor(device) >= ranges[i].first &&
            minor(device) <= ranges[i].last) {
            return ranges[i].type;
        }
    }
    return "";
}

/* The files that the kernel's table lists a lock on, by file system and
   inode, from lines such as "1: FLOCK  ADVISORY  WRITE 1234 00:1a:42 0 EOF"
   (the device in hexadecimal, the inode in decimal). */
struct locked_file {
    unsigned major_number;
    unsigned minor_number;
    unsigned long inode;
};
static struct locked_file* locked_files;
static size_t locked_count;

static void parse_locks(void) {
    locked_count = 0;
    size_t capacity = 0;
    for (char* line = locks; locks_length > 0 && *line != '\0';) {
        char* end = strchr(line, '\n');
        if (end != NULL) {
            *end = '\0';
        }
        char* at = line;
        char* words[6];
        int count = 0;
        while (count < 6 && (words[count] = next_word(&at)) != NULL) {
            ++count;
        }
        /* A waiter's line has "->" after its number. */
        if (count == 6 && strcmp(words[1], "->") != 0) {
            if (locked_count == capacity) {
                capacity = capacity == 0 ? 16 : capacity * 2;
                locked_files = realloc(locked_files, capacity * sizeof *locked_files);
            }
            char* colon;
            struct locked_file* file = &locked_files[locked_count++];
            file->major_number = (unsigned)strtoul(words[5], &colon, 16);
            file->minor_number = (unsigned)strtoul(colon + 1, &colon, 16);
            file->inode = strtoul(colon + 1, NULL, 10);
        }
        line = end == NULL ? line + strlen(line) : end + 1;
    }
}

static int listed_lock(const struct stat* node) {
    for (size_t i = 0; i < locked_count; ++i) {
        if (locked_files[i].major_number == major(node->st_dev) && locked_files[i].minor_number == minor(node->st_dev) &&
            locked_files[i].inode == node->st_ino) {
            return 1;
        }
    }
    return 0;
}

/* The candidates that are devices, in the order of their device numbers,
   for a binary search by each descriptor's. */
static int* by_device;
static int device_count;

static int compare_devices(const void* a, const void* b) {
    dev_t left = candidates[*(const int*)a].node.st_rdev;
    dev_t right = candidates[*(const int*)b].node.st_rdev;
    return left < right ? -1 : left > right;
}

/* Marks the candidates that a descriptor on this file holds: 1 when it holds
   one. A pseudo-terminal slave's number is unique within its devpts only. */
static int note_holder(const struct stat* open) {
    int low = 0;
    int high = device_count;
    while (low < high) {
        int middle = (low + high) / 2;
        if (candidates[by_device[middle]].node.st_rdev < open->st_rdev) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    int holds = 0;
    for (int i = low; i < device_count && candidates[by_device[i]].node.st_rdev == open->st_rdev; ++i) {
        struct candidate* port = &candidates[by_device[i]];
        unsigned slave = major(port->node.st_rdev);
        if (slave < 136 || slave > 143 || open->st_dev == port->node.st_dev) {
            port->held = 1;
            holds = 1;
        }
    }
    return holds;
}

/* The processes found holding a candidate, and those that hold
   /dev/console, whose terminal /proc/consoles tells. */
struct process_list {
    long* pids;
    size_t count;
    size_t capacity;
};
static struct process_list holders;
static struct process_list console_holders;

static void add_process(struct process_list* list, long pid) {
    if (list->count == list->capacity) {
        list->capacity = list->capacity == 0 ? 16 : list->capacity * 2;
        list->pids = realloc(list->pids, list->capacity * sizeof *list->pids);
    }
    list->pids[list->count++] = pid;
}

/* The terminal behind /dev/console: the device number that ends the first
   line of /proc/consoles that has one ("ttyS0  -W- (EC p a)    4:64"). */
static int console_terminal(dev_t* device) {
    char consoles[4096];
    if (read_file(AT_FDCWD, "/proc/consoles", consoles, sizeof consoles) < 0) {
        return 0;
    }
    for (char* line = strtok(consoles, "\n"); line != NULL; line = strtok(NULL, "\n")) {
        unsigned major_number = 0;
        unsigned minor_number = 0;
        const char* last = strrchr(line, ' ');
        if (last != NULL && sscanf(last + 1, "%u:%u", &major_number, &minor_number) == 2) {
            *device = makedev(major_number, minor_number);
            return 1;
        }
    }
    return 0;
}

/* One pass over /proc: each process's descriptors, whose links are read
   and only those that lead under /dev looked at with stat; then the names
   of the holders. */
static void read_holders(void) {
    static _Alignas(struct dirent64) char listing[8192];
    static _Alignas(struct dirent64) char descriptors[4096];
    holders.count = 0;
    console_holders.count = 0;
    int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) {
        return;
    }
    ssize_t count;
    while ((count = getdents64(proc, listing, sizeof listing)) > 0) {
        for (ssize_t at = 0; at < count;) {
            const struct dirent64* process = (const struct dirent64*)(listing + at);
            at += process->d_reclen;
            if (process->d_name[0] < '1' || process->d_name[0] > '9') {
                continue;
            }
            char path[sizeof process->d_name + 3];
            size_t digits = strlen(process->d_name);
            memcpy(path, process->d_name, digits);
            memcpy(path + digits, "/fd", 4);
            int fds = openat(proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fds < 0) {
                continue;
            }
            int holds = 0;
            int holds_console = 0;
            ssize_t length;
            while ((length = getdents64(fds, descriptors, sizeof descriptors)) > 0) {
                for (ssize_t next = 0; next < length;) {
                    const struct dirent64* fd = (const struct dirent64*)(descriptors + next);
                    next += fd->d_reclen;
                    char link[5];
                    struct stat file;
                    if (fd->d_name[0] == '.' || readlinkat(fds, fd->d_name, link, sizeof link) != 5 ||
                        memcmp(link, "/dev/", 5) != 0 || fstatat(fds, fd->d_name, &file, 0) != 0 ||
                        !S_ISCHR(file.st_mode)) {
                        continue;
                    }
                    holds |= note_holder(&file);
                    holds_console |= file.st_rdev == makedev(5, 1);
                }
            }
            close(fds);
            if (holds) {
                add_process(&holders, strtol(process->d_name, NULL, 10));
            } else if (holds_console) {
                add_process(&console_holders, strtol(process->d_name, NULL, 10));
            }
        }
    }
    /* No console is a pseudo-terminal: its number alone tells it. */
    struct stat console = {0};
    if (console_holders.count > 0 && console_terminal(&console.st_rdev) && note_holder(&console)) {
        for (size_t p = 0; p < console_holders.count; ++p) {
            add_process(&holders, console_holders.pids[p]);
        }
    }
    for (size_t p = 0; p < holders.count; ++p) {
        char name[64];
        char command[64];
        snprintf(name, sizeof name, "%ld/comm", holders.pids[p]);
        (void)read_file(proc, name, command, sizeof command);
    }
    close(proc);
}

void floor_prepare(const char* const* names, int count) {
    free(candidates);
    candidates = calloc((size_t)(count > 0 ? count : 1), sizeof *candidates);
    candidate_count = count;
    if (read_file(AT_FDCWD, "/proc/tty/drivers", drivers, sizeof drivers) < 0) {
        drivers[0] = '\0';
    }
    parse_drivers();
    locks_length = read_file(AT_FDCWD, "/proc/locks", locks, sizeof locks);
    parse_locks();
    list_lock_directory();
    free(by_device);
    by_device = calloc((size_t)(count > 0 ? count : 1), sizeof *by_device);
    device_count = 0;
    for (int i = 0; i < count; ++i) {
        candidates[i].path = names[i];
        candidates[i].is_device = stat(names[i], &candidates[i].node) == 0 && S_ISCHR(candidates[i].node.st_mode);
        if (candidates[i].is_device) {
            by_device[device_count++] = i;
        }
    }
    if (device_count > 0) {
        qsort(by_device, (size_t)device_count, sizeof *by_device, compare_devices);
        read_holders();
    }
}

/* What the library decides before opening: a kernel terminal, an empty UART
   slot (its sysfs type, which every user may read since Linux 5.7), a holder
   or a lock keep it closed. */
static int decided_before_opening(const struct candidate* port) {
    if (!port->is_device) {
        return 0;
    }
    const char* type = driver_type(port->node.st_rdev);
    if (strcmp(type, "console") == 0 || strcmp(type, "system") == 0 || strncmp(type, "system:", 7) == 0) {
        return 1;
    }
    if (strcmp(type, "serial") == 0) {
        char path[64];
        char answer[32];
        snprintf(path, sizeof path, "/sys/dev/char/%u:%u/type", major(port->node.st_rdev), minor(port->node.st_rdev));
        if (read_file(AT_FDCWD, path, answer, sizeof answer) >= 0 && strcmp(answer, "0\n") == 0) {
            return 1;
        }
    }
    return port->held || listed_lock(&port->node);
}

int floor_usable(int index) {
    const struct candidate* port = &candidates[index];
    if (decided_before_opening(port)) {
        return 0;
    }
    int fd = open(port->path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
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
    /* Locks of holders out of sight: contention for an flock, and a
       conflicting POSIX or OFD lock, which F_OFD_GETLK reports and takes no
       lock for. */
    if (ok && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ok = errno != EWOULDBLOCK;
    } else if (ok) {
        struct flock region = {.l_type = F_WRLCK, .l_whence = SEEK_SET};
        ok = !(fcntl(fd, F_OFD_GETLK, &region) == 0 && region.l_type != F_UNLCK);
    }
    close(fd);
    return ok;
}
