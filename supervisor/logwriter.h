/* logwriter.h - the one process that writes the media server's log. */
#ifndef KELVARA_LOGWRITER_H
#define KELVARA_LOGWRITER_H

/* Starts the process that alone appends to log what comes through a pipe
 * (the daemon's output, this process's and its helpers'), and keeps it
 * within bounds as it goes (Keep_Log_Bounded), however fast it comes: a
 * writer that outruns it waits on the pipe, and nothing is lost.  It ends
 * once every writer has closed the pipe.  Returns the pipe's write end, or
 * -1 when it cannot be had (the log is then written directly). */
int Start_Log_Writer(const char *log);

/* Waits, up to wait_ms, until all that was put into the pipe (fd: its
 * write end) is in the log, so that what a daemon said just before it
 * ended can be read there. */
void Wait_Log_Written(int fd, const char *log, int wait_ms);

#endif
