#!/usr/bin/python3
"""Checks that a drawn picture is a well-formed PNG or SVG of plausible size; no pixel is compared.

usage: check_picture.py FILE png|svg MIN_BYTES [TEXT ...]
A PNG must carry its signature, an IHDR of plausible dimensions first, IDAT data and IEND last, every chunk's
CRC right. An SVG must parse as XML with an <svg> root and contain each TEXT given (a label the picture must show).
"""

import struct
import sys
import xml.etree.ElementTree as ElementTree
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def check_png(data):
    if not data.startswith(PNG_SIGNATURE):
        return "no PNG signature"
    at = len(PNG_SIGNATURE)
    kinds = []
    width = height = 0
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if len(body) != length or at + 12 + length > len(data):
            return "chunk %r runs past the end of the file" % kind
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            return "chunk %r has a bad CRC" % kind
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
        kinds.append(kind)
        at += 12 + length
    if not kinds or kinds[0] != b"IHDR" or kinds[-1] != b"IEND" or b"IDAT" not in kinds:
        return "chunks out of order: %r" % kinds
    if at != len(data):
        return "bytes after IEND"
    if not (200 <= width <= 10000 and 150 <= height <= 10000):
        return "implausible size %dx%d" % (width, height)
    return None


def check_svg(data, texts):
    try:
        root = ElementTree.fromstring(data)
    except ElementTree.ParseError as error:
        return "not XML: %s" % error
    if not root.tag.endswith("svg"):
        return "root element is %s, not svg" % root.tag
    shown = " ".join(t for t in root.itertext())
    for text in texts:
        if text not in shown:
            return "the picture does not show %r" % text
    return None


def main(argv):
    if len(argv) < 4 or argv[2] not in ("png", "svg"):
        sys.stderr.write(__doc__)
        return 64
    path, kind, minimum = argv[1], argv[2], int(argv[3])
    with open(path, "rb") as file:
        data = file.read()
    problem = None
    if len(data) < minimum:
        problem = "only %d bytes, expected at least %d" % (len(data), minimum)
    elif kind == "png":
        problem = check_png(data)
    else:
        problem = check_svg(data, argv[4:])
    if problem:
        sys.stderr.write("%s: %s\n" % (path, problem))
        return 1
    print("%s: a valid %s of %d bytes" % (path, kind.upper(), len(data)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
