/* settings.h - one value of the settings file (library-internal). */
#ifndef KELVARA_SETTINGS_H
#define KELVARA_SETTINGS_H

/* Copies the value of key in the settings' Global section into buffer
 * (size bytes), reading no further into the file than the answer: 0,
 * -ENOMSG/-ENOENT not there, -EOVERFLOW no room, or a read error. */
int Read_Global_Setting(const char *key, int size, char *buffer);

/* How long a change waits for the settings-file lock, in milliseconds:
 * KELVARA_LOCK_WAIT; tests that hold the lock elsewhere shorten it. */
extern int g_iLockWaitMs;

#endif
