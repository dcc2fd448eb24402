/* removals.h - removals the media server still has to be told of
 * (library-internal).  The pending file is changed under a short lock of
 * its own, and sessions run one at a time under another: neither is held
 * long by a caller of the settings lock. */
#ifndef KELVARA_REMOVALS_H
#define KELVARA_REMOVALS_H

#include "kelvara.h"
#include "pending.h"

#include <string>
#include <vector>

/* Has the media server drop the containers of paths (may be none) and of
 * the pending removals, in one session of budget_ms logged
 * in with password; paths that are the directory of a folder in kept, or
 * lie inside one, are left alone (they are scanned again).  On success
 * what it read and handled is pending no more, and what others queued
 * meanwhile is carried out in further sessions; on failure paths are
 * added to the pending removals and the session's code (or -EAGAIN when a
 * path could not be handled) is returned.  When a session runs already,
 * paths are only queued for it and 1 is returned at once.  Never call it
 * holding the settings lock. */
int removals_tell(const std::vector<std::string> &paths, const char *password, const _scan_pair_ *kept, int budget_ms);

#endif
