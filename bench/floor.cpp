/* floor - the least a request of the settings page costs: a program that
 * loads the same libraries as kelvara-cgi and prints one JSON line.  The
 * benchmark compares every act with it. */
#include "kelvara.h"

#include <json-c/json.h>
#include <stdio.h>

int main(void)
{
    /* referenced, so the linker keeps the libraries as kelvara-cgi has them */
    volatile void *keep[] = {(void *)&Get_Upnp_Conf, (void *)&json_object_new_object};
    (void)keep;
    fputs("{ \"success\": true }\n", stdout);
    return 0;
}
