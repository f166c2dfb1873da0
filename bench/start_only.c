/* A static program that only reads its line and exits, as trajet does with
   an invalid line: what starting and ending a process costs here, beside
   which the work of each prober shows. */

#include <stdio.h>

int main(void) {
    char line[256];
    return fgets(line, sizeof line, stdin) == NULL ? 2 : 2;
}
