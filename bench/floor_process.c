/* The floor for a whole run: a minimal C program that lists /dev, reads
   once what the library reads before its probes (the kernel's tty drivers
   and lock table, the UUCP lock directory, each candidate's node, every
   process's open descriptors), probes the same candidates with the same
   system calls as trajet, prints them, reads one line and stops. */

#include "floor_probe.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

int main(void) {
    char** names = NULL;
    int count = 0;
    int capacity = 0;
    DIR* dir = opendir("/dev");
    struct dirent* entry;
    while (dir != NULL && (entry = readdir(dir)) != NULL) {
        if (strncmp(entry->d_name, "tty", 3) == 0 && is_letter(entry->d_name[3])) {
            if (count == capacity) {
                capacity = capacity == 0 ? 64 : capacity * 2;
                names = realloc(names, (size_t)capacity * sizeof *names);
            }
            size_t size = strlen(entry->d_name) + sizeof "/dev/";
            names[count] = malloc(size);
            snprintf(names[count], size, "/dev/%s", entry->d_name);
            ++count;
        }
    }
    if (dir != NULL) {
        closedir(dir);
    }
    floor_prepare((const char* const*)names, count);
    int first = 1;
    putchar('[');
    for (int i = 0; i < count; ++i) {
        if (floor_usable(i)) {
            printf(first ? "'%s'" : ", '%s'", names[i]);
            first = 0;
        }
    }
    puts("]\nPour quitter le programme appuyer sur une touche du clavier");
    fflush(stdout);
    char line[256];
    if (fgets(line, sizeof line, stdin) == NULL) {
        return 2;
    }
    fprintf(stderr, "floor: rejected\n");
    return 2;
}
