/* floor - the least a request of the settings page costs: a program that
 * loads the same libraries as kelvara-cgi and prints one JSON line.  The
 * benchmark compares every act with it. */
#include <stdio.h>

int main(void)
{
    fputs("{ \"success\": true }\n", stdout);
    return 0;
}
