#!/usr/bin/env bash
# The list of Debian packages in the Linux archive names the package of every library that the
# programs are linked with (their NEEDED entries, found as the loader finds them).
#
# Usage: debian_packages_test.sh LIST PROGRAM...
set -uo pipefail

list=$1
shift
if ! command -v dpkg-query >/dev/null; then
  echo "skipped: no dpkg here to tell which package holds a library"
  exit 77
fi

listed=$(sed 's/#.*//' "$list" | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)

# The package that holds the file $1, under its own or its merged /usr path.
package_of() {
  local real candidate
  real=$(realpath "$1")
  for candidate in "$1" "$real" "${1#/usr}" "/usr${1#/usr}" "${real#/usr}" "/usr${real#/usr}"; do
    dpkg-query -S "$candidate" 2>/dev/null | sed -n '1s/:.*//p' | grep . && return 0
  done
  return 1
}

status=0
for program in "$@"; do
  libraries=$(ldd "$program") || { echo "ldd failed on $program" >&2; exit 1; }
  for soname in $(objdump -p "$program" | awk '$1 == "NEEDED" { print $2 }'); do
    # "soname => path (address)", or "path (address)" for the loader itself.
    path=$(awk -v name="$soname" '$1 == name && $2 == "=>" { print $3 } $1 ~ "/" name "$" { print $1 }' \
      <<<"$libraries" | head -n1)
    if [[ -z $path || ! -e $path ]]; then
      echo "$(basename "$program"): $soname is not found" >&2
      status=1
      continue
    fi
    package=$(package_of "$path") || {
      echo "$(basename "$program"): no package holds $path" >&2
      status=1
      continue
    }
    # Packages of other architectures carry an ":arch" suffix, which the list leaves out.
    package=${package%%:*}
    if ! grep -qxF "$package" <<<"$listed"; then
      echo "$(basename "$program") needs $soname from $package, which $list does not name" >&2
      status=1
    fi
  done
done
((status == 0)) && echo "every library's package is listed"
exit $status
