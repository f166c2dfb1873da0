/* Runs a program with this process's standard streams and writes its peak
   resident memory, in KiB, to the file named first. Usage:
   peak_memory OUTPUT PROGRAM [ARGUMENT...]

   Neither the rusage of wait4 nor a plain fork would do. A child forked
   from a large process carries that one's resident anonymous pages into its
   figure (exec keeps the high-water mark of the image it replaces:
   setmax_mm_hiwater_rss in exec_mmap, fs/exec.c); started from this small
   program, the program's is its own. And since Linux 6.2 the high-water
   mark is taken from counters read without their per-CPU parts
   (get_mm_rss), which this machine's runs showed 100 KiB or more off, and
   differently from run to run. So the program is stopped as it exits, with
   its memory still mapped (PTRACE_EVENT_EXIT comes before exit_mm in
   do_exit), and VmHWM is read from /proc/<pid>/status, where the resident
   set is summed exactly. */

#define _GNU_SOURCE

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

/* The VmHWM line of a stopped process's status, in KiB; -1 without one. */
static long high_water_kib(pid_t pid) {
    char path[64];
    char line[256];
    long kib = -1;
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* status = fopen(path, "r");
    while (status != NULL && fgets(line, sizeof line, status) != NULL) {
        if (strncmp(line, "VmHWM:", 6) == 0) {
            sscanf(line + 6, "%ld", &kib);
        }
    }
    if (status != NULL) {
        fclose(status);
    }
    return kib;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fputs("usage: peak_memory OUTPUT PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 1;
    }
    if (child == 0) {
        /* Stops at the exec, before the program runs. */
        ptrace(PTRACE_TRACEME, 0, NULL, NULL);
        execv(argv[2], argv + 2);
        _exit(127);
    }
    long peak = -1;
    int status = 0;
    int options_set = 0;
    while (waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
        int deliver = 0;
        if (!options_set) {
            ptrace(PTRACE_SETOPTIONS, child, NULL, (void*)(long)PTRACE_O_TRACEEXIT);
            options_set = 1;
        } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            peak = high_water_kib(child);
        } else {
            /* A signal for the program: it gets it, as without us. */
            deliver = WSTOPSIG(status);
        }
        ptrace(PTRACE_CONT, child, NULL, (void*)(long)deliver);
    }
    FILE* output = fopen(argv[1], "w");
    if (output == NULL || fprintf(output, "%ld\n", peak) < 0 || fclose(output) != 0) {
        perror(argv[1]);
        return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
