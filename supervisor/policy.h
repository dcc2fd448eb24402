/* policy.h - what the supervisor does when the daemon ends: when it starts
 * it again, when it counts the server as failing, and when it builds the
 * library anew or puts the old one back.  Plain bookkeeping, no processes:
 * the supervisor carries the steps out. */
#ifndef KELVARA_POLICY_H
#define KELVARA_POLICY_H

/* The pause after the first end, the longest pause, and how long a run
 * must last for the pause to start over (s). */
#define BACKOFF_FIRST_S 1
#define BACKOFF_MAX_S   60
#define STABLE_RUN_S    60
/* A run shorter than this is a quick exit; that many in a row, and the
 * server is failing. */
#define QUICK_EXIT_S        15
#define QUICK_EXITS_FAILING 3

/* Whose library the daemon runs on. */
enum library_state {
    LIBRARY_OWN,       /* the one it built over time */
    LIBRARY_BUILT_ANEW /* that one set aside (kept), a new one being built */
};

struct run_record {
    int backoff;     /* the next pause (s) */
    int quick_exits; /* quick exits in a row */
    library_state library;
};

/* What to do about the library after an end. */
enum end_step {
    END_START_LATER, /* start again after the pause */
    END_SET_ASIDE,   /* set the library aside and start at once on a new one */
    END_PUT_BACK     /* a new library did not help: put the old one back, then start later */
};

/* A fresh start (asked for, or the network back): the counts start over. */
void Policy_Fresh_Start(run_record *r);

/* Notes that the daemon ended after ran_s seconds with an error that a
 * new library cures (library_error) or not, and says what follows.  Three
 * quick exits on a library error set the library aside, once per run of
 * failures; three more on another error put the old one back. */
end_step Policy_Daemon_Ended(run_record *r, long ran_s, bool library_error);

/* The library was set aside (after END_SET_ASIDE, or when the owner asked
 * for a repair): the quick exits count again from none. */
void Policy_Library_Set_Aside(run_record *r);

/* The library set aside was put back (after END_PUT_BACK). */
void Policy_Library_Put_Back(run_record *r);

/* Is the server failing (the page says so, and why)? */
bool Policy_Failing(const run_record *r);

/* The pause before the next start (s), which doubles the next one, up to
 * BACKOFF_MAX_S. */
int Policy_Next_Pause(run_record *r);

#endif
