/*
 * kelvara-poststart - what follows each start of the media server, run by
 * its supervisor (which itself does not load the library):
 *
 *   kelvara-poststart answer MS   waits up to MS milliseconds for the web
 *                                 interface to answer: exit 0 when it did
 *   kelvara-poststart flush MS    tells the server of the scan folders
 *                                 removed while it could not be told
 *                                 (waiting up to MS for its web interface):
 *                                 exit 0 when none is left to tell
 *
 * Exit 1 otherwise, 2 for a wrong command line.
 */
#include "kelvara.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    char *end = NULL;
    long ms = argc == 3 ? strtol(argv[2], &end, 10) : -1;
    if (argc != 3 || !end || *end || ms < 0 || ms > 3600000) {
        fprintf(stderr, "usage: kelvara-poststart answer|flush MS\n");
        return 2;
    }
    if (strcmp(argv[1], "answer") == 0) return Wait_Mediatomb_Answer((int)ms) == 0 ? 0 : 1;
    if (strcmp(argv[1], "flush") == 0) return Flush_Mediatomb_Removals((int)ms) < 0 ? 1 : 0;
    fprintf(stderr, "usage: kelvara-poststart answer|flush MS\n");
    return 2;
}
