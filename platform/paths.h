/*
 * paths.h - fixed paths of the platform layer.  Every absolute path is put
 * behind the compile-time root KELVARA_SYSROOT (empty in a production
 * build), so that tests and the demo run against a tree of their own.
 */
#ifndef NASPLAT_PATHS_H
#define NASPLAT_PATHS_H

#ifndef KELVARA_SYSROOT
#define KELVARA_SYSROOT ""
#endif

/* The NAS's own settings: interfaces, host name, ports, shares. */
#define NAS_CONF_PATH KELVARA_SYSROOT "/etc/nas.conf"
/* State of the platform layer: web sessions and share registrations. */
#define NASPLAT_STATE_DIR      KELVARA_SYSROOT "/var/lib/nasplat"
#define NASPLAT_SESSION_FILE   NASPLAT_STATE_DIR "/sessions.conf"
#define NASPLAT_SHARE_REG_FILE NASPLAT_STATE_DIR "/share-register.conf"
/* Where the host's serial number is read from. */
#define NASPLAT_SERIAL_FILE KELVARA_SYSROOT "/sys/class/dmi/id/product_serial"

#endif
