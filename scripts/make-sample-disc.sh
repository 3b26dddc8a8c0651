#!/usr/bin/env bash
# Makes the sample disc the program is shown with when the machine has no optical drive: a small
# folder of text files, an ISO 9660 image of it (Joliet and Rock Ridge) made by xorriso, and a
# description of an emulated CD-R drive that holds it. Made once; an existing sample is kept.
#
#   scripts/make-sample-disc.sh [folder]      (default: build/sample)
#
# Prints the path of the description, which QUILLON_EMULATED_DRIVES takes.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/sample}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
description="$out/sample-cd.json"
if [[ -f "$description" && -f "$out/sample.iso" ]]; then
  echo "$description"
  exit 0
fi
command -v xorriso >/dev/null || { echo "xorriso is needed to make the sample disc" >&2; exit 1; }

mkdir -p "$out"
src="$out/files"
rm -rf "$src"
mkdir -p "$src/Letters/2025" "$src/Notes"
cat >"$src/README.txt" <<'TEXT'
This is the sample disc of the recovery program.
It holds a few text files in folders, so that a scan has something to find.
TEXT
cat >"$src/Letters/2025/to-a-friend.txt" <<'TEXT'
Dear friend,
the garden is green again and the apple tree is in flower.
See you in summer.
TEXT
cat >"$src/Letters/thanks.txt" <<'TEXT'
Thank you for the book; I read it in two evenings.
TEXT
cat >"$src/Notes/shopping.txt" <<'TEXT'
bread
milk
apples
TEXT
cat >"$src/Notes/ideas.txt" <<'TEXT'
1. Label the old discs.
2. Copy them before they fade.
TEXT

tmp="$out/sample.iso.tmp"
rm -f "$tmp"
xorriso -as mkisofs -quiet -J -R -V SAMPLE_DISC -o "$tmp" "$src" 2>/dev/null
mv "$tmp" "$out/sample.iso"

# An emulated CD-R drive holding the image (keys: src/engine/platform/EmulatedDrive.h).
cat >"$description.tmp" <<'JSON'
{
  "image": "sample.iso",
  "mediaClass": "cd",
  "profiles": {"current": 9, "list": [9, 8]},
  "inquiry": {"vendor": "QUILLON", "product": "SAMPLE DRIVE", "revision": "1.00"}
}
JSON
mv "$description.tmp" "$description"
echo "$description"
