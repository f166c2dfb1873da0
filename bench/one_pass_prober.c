/* The one-pass prober: the plainest C program that keeps trajet's promise
   never to open a port that a process it can see holds open. It lists /dev
   as the bare prober does, takes each candidate's node with stat, then makes
   one pass over /proc: getdents64 of /proc and, for each process, an openat
   of <pid>/fd, its getdents64 to the end, and one call per descriptor that
   tells the device it is open on: fstatat, or with --statx statx
   (AT_STATX_DONT_SYNC, STATX_TYPE; the device numbers come whatever the
   mask). A descriptor holds a candidate when it is on a character device of
   the same number and, for a Unix98 pseudo-terminal slave (majors 136 to
   143, whose numbers each devpts instance gives anew), on the same file
   system. The held candidates are never opened; the others are probed as
   the bare prober probes them.

   Usage: one_pass_prober [--statx] */

#define _GNU_SOURCE

#include "reference_prober.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

struct node {
    dev_t rdev;
    dev_t file_system;
    int index;
};

static struct node* nodes;
static int node_count;
static int* held;

static int by_rdev(const void* a, const void* b) {
    const struct node* x = a;
    const struct node* y = b;
    return x->rdev < y->rdev ? -1 : x->rdev > y->rdev;
}

static int is_pty_slave(dev_t rdev) {
    return major(rdev) >= 136 && major(rdev) <= 143;
}

/* Marks the candidates that an open character device is. */
static void mark_held(dev_t rdev, dev_t file_system) {
    int low = 0;
    int high = node_count;
    while (low < high) {
        int middle = low + (high - low) / 2;
        if (nodes[middle].rdev < rdev) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    for (int i = low; i < node_count && nodes[i].rdev == rdev; ++i) {
        if (!is_pty_slave(rdev) || nodes[i].file_system == file_system) {
            held[nodes[i].index] = 1;
        }
    }
}

static int use_statx;

static void look_at_descriptor(int descriptors, const char* name) {
    if (use_statx) {
        struct statx file;
        if (statx(descriptors, name, AT_STATX_DONT_SYNC, STATX_TYPE, &file) == 0 && S_ISCHR(file.stx_mode)) {
            mark_held(makedev(file.stx_rdev_major, file.stx_rdev_minor),
                      makedev(file.stx_dev_major, file.stx_dev_minor));
        }
    } else {
        struct stat file;
        if (fstatat(descriptors, name, &file, 0) == 0 && S_ISCHR(file.st_mode)) {
            mark_held(file.st_rdev, file.st_dev);
        }
    }
}

static char process_listing[32768];
static char descriptor_listing[32768];

/* Calls `visit` with each name of an open directory, listed to its end. */
static void for_each_name(int directory, char* buffer, size_t size, void (*visit)(int, const char*), int argument) {
    ssize_t length;
    while ((length = getdents64(directory, buffer, size)) > 0) {
        for (ssize_t at = 0; at < length;) {
            const struct dirent64* entry = (const struct dirent64*)(const void*)(buffer + at);
            visit(argument, entry->d_name);
            at += entry->d_reclen;
        }
    }
}

static void look_at_process_descriptor(int descriptors, const char* name) {
    if (name[0] != '.') {
        look_at_descriptor(descriptors, name);
    }
}

static void look_at_process(int proc, const char* name) {
    if (name[0] < '1' || name[0] > '9') {
        return;
    }
    char path[sizeof((struct dirent64*)0)->d_name + sizeof "/fd"];
    snprintf(path, sizeof path, "%s/fd", name);
    int descriptors = openat(proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptors < 0) {
        /* Another user's process, or one that ended meanwhile. */
        return;
    }
    for_each_name(descriptors, descriptor_listing, sizeof descriptor_listing, look_at_process_descriptor, descriptors);
    close(descriptors);
}

int main(int argc, char** argv) {
    use_statx = argc > 1 && strcmp(argv[1], "--statx") == 0;
    int count = 0;
    char** candidates = list_candidates(&count);
    int* usable = calloc((size_t)count + 1, sizeof *usable);
    held = calloc((size_t)count + 1, sizeof *held);
    nodes = calloc((size_t)count + 1, sizeof *nodes);
    if (usable == NULL || held == NULL || nodes == NULL) {
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        struct stat file;
        if (stat(candidates[i], &file) == 0 && S_ISCHR(file.st_mode)) {
            nodes[node_count++] = (struct node){file.st_rdev, file.st_dev, i};
        }
    }
    /* Nothing can hold a candidate that is no device. */
    if (node_count > 0) {
        qsort(nodes, (size_t)node_count, sizeof *nodes, by_rdev);
        int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (proc >= 0) {
            for_each_name(proc, process_listing, sizeof process_listing, look_at_process, proc);
            close(proc);
        }
    }
    for (int i = 0; i < count; ++i) {
        usable[i] = !held[i] && probe_candidate(candidates[i]);
    }
    return print_and_answer(candidates, usable, count);
}
