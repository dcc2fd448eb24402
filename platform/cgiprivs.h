/*
 * cgiprivs.h - the rights a CGI program of the NAS web interface runs with.
 *
 * A NAS's web server runs its CGI programs as root.  On a plain system the
 * web server runs them as its own user, so the app's CGI programs are
 * installed set-user-ID root and executable by the web server's group only
 * (as suexec is): the way they take up those rights is here.
 */
#ifndef NASPLAT_CGIPRIVS_H
#define NASPLAT_CGIPRIVS_H

/* Run set-user-ID root (effective user root, real user another), the
 * program becomes root wholly, real and saved ids and groups too, so that
 * the tools it runs (a shell drops back to the real user otherwise) act
 * with the same rights; and of its environment it keeps only the request's
 * variables (CGI meta-variables and HTTP_*), with a fixed PATH, so that
 * nothing its caller set reaches those tools.  Not set-user-ID, it changes
 * nothing.  0, or -errno when the ids could not be changed (the program
 * must then end). */
int Take_Cgi_Privileges(void);

#endif
