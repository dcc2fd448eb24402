#!/usr/bin/python3
"""Gives a JPEG file the date it was taken, as a camera writes it.

  exif_date.py FILE "YYYY:MM:DD HH:MM:SS"

Puts an Exif segment (APP1) right after the file's start-of-image marker
holding only DateTimeOriginal; the picture itself is left as it is.
"""
import struct
import sys


def exif_segment(taken):
    value = taken.encode("ascii") + b"\0"
    # TIFF header, then IFD0 with one entry (the pointer to the Exif IFD),
    # then the Exif IFD with one entry (DateTimeOriginal), then the text
    ifd0_at = 8
    exif_ifd_at = ifd0_at + 2 + 12 + 4
    value_at = exif_ifd_at + 2 + 12 + 4
    tiff = b"II*\0" + struct.pack("<I", ifd0_at)
    tiff += struct.pack("<H", 1) + struct.pack("<HHII", 0x8769, 4, 1, exif_ifd_at) + struct.pack("<I", 0)
    tiff += struct.pack("<H", 1) + struct.pack("<HHII", 0x9003, 2, len(value), value_at) + struct.pack("<I", 0)
    tiff += value
    body = b"Exif\0\0" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body


def main(argv):
    path, taken = argv[1], argv[2]
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"\xff\xd8":
        sys.exit("%s: not a JPEG file" % path)
    with open(path, "wb") as f:
        f.write(data[:2] + exif_segment(taken) + data[2:])


if __name__ == "__main__":
    main(sys.argv)
