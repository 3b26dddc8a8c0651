#!/usr/bin/python3
"""Runs `bench_sweep FILE OUTDIR` on a small plain image of a ZIP archive, a WAV sound and a GIF
picture laid on sector boundaries with zero gaps, and checks its listing and the files it wrote:
one line per find (offset, length, type, name) at each file's start, each find written under its
type folder with the image's bytes, and the closing line with the count and the bytes.

usage: check_sweep_listing.py BENCH_SWEEP WORK_FOLDER"""
import io
import os
import re
import shutil
import subprocess
import sys
import wave
import zipfile

SECTOR = 2048


def padded(data):
    return data + b"\0" * (-len(data) % SECTOR)


def samples():
    z = io.BytesIO()
    with zipfile.ZipFile(z, "w") as f:
        f.writestr("a.txt", "hello" * 1000)
    w = io.BytesIO()
    with wave.open(w, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(8000)
        f.writeframes(b"\1\2" * 5000)
    gif = b"GIF89a\x01\0\x01\0\0\0\0,\0\0\0\0\1\0\1\0\0\2\2D\1\0;"
    return [("zip", z.getvalue()), ("wav", w.getvalue()), ("gif", gif)]


def main():
    bench, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    image = bytearray(b"\0" * 2 * SECTOR)
    starts = {}
    for kind, data in samples():
        starts[len(image)] = kind
        image += padded(data) + b"\0" * SECTOR
    image += b"\0" * 4 * SECTOR
    path = os.path.join(work, "sweep.img")
    with open(path, "wb") as f:
        f.write(image)
    out = os.path.join(work, "out")
    lines = subprocess.run([bench, path, out], check=True, capture_output=True, text=True).stdout.splitlines()

    last = re.fullmatch(r"finds (\d+) bytes (\d+) seconds (\d+\.\d+)", lines[-1])
    assert last, "closing line: %r" % lines[-1]
    finds = [line.split("\t") for line in lines[:-1]]
    assert int(last.group(1)) == len(finds), lines
    assert int(last.group(2)) == sum(int(f[1]) for f in finds), lines
    found = {}
    for offset, length, kind, name in finds:
        offset, length = int(offset), int(length)
        assert offset % SECTOR == 0 and 0 < length and offset + length <= len(image), finds
        assert name == "%d.%s" % (offset // SECTOR, kind), finds
        with open(os.path.join(out, kind, name), "rb") as f:
            assert f.read() == image[offset:offset + length], "%s/%s differs from the image" % (kind, name)
        found[offset] = kind
    assert found == starts, "found %s, laid %s" % (found, starts)


if __name__ == "__main__":
    main()
