#!/usr/bin/python3
"""Runs `bench_scan FILE` on an ISO 9660 image with Joliet and Rock Ridge made by genisoimage
and checks its listing: every file of the source folder under its Rock Ridge name with its
size, every folder, and the closing count line.

usage: check_scan_listing.py BENCH_SCAN WORK_FOLDER"""
import os
import re
import shutil
import subprocess
import sys


def make_tree(root):
    files = {
        "Long_Mixed_Case_Name.txt": b"hello",
        "sub/data.bin": bytes(range(256)) * 400,
        "sub/deeper/empty": b"",
        "sub/deeper/with space and a much longer name than eight dot three.txt": b"x" * 5000,
        "sub/ünïcode näme.txt": b"utf-8 name",
    }
    for rel, data in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(root, "empty folder"), exist_ok=True)
    return files


def main():
    bench, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    src = os.path.join(work, "src")
    files = make_tree(src)
    folders = {"sub", "sub/deeper", "empty folder"}
    image = os.path.join(work, "joliet-rr.iso")
    subprocess.run(["genisoimage", "-quiet", "-J", "-R", "-input-charset", "utf-8", "-o", image, src], check=True)
    out = subprocess.run([bench, image], check=True, capture_output=True, text=True).stdout.splitlines()

    last = re.fullmatch(r"entries (\d+) files (\d+) folders (\d+) seconds [0-9.]+", out[-1])
    assert last, f"closing line: {out[-1]!r}"
    rows = [line.split("\t") for line in out[:-1]]
    assert all(len(r) == 5 for r in rows), "five fields per line"
    assert int(last.group(1)) == len(rows)
    assert int(last.group(2)) == sum(r[0] == "file" for r in rows)
    assert int(last.group(3)) == sum(r[0] == "folder" for r in rows)

    # The Rock Ridge volume: the folder node of file-system kind 4, and the rows that follow it
    # inside it (the plain ISO 9660 volume beside it may carry the same name).
    volumes = [i for i, r in enumerate(rows) if r[0] == "folder" and r[4] == "4"]
    assert len(volumes) == 1, f"one Rock Ridge volume, found {len(volumes)}"
    prefix = rows[volumes[0]][1] + "/"
    inside = []
    for r in rows[volumes[0] + 1:]:
        if not r[1].startswith(prefix):
            break
        inside.append(r)
    listed_files = {r[1][len(prefix):]: int(r[2]) for r in inside if r[0] == "file"}
    listed_folders = {r[1][len(prefix):] for r in inside if r[0] == "folder"}
    expected = {rel: len(data) for rel, data in files.items()}
    assert listed_files == expected, f"files under {prefix}: {listed_files} != {expected}"
    assert listed_folders == folders, f"folders under {prefix}: {listed_folders} != {folders}"
    print(f"listing of {image}: {len(rows)} entries, Rock Ridge names and sizes as in the source folder")


if __name__ == "__main__":
    main()
