/* act_pending.cpp - acts whose library operations are not built yet answer
 * a clear error instead of pretending to succeed. */
#include "acts.h"
#include "reply.h"

#include <errno.h>

static void not_available(O_CGI_AGENT &)
{
    Reply_Library("This act is not available yet.", -ENOSYS);
}

void Act_Add(O_CGI_AGENT &agent) { not_available(agent); }
void Act_Edit(O_CGI_AGENT &agent) { not_available(agent); }
void Act_Remove(O_CGI_AGENT &agent) { not_available(agent); }
void Act_Test_Name(O_CGI_AGENT &agent) { not_available(agent); }
void Act_Test_Path(O_CGI_AGENT &agent) { not_available(agent); }
