/* Runs a program with this process's standard streams and writes its peak
   resident memory, in KiB, to the file named first. A process forked from a
   large one would carry that one's pages into the figure: fork copies the
   resident pages of the parent's anonymous memory into the child's address
   space, whose high-water mark exec keeps (setmax_mm_hiwater_rss in
   exec_mmap, fs/exec.c). Started from this small program, the figure is the
   program's own. Usage: peak_memory OUTPUT PROGRAM [ARGUMENT...] */

#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) < 0) {
        perror("wait4");
        return 1;
    }
    FILE* output = fopen(argv[1], "w");
    if (output == NULL || fprintf(output, "%ld\n", usage.ru_maxrss) < 0 || fclose(output) != 0) {
        perror(argv[1]);
        return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
