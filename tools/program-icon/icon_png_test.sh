#!/usr/bin/env bash
# The icon's PNG pictures are the drawn icon: each one equals, pixel for pixel and alpha included,
# the picture of its size in the program's Windows icon file, which the icon file's own test holds
# to the drawing. ImageMagick reads both, apart from the code that wrote them.
#
# Usage: icon_png_test.sh ICON_FILE HICOLOR_FOLDER NAME
set -uo pipefail

icon_file=$1 folder=$2 name=$3
status=0 compared=""
while read -r index size; do
  png=$folder/${size}x$size/apps/$name.png
  [[ -f $png ]] || continue
  compared+=" $size"
  # compare prints the number of pixels that differ in any channel; it exits 1 when some do.
  differing=$(compare -metric AE "${icon_file}[$index]" "$png" null: 2>&1)
  if [[ $differing != 0 ]]; then
    echo "${size}x$size: $differing pixels differ from the icon file's picture" >&2
    status=1
  fi
done < <(identify -format '%p %w\n' "$icon_file")

[[ -n $compared ]] || { echo "no PNG picture in $folder has a size of the icon file" >&2; exit 1; }
((status == 0)) && echo "the PNG pictures of sizes$compared equal the icon file's"
exit $status
