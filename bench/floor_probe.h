/* The floor's probe: the same system calls as trajet's, with no library. The
   whole-run floor and the in-process floor of probe_bench share it, so both
   follow the probe when its checks change. */

#ifndef TRAJET_BENCH_FLOOR_PROBE_H
#define TRAJET_BENCH_FLOOR_PROBE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the kernel's lock table and lists the UUCP lock directory, once for
   the probes that follow, as the library does once a call. */
void floor_read_locks(void);

/* Opens `path`, asks what the probe asks, closes it: 1 when it is a port that
   trajet would list. */
int floor_usable(const char* path);

#ifdef __cplusplus
}
#endif

#endif
