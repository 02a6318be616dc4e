#!/bin/busybox sh
# The first program of the test machine, from its small initial file system: loads the drivers of
# the disk and of the shared folders (listed in /modules, in loading order), mounts the disk as the
# root and the shared folders in it, and hands the machine to the program named on the kernel
# command line:
#   quelvor.run=PROGRAM          run by bash as the first process of the root file system
#   quelvor.mount=TAG:PATH[:ro]  the host's shared folder TAG mounted at PATH (may be repeated)
# Whatever fails here powers the machine off, so that the host never waits for its time limit.
/bin/busybox mkdir -p /bin /proc /sys /dev /newroot
/bin/busybox --install -s /bin
export PATH=/bin

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

give_up() {
  echo "initramfs: $*"
  poweroff -f
  exit 1
}

for module in $(cat /modules); do
  insmod "/lib/modules/$module" || give_up "cannot load $module"
done

run=""
mounts=""
for word in $(cat /proc/cmdline); do
  case $word in
    quelvor.run=*) run=${word#quelvor.run=} ;;
    quelvor.mount=*) mounts="$mounts ${word#quelvor.mount=}" ;;
  esac
done
[ -n "$run" ] || give_up "no quelvor.run= on the kernel command line"

tries=100
until [ -b /dev/vda ]; do
  tries=$((tries - 1))
  [ $tries -gt 0 ] || give_up "no disk /dev/vda"
  sleep 0.1
done
mount -t ext4 /dev/vda /newroot || give_up "cannot mount /dev/vda"

for share in $mounts; do
  tag=${share%%:*}
  rest=${share#*:}
  path=${rest%%:*}
  options=trans=virtio,version=9p2000.L,msize=262144,cache=loose
  [ "${rest##*:}" = ro ] && options="$options,ro"
  mkdir -p "/newroot$path"
  mount -t 9p -o "$options" "$tag" "/newroot$path" || give_up "cannot mount the shared folder $tag"
done

for fs in proc sys dev; do
  mkdir -p "/newroot/$fs"
  mount --move "/$fs" "/newroot/$fs" || give_up "cannot move /$fs into the root file system"
done
exec switch_root /newroot /bin/bash "$run"
