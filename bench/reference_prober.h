/* What the two reference probers share: the candidates that a user's own
   prober would take from /dev, the probe that it would make of each, and the
   dialogue's first line and its rejected answer, so that a whole run of
   either does what a whole run of trajet does with an invalid line. */

#ifndef TRAJET_BENCH_REFERENCE_PROBER_H
#define TRAJET_BENCH_REFERENCE_PROBER_H

/* The paths of the entries of /dev named "tty" and a letter, in the order
   in which readdir gives them; their number in *count. */
char** list_candidates(int* count);

/* Opens the candidate, asks it what a prober asks (tcgetattr, TIOCGEXCL,
   TIOCMGET, a non-blocking exclusive flock) and closes it: 1 when it opened,
   is a terminal, is not in exclusive mode, has not answered EIO for its
   modem lines and was not locked. */
int probe_candidate(const char* path);

/* Prints the candidates marked usable as a list, reads one line and, as it
   can be no trip number here, says so and gives the status to exit with. */
int print_and_answer(char** candidates, const int* usable, int count);

#endif
