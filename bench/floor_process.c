/* The floor for a whole run: a minimal C program that reads the kernel's
   lock table and lists the UUCP lock directory once, lists /dev, probes the
   same candidates with the same system calls as trajet, prints them, reads
   one line and stops. */

#include "floor_probe.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>

static int is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

int main(void) {
    char path[512];
    int first = 1;
    floor_read_locks();
    DIR* dir = opendir("/dev");
    struct dirent* entry;
    putchar('[');
    while (dir != NULL && (entry = readdir(dir)) != NULL) {
        if (strncmp(entry->d_name, "tty", 3) == 0 && is_letter(entry->d_name[3])) {
            snprintf(path, sizeof path, "/dev/%s", entry->d_name);
            if (floor_usable(path)) {
                printf(first ? "'%s'" : ", '%s'", path);
                first = 0;
            }
        }
    }
    if (dir != NULL) {
        closedir(dir);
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
