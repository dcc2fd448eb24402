/* netwatch.h - the bound interface as the supervisor follows it. */
#ifndef KELVARA_NETWATCH_H
#define KELVARA_NETWATCH_H

#include <string>

/* A socket that becomes readable when a link or IPv4 address changes on
 * the host; -1 when it cannot be had (changes are then only noticed when
 * the daemon ends). */
int Open_Net_Watch(void);

/* Reads and discards what the watch socket holds. */
void Drain_Net_Watch(int fd);

/* The bound device's usable IPv4 address ("" when the settings name no
 * device, or it is down or has none). */
std::string Bound_Address(void);

/* Does the daemon serve its description at address:port within
 * timeout_ms?  (A daemon that hangs still has its connections taken by
 * the kernel; only a reply counts.) */
bool Daemon_Answers(const std::string &address, int port, int timeout_ms);

/* A connection that has sent this much is a TV playing, not one asking. */
#define PLAYING_MIN_BYTES (256 * 1024)

/* The TCP connections of this network namespace established to the local
 * port that keep a daemon told to end from ending, as the kernel's socket
 * diagnostics tell: those that carry a stream (have sent PLAYING_MIN_BYTES
 * or more, playing or paused), and those open idle_ms or longer on which
 * nothing was asked (the daemon waits for their request).  One whose
 * request is being answered holds nothing: it ends with the answer.  A
 * negative code when the kernel cannot be asked. */
int Holding_Connections(int port, int idle_ms);

/* The connections established to the local port that play: they have sent
 * PLAYING_MIN_BYTES or more, the last of it within quiet_ms (a paused or
 * idle one does not count).  A negative code when the kernel cannot be
 * asked. */
int Playing_Connections(int port, int quiet_ms);

#endif
