/* sandbox.h - the media server opens only what it serves and needs. */
#ifndef KELVARA_SANDBOX_H
#define KELVARA_SANDBOX_H

#include <string>
#include <vector>

/* What the daemon is let open besides its own files and the system's. */
struct daemon_sandbox {
    std::vector<std::string> shares; /* the shares' directories (those that
                                        lead into the shares) */
    std::vector<std::string> unfit;  /* files in them shown as no file (a
                                        pipe stands in their place) */
};

/* Reads the shares from the NAS's settings (in the daemon's process, before
 * it changes its identity).  0. */
int Sandbox_Prepare(daemon_sandbox *box);

/* Gives this process (run as root) a file system of its own, for good:
 * only the places the daemon may reach (below) are there, at their own
 * paths, read-only but for its home and devices; no link in a share is
 * followed, and of the app's folder only the daemon's own files are
 * there.  0 when done, 1 when
 * this process may not (not root; nothing changed), a negative errno when
 * it failed part-way (it must not run then). */
int Sandbox_Mount(const daemon_sandbox *box);

/* Confines this process and what it runs, for good, to reading the shares,
 * the system's programs and libraries and a few files of /etc, reading
 * its configuration and import script, and reading and writing its home,
 * and to sockets of no other family than IPv4's (and local ones).
 * 0 when confined, 1 when the kernel has no Landlock (sockets are held
 * back all the same),
 * a negative errno when confining failed (it must not run then). */
int Sandbox_Enter(const daemon_sandbox *box);

#endif
