/* kelvara-tojpeg - the media server's converter of HEIC photos for TVs.
 *
 *   kelvara-tojpeg PHOTO PIPE
 *
 * Writes PHOTO as a JPEG of at most 1920x1080, turned upright, into PIPE
 * (the media server's pipe to the TV).  The media server runs it with its
 * own rights, as a transcoder.  ImageMagick does the work; it is given the
 * pipe as its standard output, since given a path it would put a file of
 * its own in the pipe's place.  A photo that cannot be converted leaves one
 * line on standard error, which the media server's log takes in. */
#include "kelvara.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

int main(int argc, char **argv)
{
    if (argc != 3 || argv[1][0] != '/') {
        fprintf(stderr, "kelvara-tojpeg: usage: kelvara-tojpeg /PHOTO PIPE\n");
        return 2;
    }
    int out = open(argv[2], O_WRONLY | O_CLOEXEC);
    if (out < 0) {
        fprintf(stderr, "kelvara-tojpeg: %s: %s\n", argv[2], strerror(errno));
        return 1;
    }
    if (dup2(out, STDOUT_FILENO) < 0) return 1;
    /* ImageMagick's own temporary files go to the media server's home, the
       one place it may write */
    setenv("MAGICK_TMPDIR", KELVARA_MT_HOME, 1);
    /* the coder named, whatever the file's name says; the photo's first
       picture only */
    std::string in = std::string("heic:") + argv[1] + "[0]";
    const char *args[] = {"convert", "-quiet", in.c_str(), "-auto-orient", "-resize", "1920x1080>",
                          "-quality", "90", "jpeg:-", NULL};
    execv("/usr/bin/convert", (char **)args);
    fprintf(stderr, "kelvara-tojpeg: /usr/bin/convert: %s\n", strerror(errno));
    return 1;
}
