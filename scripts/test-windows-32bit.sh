#!/usr/bin/env bash
# Runs the 32-bit Windows program, as it ships, in an emulated 32-bit PC: a Debian i386 system
# with 32-bit Wine, booted by qemu-system-i386 under software emulation with one processor. There
# the program's window test, a whole job through its window against the stand-in site with the
# real 32-bit CIDM.dll handing each episode to a recording JSON-RPC peer that answers like aria2,
# the same job with the recording hand-off library, and the 32-bit test programs run.
#
# Steps, each timed:
#   1. the cross build of the program, the libraries and the test programs (build-vm32/i686, with
#      a GoogleTest cross-built into build-vm32/gtest-prefix);
#   2. the machine's disk image, unless build-vm32/image-<key> holds it already: <key> is made of
#      the package list and the files that shape the image, so a change there makes a new one.
#      debootstrap unpacks the packages on this host; the machine installs them at its first boot
#      (no 32-bit code runs on the host), makes the locale and a Wine prefix, and powers off;
#   3. the test run: the machine boots from a copy-on-write layer over that image, with this work
#      tree shared read-only at the same path and build-vm32 writable at its own, so that the
#      cross-built files are where the build put them; the results and every step's log come
#      back in build-vm32/run/.
# Every boot is bounded (QUELVOR_VM_TIME_LIMIT seconds for the test run, 4500 by default), and
# qemu is stopped on every way out of this script.
#
# Needs root (debootstrap, a disk image with the packages' owners) and Debian's debootstrap,
# qemu-system-x86, qemu-utils and cpio, which it installs with apt-get when they are missing. The
# packages of the machine come from the Debian mirror that apt uses here.
#
# Options (environment): QUELVOR_VM_CACHE=DIR keeps the image and the downloaded packages in DIR
# instead of build-vm32 (a folder that outlives the work tree, say); QUELVOR_VM_SKIP_BUILD=1 uses
# the cross build as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-vm32
vm=$root/tests/windows/vm

readonly SUITE=bookworm ARCH=i386
packages=(linux-image-686 busybox-static wine wine32 xvfb xdotool x11-utils python3 curl iproute2
  locales)
PACKAGES=$(IFS=,; echo "${packages[*]}")
readonly PACKAGES
# The drivers the first boot loads before the root file system is mounted.
readonly EARLY_MODULES="virtio_pci virtio_blk crc32c_generic ext4 9pnet_virtio 9p"
readonly DISK_SIZE=8G MEMORY=2048
time_limit=${QUELVOR_VM_TIME_LIMIT:-4500}
cache=${QUELVOR_VM_CACHE:-$out}

mirror=$(sed -n 's/^URIs: *\(http[^ ]*debian\)$/\1/p' /etc/apt/sources.list.d/debian.sources \
  2>/dev/null | head -n1)
mirror=${mirror:-http://deb.debian.org/debian}

steps=()
step_name=""
step_log=""
step_started=0
# begin_step NAME [LOG]: a timed step; should the script end inside it, the step is reported as
# failed with the end of its log.
begin_step() {
  step_name=$1
  step_log=${2:-}
  step_started=$(date +%s)
  echo "== $step_name"
}
end_step() {
  local seconds=$(($(date +%s) - step_started))
  steps+=("$(printf '%-44s %6ss  %s' "$step_name" "$seconds" "$1")")
  step_name=""
  step_log=""
}
print_times() {
  ((${#steps[@]} > 0)) || return 0
  echo "== times"
  printf '%s\n' "${steps[@]}"
}

qemu_pid=""
scratch=""
stop_all() {
  local status=$?
  if [[ -n $qemu_pid ]] && kill -0 "$qemu_pid" 2>/dev/null; then
    kill "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
  fi
  if [[ -n $scratch ]]; then rm -rf "$scratch"; fi
  if [[ -n $step_name ]]; then
    if [[ -n $step_log && -f $step_log ]]; then
      echo "-- the end of $step_log:" >&2
      tail -n 30 "$step_log" >&2
    fi
    end_step FAILED
    ((status != 0)) || status=1
  fi
  print_times
  exit "$status"
}
trap stop_all EXIT
trap 'exit 130' INT TERM HUP

if [[ $(id -u) != 0 ]]; then
  echo "needs root: debootstrap and the disk image keep the packages' owners" >&2
  exit 1
fi
missing=()
command -v debootstrap >/dev/null || missing+=(debootstrap)
command -v qemu-system-i386 >/dev/null || missing+=(qemu-system-x86)
command -v qemu-img >/dev/null || missing+=(qemu-utils)
command -v cpio >/dev/null || missing+=(cpio)
if ((${#missing[@]} > 0)); then
  echo "== installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    >/dev/null
fi
if ! command -v i686-w64-mingw32-g++-posix >/dev/null; then
  echo "the MinGW-w64 compilers are missing: bash scripts/install-deps.sh" >&2
  exit 1
fi
mkdir -p "$out"

# --- 1. The cross build -------------------------------------------------------------------------

build() {
  local toolchain=$root/cmake/toolchain-i686-w64-mingw32.cmake
  if [[ ! -f $out/gtest-prefix/lib/cmake/GTest/GTestConfig.cmake ]]; then
    cmake -S /usr/src/googletest -B "$out/gtest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=ON \
      -DCMAKE_INSTALL_PREFIX="$out/gtest-prefix"
    cmake --build "$out/gtest" -j 2
    cmake --install "$out/gtest"
  fi
  # Configured as scripts/test-windows.sh does, with the path of Wine in the machine as the
  # tests' emulator.
  cmake -S . -B "$out/i686" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELVOR_BENCHMARKS=OFF -DQUELVOR_TESTS=ON \
    -DQUELVOR_WERROR=ON -DGTest_DIR="$out/gtest-prefix/lib/cmake/GTest" \
    -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine
  cmake --build "$out/i686" -j 2
}

if [[ ${QUELVOR_VM_SKIP_BUILD:-0} != 1 ]]; then
  begin_step "cross build (i686)" "$out/build.log"
  build >"$out/build.log" 2>&1
  end_step ok
fi

# --- Booting the machine ------------------------------------------------------------------------

# Boots the machine of image folder $1 from disk $2 ($3: its format) with the kernel command line's
# quelvor.* words in $4 and further qemu options after; the console goes to $console. Stops it
# after $5 seconds. Answers qemu's exit code (124: time limit).
boot() {
  local image=$1 disk=$2 format=$3 words=$4 limit=$5
  shift 5
  : >"$console"
  # A processor without SMAP: this qemu's emulation faults on an iret in user mode where SMAP is
  # on, and 32-bit Wine returns from its system calls that way. The time limit holds even should
  # this script be killed outright.
  timeout -k 10 "$limit" qemu-system-i386 -machine pc -accel tcg,thread=single \
    -cpu Nehalem,lm=off,syscall=off -smp 1 -m "$MEMORY" \
    -nodefaults -display none -monitor none -serial "file:$console" -no-reboot -nic none \
    -kernel "$image/vmlinuz" -initrd "$image/initrd.gz" \
    -append "console=ttyS0 panic=1 loglevel=4 $words" \
    -drive "file=$disk,format=$format,if=virtio,cache=unsafe" "$@" &
  qemu_pid=$!
  local status=0
  wait "$qemu_pid" || status=$?
  if ((status == 124)); then
    echo "the machine ran past its time limit of $limit seconds: stopped" >&2
  fi
  qemu_pid=""
  return "$status"
}

# --- 2. The disk image --------------------------------------------------------------------------

key=$(cat <(echo "$SUITE $ARCH $PACKAGES $EARLY_MODULES $DISK_SIZE") "$vm/initramfs_init.sh" \
  "$vm/setup.sh" | sha256sum | cut -c1-12)
image=$cache/image-$key

# The modules that $1 (a module's file) needs, by their file names, from its own information.
module_depends() {
  strings -a "$1" | sed -n 's/^depends=//p' | tr ',' ' '
}

# Writes the initial file system (busybox, the early drivers, the first program) to
# $image/initrd.gz, from the packages unpacked in $1 (the root file system).
make_initrd() {
  local rootfs=$1 parts=$scratch/parts initrd=$scratch/initrd
  mkdir -p "$parts" "$initrd/bin" "$initrd/lib/modules"
  local deb
  # The kernel's package and its meta package (which holds no files of its own), and busybox.
  for deb in "$rootfs"/var/cache/apt/archives/{linux-image-*,busybox-static_*}_"$ARCH".deb; do
    dpkg-deb -x "$deb" "$parts"
  done
  cp "$parts"/boot/vmlinuz-* "$image/vmlinuz"
  cp "$parts/bin/busybox" "$initrd/bin/busybox"
  cp "$vm/initramfs_init.sh" "$initrd/init"
  chmod 755 "$initrd/init"
  local tree
  tree=$(echo "$parts"/lib/modules/*)
  # Each module after the ones it needs, each once.
  local order=() loaded=" "
  add_module() {
    local name=${1//-/_} file
    [[ $loaded == *" $name "* ]] && return 0
    file=$(find "$tree" -name "$name.ko" -o -name "${name//_/-}.ko" | head -n1)
    [[ -n $file ]] || {
      echo "no module $name in the kernel package" >&2
      return 1
    }
    local needed
    for needed in $(module_depends "$file"); do add_module "$needed" || return 1; done
    loaded+="$name "
    cp "$file" "$initrd/lib/modules/"
    order+=("$(basename "$file")")
  }
  local module
  for module in $EARLY_MODULES; do add_module "$module"; done
  printf '%s\n' "${order[@]}" >"$initrd/modules"
  (cd "$initrd" && find . | cpio -o -H newc --quiet) | gzip -9 >"$image/initrd.gz"
}

make_image() {
  rm -rf "$cache"/image-*
  scratch=$(mktemp -d "$out/scratch.XXXXXX")
  local rootfs=$scratch/rootfs
  mkdir -p "$image" "$cache/debs"
  echo "-- debootstrap, first stage, from $mirror"
  step_log=$image/debootstrap.log
  debootstrap --foreign --arch="$ARCH" --variant=minbase --cache-dir="$cache/debs" \
    --include="$PACKAGES" "$SUITE" "$rootfs" "$mirror" >"$image/debootstrap.log" 2>&1
  # Where debootstrap cannot mount them, it links /proc (and the like) to the host's: in the
  # machine such a link points at itself.
  local dir
  for dir in proc sys dev; do
    if [[ -L $rootfs/$dir ]]; then
      rm "$rootfs/$dir"
      mkdir "$rootfs/$dir"
    fi
  done
  echo "-- kernel and initial file system"
  make_initrd "$rootfs"
  cp "$vm/setup.sh" "$rootfs/quelvor-setup.sh"
  echo "-- disk image ($DISK_SIZE, ext4)"
  mke2fs -q -t ext4 -L quelvor -d "$rootfs" "$image/disk.raw" "$DISK_SIZE" >/dev/null
  rm -rf "$rootfs"
  echo "-- first boot: the packages installed in the machine (console: $image/setup-console.log)"
  console=$image/setup-console.log
  step_log=$console
  local status=0
  boot "$image" "$image/disk.raw" raw "quelvor.run=/quelvor-setup.sh" 5400 || status=$?
  if ((status != 0)) || ! grep -q '^quelvor-setup: done' "$console" ||
    grep -q '^quelvor-setup: failed' "$console"; then
    echo "the first boot did not finish the machine (qemu's exit code $status)" >&2
    exit 1
  fi
  touch "$image/ready"
  rm -rf "$scratch"
  scratch=""
}

begin_step "disk image"
if [[ -f $image/ready ]]; then
  echo "-- cached: $image"
  end_step cached
else
  make_image
  end_step "made"
fi

# --- 3. The test run ----------------------------------------------------------------------------

run=$out/run
rm -rf "$run"
mkdir -p "$run"
scratch=$(mktemp -d "$out/scratch.XXXXXX")
qemu-img create -q -f qcow2 -b "$image/disk.raw" -F raw "$scratch/layer.qcow2"
console=$run/console.log

begin_step "test run in the machine (boot to power-off)" "$console"
status=0
boot "$image" "$scratch/layer.qcow2" qcow2 \
  "quelvor.run=$vm/guest_tests.sh quelvor.mount=src:$root:ro quelvor.mount=build:$out" \
  "$time_limit" \
  -virtfs "local,path=$root,mount_tag=src,security_model=none,readonly=on" \
  -virtfs "local,path=$out,mount_tag=build,security_model=none" || status=$?
end_step "qemu's exit code $status"

# The machine's own account: one line per step, "name|seconds|result".
failures=0
if [[ -f $run/steps.txt ]]; then
  while IFS='|' read -r name seconds result; do
    steps+=("$(printf '  %-42s %6ss  %s' "$name" "$seconds" "$result")")
    [[ $result == ok* || $result == skipped* ]] || failures=$((failures + 1))
  done <"$run/steps.txt"
fi
if ! grep -q '^all steps ran$' "$run/steps-end.txt" 2>/dev/null; then
  echo "the machine did not finish its steps; its console ends with:" >&2
  tail -n 30 "$console" >&2
  exit 1
fi
if ((failures > 0 || status != 0)); then
  echo "$failures step(s) failed; their logs are in $run" >&2
  exit 1
fi
echo "== the 32-bit program passed every step in the emulated machine"
