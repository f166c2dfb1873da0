/* The bare prober: what a user would write or pick instead of trajet. It
   lists /dev, keeps "tty" and a letter, and opens and probes every candidate
   (reference_prober.c). It reads no table of the kernel and so does not keep
   trajet's promise: it opens, and so may raise the modem lines of, a port
   that another program holds. */

#include "reference_prober.h"

#include <stdlib.h>

int main(void) {
    int count = 0;
    char** candidates = list_candidates(&count);
    int* usable = calloc((size_t)count + 1, sizeof *usable);
    if (usable == NULL) {
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        usable[i] = probe_candidate(candidates[i]);
    }
    return print_and_answer(candidates, usable, count);
}
