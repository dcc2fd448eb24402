// The app's reply codes, the library results a 5401 reply carries, and the
// settings' bits: named once, for the page and its tests.
export const REPLY = Object.freeze({
  NO_ANSWER: 0,            // the NAS did not answer (no reply at all)
  SESSION_ENDED: 5000,
  FOLDER_GONE: 5005,
  NAME_USED: 5008,
  OUTSIDE_SHARES: 5011,
  NO_SUCH_FOLDER: 5012,
  OVERLAP: 5019,
  NAME_RESERVED: 5031,
  READ_ONLY: 5051,
  NOT_FROM_PAGE: 5061,
  PAGE_MISMATCH: 5301,
  BAD_INPUT: 5302,
  LIBRARY: 5401,
  REPLY_FAILED: 5402,
  SERVER: 5403,
});

// Library results (negative errno, or the app's own codes).
export const LIB = Object.freeze({
  EPERM: -1, ENOENT: -2, EIO: -5, EAGAIN: -11, ENOMEM: -12, EACCES: -13, EEXIST: -17,
  ENODEV: -19, EINVAL: -22, EFBIG: -27, ENOSPC: -28, EROFS: -30, ENAMETOOLONG: -36,
  ENOLCK: -37, EOVERFLOW: -75, EOPNOTSUPP: -95, ETIMEDOUT: -110,
  NO_GLOBAL_SECTION: -231, NOT_IN_SHARE: -289,
});

// The transcoding bits of the "transcode" setting.
export const TRANSCODE = Object.freeze({ AUDIO: 1, PHOTO: 2 });

// Kinds of media, as the NAS writes them.
export const MEDIA_KINDS = Object.freeze(['audio', 'video', 'photo']);
export const MEDIA_ALL = MEDIA_KINDS.join(',');

// The server view's status numbers.
export const STATUS = Object.freeze({ RUNNING: 0, STOPPED: 1, UNAVAILABLE: 2 });
