/* The floor's probe: the same system calls as trajet's, with no library. The
   whole-run floor and the in-process floor of probe_bench share it, so both
   follow the probe when its checks change. */

#ifndef TRAJET_BENCH_FLOOR_PROBE_H
#define TRAJET_BENCH_FLOOR_PROBE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Reads, once for the probes that follow, what the library reads once a
   call: the kernel's tty drivers, its lock table and the UUCP lock
   directory, the node of each of the `count` candidates and, when one of
   them is a character device, the open descriptors of every process. */
void floor_prepare(const char* const* candidates, int count);

/* Decides candidate `index` of floor_prepare as the library does: from what
   was read, and only if that leaves it open, by opening it, asking what the
   probe asks and closing it. 1 when it is a port that trajet would list. */
int floor_usable(int index);

#ifdef __cplusplus
}
#endif

#endif
