/* policy.cpp - the supervisor's restart policy. */
#include "policy.h"

// Turns each end of the daemon into a next step, from how long it ran, its library error and the
// counts and library mark kept in the caller's run_record.
void Policy_Fresh_Start(run_record *r)
{
    r->backoff = BACKOFF_FIRST_S;
    r->quick_exits = 0;
    r->library = LIBRARY_OWN;
}

end_step Policy_Daemon_Ended(run_record *r, long ran_s, bool library_error)
{
    if (ran_s >= STABLE_RUN_S) r->backoff = BACKOFF_FIRST_S;
    if (ran_s >= QUICK_EXIT_S) {
        /* it ran: whatever failed before is over */
        r->quick_exits = 0;
        // A library built anew that ran this long counts as the own one, so END_PUT_BACK no longer
        // follows.
        r->library = LIBRARY_OWN;
        return END_START_LATER;
    }
    r->quick_exits++;
    if (r->quick_exits < QUICK_EXITS_FAILING) return END_START_LATER;
    if (r->library == LIBRARY_OWN && library_error) return END_SET_ASIDE;
    if (r->library == LIBRARY_BUILT_ANEW && !library_error) return END_PUT_BACK;
    return END_START_LATER;
}

void Policy_Library_Set_Aside(run_record *r)
{
    r->library = LIBRARY_BUILT_ANEW;
    r->quick_exits = 0;
}

void Policy_Library_Put_Back(run_record *r)
{
    // quick_exits is kept: after END_PUT_BACK, Policy_Failing still holds until a longer run or
    // fresh start.
    r->library = LIBRARY_OWN;
}

bool Policy_Failing(const run_record *r)
{
    return r->quick_exits >= QUICK_EXITS_FAILING;
}

int Policy_Next_Pause(run_record *r)
{
    int pause = r->backoff;
    // Doubled for the next call only: pauses go b, 2b, 4b, up to BACKOFF_MAX_S.
    r->backoff = r->backoff * 2 > BACKOFF_MAX_S ? BACKOFF_MAX_S : r->backoff * 2;
    return pause;
}
