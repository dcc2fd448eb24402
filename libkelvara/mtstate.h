/* mtstate.h - the media server's processes as this installation knows
 * them. */
#ifndef KELVARA_MTSTATE_H
#define KELVARA_MTSTATE_H

/* The supervisor named by its pid file when that process runs this
 * installation's supervisor program, else 0. */
int mtstate_supervisor_pid(void);

/* The daemon named by its pid file when it is supervisor's child, else 0. */
int mtstate_daemon_pid(int supervisor);

/* The state file's words, by MT_STATE_ value, and the longest detail it
 * keeps (mtstate_file.cpp, which the supervisor builds in as well). */
extern const char *const k_aszStateWords[];
#define STATE_COUNT      5
#define STATE_DETAIL_MAX 512

/* The supervisor's note, while the daemon starts and runs again, that it
 * had stopped answering and was killed. */
#define MT_HUNG_NOTE "The media server stopped answering and was started again."

/* The supervisor's own words for a server it does not start, which the
 * causes of a failing server (Mediatomb_Failure_Cause) are told by. */
#define MT_DISK_FULL_NOTE                                                                                              \
    "The disk that holds the media library is full. Free some space on it: the media server starts again by "          \
    "itself."
#define MT_USER_MISSING_NOTE "The media server's own user (" KELVARA_MT_USER ") is missing; reinstall the app."
#define MT_USER_BARRED_NOTE                                                                                            \
    "The media server's own user (" KELVARA_MT_USER ") cannot read its configuration or write its library in "         \
    "the app's folder."

#endif
