#!/usr/bin/env python3
"""Zip archives made by Python's zipfile and Debian's zip for the zip tests, and written
archives checked by both: `zip_fixtures.py make FOLDER` writes python.zip, info-zip.zip and
info-zip-stream.zip from the member files it makes there, and encrypted.zip, zip64.zip, many.zip (10,001 members) and split.zip; `zip_fixtures.py check ZIP
[NAME=FILE...]` tests ZIP with zipfile (and with unzip -t where found) and compares each named
member with the file given."""
import os
import struct
import subprocess
import sys
import zipfile


def pattern(size, seed):
    return bytes((i * 7 + i // 251 + seed) & 0xFF for i in range(size))


MEMBERS = {
    "disk1.d64": pattern(174848, 1),
    "disk2.D64": pattern(174848, 2),
    "readme.txt": b"Not an image.\n" * 20,
}


def make(folder):
    for name, data in MEMBERS.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    # zipfile: a deflated and a stored image, a member comment and an extra field, a folder
    # entry, the archive comment.
    with zipfile.ZipFile(os.path.join(folder, "python.zip"), "w") as z:
        z.comment = b"archive comment"
        z.writestr(zipfile.ZipInfo("games/", (1990, 1, 2, 3, 4, 6)), b"")
        info = zipfile.ZipInfo("games/disk1.d64", (1991, 5, 6, 7, 8, 10))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.comment = b"member comment"
        info.extra = struct.pack("<HH4s", 0xCAFE, 4, b"xtra")
        z.writestr(info, MEMBERS["disk1.d64"])
        z.writestr(zipfile.ZipInfo("readme.txt", (1992, 1, 1, 0, 0, 0)), MEMBERS["readme.txt"],
                   compress_type=zipfile.ZIP_DEFLATED)
        z.writestr(zipfile.ZipInfo("disk2.D64", (1993, 1, 1, 0, 0, 0)), MEMBERS["disk2.D64"],
                   compress_type=zipfile.ZIP_STORED)
    names = ["disk1.d64", "readme.txt", "disk2.D64"]
    # Info-ZIP's zip: its extra fields; .D64 stored (-n); and written to a pipe, with data
    # descriptors after each member's data.
    subprocess.run(["zip", "-q", "-n", ".D64", "info-zip.zip"] + names, cwd=folder, check=True)
    streamed = subprocess.run(["zip", "-q", "-fz-", "-", "disk1.d64", "readme.txt"], cwd=folder,
                              stdout=subprocess.PIPE, check=True).stdout
    with open(os.path.join(folder, "info-zip-stream.zip"), "wb") as out:
        out.write(streamed)
    # What the tool refuses: an encrypted member, ZIP64 records, an archive split over disks.
    subprocess.run(["zip", "-q", "-P", "secret", "encrypted.zip", "disk1.d64"], cwd=folder,
                   check=True)
    with zipfile.ZipFile(os.path.join(folder, "zip64.zip"), "w") as z:
        with z.open(zipfile.ZipInfo("disk1.d64"), "w", force_zip64=True) as member:
            member.write(MEMBERS["disk1.d64"])
    with zipfile.ZipFile(os.path.join(folder, "many.zip"), "w") as z:
        for i in range(10001):
            z.writestr("%05d" % i, b"")
    subprocess.run(["zip", "-q", "-s", "64k", "-0", "split.zip", "disk2.D64"], cwd=folder,
                   check=True)


def check(path, expected):
    with zipfile.ZipFile(path) as z:
        bad = z.testzip()
        if bad is not None:
            sys.exit("zipfile: bad member " + bad)
        for name, file in expected.items():
            with open(file, "rb") as f:
                if z.read(name) != f.read():
                    sys.exit("zipfile: " + name + " differs from " + file)
    if subprocess.run(["unzip", "-tqq", path]).returncode != 0:
        sys.exit("unzip -t failed")


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        check(sys.argv[2], dict(arg.split("=", 1) for arg in sys.argv[3:]))
