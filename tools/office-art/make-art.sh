#!/usr/bin/env bash
# Draws the office's floor pictures (1664 x 936, day and night) and the floor-2
# ring patches (88 x 56) from the layout tables of web/src/dots/office/building/layout.ts,
# so the furniture in the pictures sits exactly where members walk around it.
# Needs librsvg2-bin (rsvg-convert) and webp (cwebp). Writes web/public/dots/office/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out="$root/web/public/dots/office"
tmp=$(mktemp -d /tmp/zk-art.XXXX)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
(cd "$root/web" && npx tsc --outDir "$tmp/js" --module es2022 --target es2022 --moduleResolution bundler --skipLibCheck \
  src/dots/office/building/layout.ts src/dots/daylight.ts)
echo '{"type":"module"}' >"$tmp/js/package.json"
# tsc keeps import paths without extensions; add them for node.
find "$tmp/js" -name '*.js' -exec sed -i -E 's#(from "\./[A-Za-z0-9_]+)";#\1.js";#' {} +
node "$here/draw.mjs" "$tmp/js" "$tmp/svg"
for svg in "$tmp"/svg/*.svg; do
  name=$(basename "$svg" .svg)
  rsvg-convert "$svg" -o "$tmp/$name.png"
  cwebp -quiet -q 82 -m 6 "$tmp/$name.png" -o "$out/$name.webp"
done
ls -l "$out"
