/* space.cpp - the room left where the app and its media server write: the
 * settings (etc), the media library (var/lib) and the log (var), which may
 * lie on different volumes. */
#include "kelvara.h"
#include "boundary.h"
#include "hostsvc.h"

#include <errno.h>

#include <initializer_list>

int Get_App_Free_Space_Kb(long long *kb)
{
    return boundary_call([&]() -> int {
        if (!kb) return -EINVAL;
        *kb = 0;
        long long least = -1;
        for (const char *dir : {KELVARA_APP_DIR "/etc", KELVARA_MT_HOME, KELVARA_APP_DIR "/var"}) {
            long long free_kb = 0;
            if (Get_Free_Space_Kb(dir, &free_kb) == 0 && (least < 0 || free_kb < least)) least = free_kb;
        }
        if (least < 0) return -ENOENT;
        *kb = least;
        return 0;
    });
}
