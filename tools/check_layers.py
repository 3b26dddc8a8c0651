#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own.

Each folder of src/engine and of src/gui is a layer; a file may include headers of its own
folder and of the folders before it in the order below (`|` joins folders of one rank, which
may not include each other). The GUI may include the engine; the engine never the GUI. An
include is looked up as the compiler finds it: src/gui first for GUI files, then src/engine.
"""
import os
import re
import sys

ENGINE = ["base", "platform", "results", "disc", "fs|rawscan|preview|update", "save", "scan", "app"]
GUI = ["ui", "preview", "rawscan", "results", "save", "update", "app"]

INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')


def ranks(order):
    table = {}
    for rank, group in enumerate(order):
        for name in group.split("|"):
            table[name] = rank
    return table


def check(root):
    src = os.path.join(root, "src")
    tiers = {"engine": ranks(ENGINE), "gui": ranks(GUI)}
    faults = []
    for tier in ("engine", "gui"):
        base = os.path.join(src, tier)
        for folder, _, files in os.walk(base):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(folder, name)
                layer = os.path.relpath(path, base).split(os.sep)[0]
                if layer not in tiers[tier]:
                    if os.sep in os.path.relpath(path, base):
                        faults.append(f"{os.path.relpath(path, root)}: folder {layer} has no place in the order")
                    continue
                with open(path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        included = m.group(1)
                        # Where the compiler finds it: the GUI's own tree first.
                        roots = ["gui", "engine"] if tier == "gui" else ["engine"]
                        target = None
                        for r in roots:
                            if os.path.exists(os.path.join(src, r, included)):
                                target = (r, included.split("/")[0])
                                break
                        if target is None:
                            continue  # a generated or test header
                        target_tier, target_layer = target
                        if target_tier != tier:
                            continue  # the GUI using the engine
                        if target_layer == layer or target_layer not in tiers[tier]:
                            continue
                        if tiers[tier][target_layer] >= tiers[tier][layer]:
                            faults.append(f"{os.path.relpath(path, root)}:{number}: {tier}/{layer} includes "
                                          f"{tier}/{included} of a layer at or above its own")
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    faults = check(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the layer order (see tools/check_layers.py)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
