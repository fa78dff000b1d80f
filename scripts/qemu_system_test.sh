#!/usr/bin/env bash
# System test on a real Linux USB stack: boots a QEMU guest (Debian's kernel,
# busybox) and runs the library's stories in it, in two rounds.
#  1. The guest's xhci controller carries the emulated phone from
#     phonesim-redir: the phone found as a cdc_acm modem and switched, the
#     command interface opened, files listed, read, written and deleted,
#     volume and free space, restart and unplug.
#  2. phonesim-usbip, run in the guest, plugs a phone into the guest's
#     vhci_hcd (usbip): SEEM records of 10,000 and 5,000 bytes written and
#     read, whose control transfers are larger than the 4,096 bytes QEMU's
#     USB emulation passes.
#
#   scripts/qemu_system_test.sh [--build-dir DIR] [--no-build]
#                               [--redir PATH --usbip PATH --guest PATH --lib PATH]
#                               [--time-limit SECONDS] [--skip-if-missing]
#
# Installs what it needs with apt when missing (qemu-system-x86,
# busybox-static, libusbredirparser-dev, cpio, libsystemd-shared); Debian's
# kernel (linux-image-amd64) and udevd (udev) are downloaded and unpacked
# into the work folder, not installed. Exits 0 when every story passed; non-zero on a failure or when
# the guest overruns the time limit. With --skip-if-missing nothing is
# installed: missing packages end the run with exit code 77 (skipped).
# KVM is used where the CPU offers it, TCG elsewhere.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build-qemu"
do_build=1
redir="" usbip="" guest="" lib=""
limit=240
skip_missing=0
while [[ $# -gt 0 ]]; do
    case "$1" in
        --build-dir) build="$(realpath -m "$2")"; shift 2 ;;
        --no-build) do_build=0; shift ;;
        --redir) redir="$2"; shift 2 ;;
        --usbip) usbip="$2"; shift 2 ;;
        --guest) guest="$2"; shift 2 ;;
        --lib) lib="$2"; shift 2 ;;
        --time-limit) limit="$2"; shift 2 ;;
        --skip-if-missing) skip_missing=1; shift ;;
        -h|--help) sed -n '2,/^[^#]/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        *) echo "qemu_system_test: unknown option $1" >&2; exit 2 ;;
    esac
done

log() { echo "qemu_system_test: $*" >&2; }

# Downloads a package's .deb into the folder $2 and unpacks it into $3; the
# package lists are refreshed once if the download fails.
fetch_deb() {
    local package="$1" deb_dir="$2" into="$3"
    rm -rf "$deb_dir" "$into.tmp"
    mkdir -p "$deb_dir"
    if ! (cd "$deb_dir" && apt-get download -qq -o APT::Sandbox::User=root "$package"); then
        apt-get update -qq
        (cd "$deb_dir" && apt-get download -qq -o APT::Sandbox::User=root "$package")
    fi
    dpkg-deb -x "$deb_dir"/*.deb "$into.tmp"
    rm -rf "$into"
    mv "$into.tmp" "$into"
    rm -rf "$deb_dir"
}

# --- packages --------------------------------------------------------------

packages=(qemu-system-x86 busybox-static libusbredirparser-dev cpio libsystemd-shared)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [[ $skip_missing == 1 && ${#missing[@]} -gt 0 ]]; then
    log "skipped: ${missing[*]} not installed"
    exit 77
fi
if [[ ${#missing[@]} -gt 0 ]]; then
    log "installing ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

work="$build/qemu-work"
mkdir -p "$work"

# The kernel: Debian's current linux-image-amd64, unpacked once per version.
kernel_pkg="$(apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -n1)"
if [[ -z $kernel_pkg ]]; then
    apt-get update -qq
    kernel_pkg="$(apt-cache depends linux-image-amd64 |
        sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -n1)"
fi
[[ -n $kernel_pkg ]] || { log "no linux-image-amd64 in the package lists"; exit 2; }
kernel_root="$work/$kernel_pkg"
if [[ ! -d $kernel_root/boot ]]; then
    log "fetching $kernel_pkg"
    fetch_deb "$kernel_pkg" "$work/deb" "$kernel_root"
fi

# udevd: libusb learns of devices that come and go from udev's events, so
# the guest runs it as a desktop would. Unpacked like the kernel, not
# installed; the libraries it needs are the host's.
udev_root="$work/udev"
if [[ ! -x $udev_root/bin/udevadm ]]; then
    log "fetching udev"
    fetch_deb udev "$work/deb" "$udev_root"
fi

vmlinuz="$(ls "$kernel_root"/boot/vmlinuz-* | head -n1)"
kver="${vmlinuz##*/vmlinuz-}"
moddir="$kernel_root/lib/modules/$kver"

# --- programs --------------------------------------------------------------

if [[ -z $redir || -z $usbip || -z $guest || -z $lib ]]; then
    if [[ $do_build == 1 ]]; then
        [[ -f $build/CMakeCache.txt ]] || cmake -S "$here" -B "$build" -G Ninja >/dev/null
        cmake --build "$build" --target phonesim-redir phonesim-usbip qemu_guest_stories -j 2 >/dev/null
    fi
    redir="$build/phonesim/usbredir/phonesim-redir"
    usbip="$build/phonesim/usbip/phonesim-usbip"
    guest="$build/tests/qemu/qemu_guest_stories"
    lib="$build/orvane/liborvane.so.1"
fi
for f in "$redir" "$usbip" "$guest" "$lib"; do
    [[ -x $f || -f $f ]] || { log "missing $f (build first)"; exit 2; }
done

# --- initramfs -------------------------------------------------------------

root="$work/initramfs"
rm -rf "$root"
mkdir -p "$root"/{bin,lib,lib64,dev,proc,sys,tmp,modules}
cp /bin/busybox "$root/bin/busybox"
cp "$guest" "$root/bin/stories"
cp "$usbip" "$root/bin/phonesim-usbip"
mkdir -p "$root/lib/systemd" "$root/run" "$root/etc/udev/rules.d"
# systemd-udevd is udevadm under another name.
cp "$udev_root/bin/udevadm" "$root/bin/udevadm"
ln -s /bin/udevadm "$root/lib/systemd/systemd-udevd"
cp -L "$lib" "$root/lib/$(basename "$lib")"

# Shared libraries of the program and the library, at the paths ldd names.
while read -r so; do
    [[ -f $so ]] || continue
    mkdir -p "$root$(dirname "$so")"
    cp -L "$so" "$root$so"
done < <(LD_LIBRARY_PATH="$(dirname "$lib")" ldd "$guest" "$lib" "$usbip" "$udev_root/bin/udevadm" |
    grep -o '/[^ ]*' | sort -u)

# The USB host drivers and cdc-acm, each after what it depends on; vhci-hcd
# (eight controllers of two buses each) only for the second round, so that
# the first one sees the buses it always saw.
# Module names use underscores where file names may have dashes; each
# module's dependencies are read from its .modinfo section (the package
# leaves the module index to its installation, so there is no modules.dep).
declare -A module_path=()
while read -r path; do
    name="${path##*/}"
    name="${name%%.ko*}"
    module_path[${name//-/_}]="$path"
done < <(find "$moddir/kernel" -name '*.ko*')
unpack_module() {
    case "$1" in
        *.ko.xz) xz -dc "$1" ;;
        *.ko.zst) zstd -qdc "$1" ;;
        *) cat "$1" ;;
    esac
}
order=()
declare -A seen=()
add_module() {
    local name="${1//-/_}" dep deps
    [[ -n ${seen[$name]:-} ]] && return
    seen[$name]=1
    [[ -n ${module_path[$name]:-} ]] || { log "no module $name in $kver"; exit 2; }
    unpack_module "${module_path[$name]}" >"$root/modules/$name.ko"
    deps="$(objcopy -O binary --only-section=.modinfo "$root/modules/$name.ko" /dev/stdout |
        tr '\0' '\n' | sed -n 's/^depends=//p' | tr ',' ' ')"
    for dep in $deps; do add_module "$dep"; done
    order+=("$name")
}
for m in usb-common usbcore xhci-hcd xhci-pci cdc-acm; do add_module "$m"; done
first_round=("${order[@]}")
order=()
for m in usbip-core vhci-hcd; do add_module "$m"; done
second_round=("${order[@]}")

cat >"$root/init" <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /run
/lib/systemd/systemd-udevd --daemon 2>/dev/null || echo "@@udevd failed"
for m in ${first_round[*]}; do insmod /modules/\$m.ko || echo "@@insmod \$m failed"; done
echo "@@guest up"
LD_LIBRARY_PATH=/lib /bin/stories
status=\$?
for d in /sys/bus/usb/devices/*; do
    [ -f \$d/idProduct ] && echo "@@device \${d##*/} \$(cat \$d/idVendor):\$(cat \$d/idProduct)"
done
echo "@@exit stories \$status"
# The second round: a phone on vhci_hcd, with a SEEM record of 5,000 bytes
# (the stories know its address and bytes).
for m in ${second_round[*]}; do insmod /modules/\$m.ko || echo "@@insmod \$m failed"; done
/bin/phonesim-usbip --seem-record 0x32,1,0,5000 &
usbip=\$!
LD_LIBRARY_PATH=/lib /bin/stories seem
status=\$?
echo "@@exit seem \$status"
kill \$usbip
wait \$usbip
echo "@@exit phonesim-usbip \$?"
dmesg | grep -E 'usb [0-9]|cdc_acm|ttyACM|vhci' | grep -vE 'unlink->seqnum|urb->status' |
    sed 's/^/@@kernel /'
poweroff -f
EOF
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1 >"$work/initramfs.cpio.gz")

# --- the phone and the guest -----------------------------------------------

phone="$work/phone"
rm -rf "$phone"
mkdir -p "$phone"
printf 'Hello from the phone.\n' >"$phone/readme.txt"
printf 'Second file.\n' >"$phone/notes.txt"

socket="$work/phone.sock"
console="$work/console.log"
rm -f "$socket" "$console"
"$redir" --socket "$socket" --mode modem --folder "$phone" --free-space 5000000 \
    --off-bus-ms 1000 --verbose 2>"$work/phonesim.log" &
redir_pid=$!
qemu_pid=""
cleanup() {
    [[ -n $qemu_pid ]] && kill "$qemu_pid" 2>/dev/null || true
    kill "$redir_pid" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do [[ -S $socket ]] && break; sleep 0.05; done
[[ -S $socket ]] || { log "phonesim-redir did not start"; cat "$work/phonesim.log" >&2; exit 2; }

# /dev/kvm alone is not enough: inside a virtual machine without nested
# virtualisation it can be there and run nothing.
accel=tcg
[[ -w /dev/kvm ]] && grep -qwE 'vmx|svm' /proc/cpuinfo && accel=kvm
start=$(date +%s)
qemu-system-x86_64 -machine "q35,accel=$accel" -cpu max -smp 1 -m 512 \
    -display none -monitor none -serial "file:$console" -no-reboot \
    -kernel "$vmlinuz" -initrd "$work/initramfs.cpio.gz" \
    -append "console=ttyS0 quiet panic=-1" \
    -device qemu-xhci,id=xhci \
    -chardev "socket,id=r1,path=$socket" -device usb-redir,chardev=r1,bus=xhci.0 \
    </dev/null >"$work/qemu.log" 2>&1 &
qemu_pid=$!

# The guest asks for the cable to be pulled with a line "@@unplug".
unplugged=0
timed_out=0
while kill -0 "$qemu_pid" 2>/dev/null; do
    if [[ $unplugged == 0 ]] && grep -q '^@@unplug' "$console" 2>/dev/null; then
        kill -USR1 "$redir_pid"
        unplugged=1
    fi
    if (($(date +%s) - start > limit)); then
        timed_out=1
        kill "$qemu_pid" 2>/dev/null || true
        break
    fi
    sleep 0.2
done
wait "$qemu_pid" 2>/dev/null || true
qemu_pid=""
elapsed=$(($(date +%s) - start))

tr -d '\r' <"$console" | grep -E '^(PASS|FAIL) |^[0-9]+ passed, [0-9]+ failed$' || true
tr -d '\r' <"$console" | sed -n 's/^@@kernel //p' >"$work/kernel.log"
log "guest ran ${elapsed} s; kernel log in $work/kernel.log, console in $console"
if [[ $timed_out == 1 ]]; then
    log "the guest overran the time limit of ${limit} s"
    tail -n 20 "$console" >&2 || true
    exit 1
fi
# Both rounds ran to their end, every story of each passed, and the usbip
# phone was unplugged cleanly.
summaries="$(tr -d '\r' <"$console" | grep -E '^[0-9]+ passed, [0-9]+ failed$' || true)"
passed=0
failed=0
while read -r p _ f _; do
    [[ -n $p ]] || continue
    passed=$((passed + p))
    failed=$((failed + f))
done <<<"$summaries"
rounds="$(grep -c . <<<"$summaries" || true)"
exits="$(tr -d '\r' <"$console" | grep -E '^@@exit ' || true)"
log "$passed passed, $failed failed in $rounds rounds"
if [[ $rounds != 2 || $failed != 0 || $(grep -Ec ' 0$' <<<"$exits") != 3 ]] ||
    grep -Eq '^0 passed' <<<"$summaries"; then
    log "stories failed"
    tail -n 40 "$console" >&2 || true
    tail -n 20 "$work/phonesim.log" >&2 || true
    exit 1
fi
