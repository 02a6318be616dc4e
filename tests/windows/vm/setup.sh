#!/bin/bash
# Run once, as the first process of the test machine, when its disk image is made: installs the
# packages that the host unpacked (the second stage of debootstrap), makes the zh_CN.UTF-8 locale
# and a Wine prefix, then powers the machine off. The last line on the console tells the host
# whether all went well: "quelvor-setup: done" or "quelvor-setup: failed ...".
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8

power_off() {
  sync
  /bin/busybox poweroff -f
  # Should that fail, the first process ends: the kernel panics and qemu, told not to reboot, exits.
  exit 1
}

failed() {
  echo "quelvor-setup: failed: $*"
  power_off
}

# The system's file systems, where they are not mounted: debootstrap unmounts /proc, /dev/pts and
# /dev/shm when its second stage ends, and Wine finds itself through /proc.
mount_system() {
  mkdir -p /proc /sys /dev/pts /dev/shm /tmp
  mountpoint -q /proc || mount -t proc proc /proc
  mountpoint -q /sys || mount -t sysfs sysfs /sys
  mountpoint -q /dev/pts || mount -t devpts devpts /dev/pts
  mountpoint -q /dev/shm || mount -t tmpfs tmpfs /dev/shm
  mountpoint -q /tmp || mount -t tmpfs tmpfs /tmp
}

mount_system
hostname quelvor-vm

# The machine boots from an initial file system the host makes: the kernel package's hook need not
# make one (under emulation each costs minutes).
export INITRD=No
# Each line with the time, to show where the minutes go.
/debootstrap/debootstrap --second-stage 2>&1 | while IFS= read -r line; do
  echo "$(date +%T) $line"
done
((PIPESTATUS[0] == 0)) || {
  tail -n 30 /debootstrap/debootstrap.log 2>/dev/null
  failed "the second stage of debootstrap"
}
mount_system
echo quelvor-vm >/etc/hostname
printf '127.0.0.1\tlocalhost\n127.0.1.1\tquelvor-vm\n' >/etc/hosts

localedef -i zh_CN -f UTF-8 zh_CN.UTF-8 || failed "localedef zh_CN.UTF-8"

# The tests' Wine prefix, made once here: under emulation that takes a minute.
export WINEPREFIX=/root/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  LANG=zh_CN.UTF-8
echo "$(date +%T) making the Wine prefix"
/usr/lib/wine/wine wineboot -i >/root/wineboot.log 2>&1
wineserver -w
echo "$(date +%T) the Wine prefix is made"
[[ -f $WINEPREFIX/system.reg ]] || {
  tail -n 20 /root/wineboot.log
  failed "wineboot made no prefix"
}

apt-get clean
rm -rf /debootstrap /var/lib/apt/lists/*
echo "quelvor-setup: done"
power_off
