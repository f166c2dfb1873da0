/*
 * Imitates a serial-port prober. It gathers the /dev entries named tty plus a letter and opens
 * each one to check its terminal state and locks. It then prints the usable ones as a quoted list
 * and answers any typed line with a rejection. print_and_answer takes the paths from
 * list_candidates and one flag per path, of the kind probe_candidate returns.
 */
#define _GNU_SOURCE

#include "reference_prober.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

static int is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char** list_candidates(int* count) {
    char** names = NULL;
    int capacity = 0;
    *count = 0;
    DIR* dir = opendir("/dev");
    const struct dirent* entry;
    while (dir != NULL && (entry = readdir(dir)) != NULL) {
        /* The fourth character must be a letter: ttyS0 passes, tty0 fails, and plain tty fails on
           its terminating NUL. */
        if (strncmp(entry->d_name, "tty", 3) != 0 || !is_letter(entry->d_name[3])) {
            continue;
        }
        if (*count == capacity) {
            capacity = capacity == 0 ? 64 : capacity * 2;
            names = realloc(names, (size_t)capacity * sizeof *names);
            if (names == NULL) {
                abort();
            }
        }
        /* sizeof "/dev/" counts the NUL, so ttyS0 gives 5 + 6 = 11 bytes. */
        size_t size = strlen(entry->d_name) + sizeof "/dev/";
        names[*count] = malloc(size);
        if (names[*count] == NULL) {
            abort();
        }
        snprintf(names[*count], size, "/dev/%s", entry->d_name);
        ++*count;
    }
    if (dir != NULL) {
        closedir(dir);
    }
    return names;
}

int probe_candidate(const char* path) {
    /* O_NONBLOCK keeps open from waiting on the device, and O_NOCTTY stops it becoming the
       controlling terminal. */
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    struct termios settings;
    int exclusive = 0;
    int lines = 0;
    int usable = tcgetattr(fd, &settings) == 0;
    usable = usable && ioctl(fd, TIOCGEXCL, &exclusive) == 0 && !exclusive;
    /* A failed TIOCMGET rules the device out only when errno is EIO; other errors leave it usable. */
    usable = usable && !(ioctl(fd, TIOCMGET, &lines) != 0 && errno == EIO);
    /* The lock goes away with the close below. */
    usable = usable && flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return usable;
}

int print_and_answer(char** candidates, const int* usable, int count) {
    int first = 1;
    putchar('[');
    for (int i = 0; i < count; ++i) {
        if (usable[i]) {
            printf(first ? "'%s'" : ", '%s'", candidates[i]);
            first = 0;
        }
    }
    puts("]\nPour quitter le programme appuyer sur une touche du clavier");
    fflush(stdout);
    char line[256];
    /* End of input and any typed line alike give status 2. */
    if (fgets(line, sizeof line, stdin) == NULL) {
        return 2;
    }
    fputs("reference: not a trip number\n", stderr);
    return 2;
}
