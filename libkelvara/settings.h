/* settings.h - one value of the settings file, and its lock
 * (library-internal). */
#ifndef KELVARA_SETTINGS_H
#define KELVARA_SETTINGS_H

/* Copies the value of key in the settings' Global section into buffer
 * (size bytes), reading no further into the file than the answer: 0,
 * -ENOMSG/-ENOENT not there, -EOVERFLOW no room, or a read error. */
int settings_read_global(const char *key, int size, char *buffer);

/* Room for the web-interface password ("UiPassword" of the settings). */
#define UI_PASSWORD_SIZE 64

/* Reads the web-interface password into buffer (size bytes); 0 or a
 * negative code. */
int settings_read_ui_password(char *buffer, int size);

/* How long a change waits for the settings-file lock, in milliseconds:
 * KELVARA_LOCK_WAIT; tests that hold the lock elsewhere shorten it. */
extern int g_iLockWaitMs;

/* Takes the settings-file lock (waiting up to g_iLockWaitMs) into
 * *handle: 0, or -ENOLCK when it could not be had.  Released with
 * Release_File_Lock. */
int settings_lock(int *handle);

#endif
