#!/bin/sh
# Draws the resource pictures of the utility module:
#   images/circlemask.png  the circular mask (white shows, black hides, with a black border
#                          all round as bitmap masks need)
#   libs/brush2.png        the brush of the dot ring's strokes: an opaque, lightly grained
#                          white texture, so the tint colours it and the grain shows
# "image/circle.png" (the picture placeholder) is drawn by the edition's picture script.
# The same inputs give the same bytes: a fixed noise seed, no time or text chunks.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
png="-colorspace Gray -depth 8 -strip -define png:exclude-chunks=date,time,tEXt,zTXt,iTXt"
mkdir -p "$here/images" "$here/libs"
# shellcheck disable=SC2086
convert -size 128x128 xc:black -fill white -draw "circle 64,64 64,4" $png "$here/images/circlemask.png"
# shellcheck disable=SC2086
convert -size 32x32 xc:gray96 -seed 7 -attenuate 6 +noise Uniform $png "$here/libs/brush2.png"
