# The cases of the real-kernel suite, sourced by /init. Every expectation is
# what the guest itself says (/proc/tty/drivers, sysfs, readlink -f, stty -a,
# the links that udev made), never a name that the kernel decides written in
# here.
#
# Each case prints "ok - NAME" or "not ok - NAME" and, for a failure, lines
# beginning with "#" that show what was found.

pass() { echo "ok - $1"; }
fail() {
    echo "not ok - $1"
    shift
    for line in "$@"; do echo "#   $line"; done
}
expect_equal() {  # expect_equal NAME GOT WANT
    if [ "$2" = "$3" ]; then pass "$1"; else fail "$1" "got:  $2" "want: $3"; fi
}
expect_true() {  # expect_true NAME EXPLANATION COMMAND...
    name=$1 explanation=$2
    shift 2
    if "$@"; then pass "$name"; else fail "$name" "$explanation"; fi
}

# The kernel's type of the tty driver behind a node, from /proc/tty/drivers
# ("serial", "pty:slave", "console", "system:/dev/tty", ...).
tty_type() {
    set -- $(stat -L -c '%t %T' "$1")
    awk -v major=$((0x$1)) -v minor=$((0x$2)) '
        $3 == major {
            n = split($4, range, "-")
            low = range[1]; high = (n == 2 ? range[2] : range[1])
            if (minor >= low && minor <= high) { print $5; exit }
        }' /proc/tty/drivers
}

# The serial core's port type (include/uapi/linux/serial_core.h; 0 is
# PORT_UNKNOWN, a slot without a chip), or nothing for a tty outside the
# serial core.
uart_type() { cat "/sys/class/tty/${1#/dev/}/type" 2>/dev/null; }

# A serial port that can serve now, as the kernel describes it.
is_port() {
    [ "$(tty_type "$1")" = serial ] && [ "$(uart_type "$1")" != 0 ]
}

candidates() { find /dev -maxdepth 1 -name 'tty[A-Za-z]*'; }

# The names in list notation, as trajet prints them.
list_notation() {
    line=""
    for name in "$@"; do line="${line:+$line, }'$name'"; done
    echo "[$line]"
}

listed() { echo | trajet 2>/dev/null | head -n 1; }

# The serial ports in directory order, leaving out any of the names given.
expected_list() {
    ports=""
    for node in $(candidates); do
        skip=no
        for left_out in "$@"; do [ "$node" = "$left_out" ] && skip=yes; done
        [ $skip = no ] && is_port "$node" && ports="$ports $node"
    done
    list_notation $ports
}

survey_field() {  # survey_field NAME JQ-FILTER [SURVEY OPTIONS...]: one port's field
    name=$1 filter=$2
    shift 2
    trajet-survey --json "$@" | jq -r --arg name "$name" ".ports[] | select(.name == \$name) | $filter"
}

# The ports that the devices QEMU was given must have, found by driver in
# sysfs, so that a listing that misses one of them cannot pass.
attached_ports() {
    for tty in /sys/class/tty/*; do
        path=$(readlink -f "$tty")
        name=/dev/${tty##*/}
        case "$path" in
        */usb*/tty/* | */usb*/ttyUSB*/tty/*) echo "$name" ;;
        */pci0000:*/tty/*) [ "$(uart_type "$name")" != 0 ] && echo "$name" ;;
        */pnp0/*/tty/* | */amba/*/tty/* | */platform/*.pl011/tty/*) echo "$name" ;;
        */virtual/tty/ttyGS*) echo "$name" ;;
        esac
    done
}

hold() {  # hold DEVICE [OPTIONS...]: a holder in the background; prints its PID
    device=$1
    shift
    trajet-kernel-helper hold "$device" "/tmp/lines.${device#/dev/}" "$@"
}
release() { kill "$1"; while kill -0 "$1" 2>/dev/null; do usleep 10000; done; }

echo "# $arch, Linux $kernel"

# ---- the listing
list=$(listed)
expect_equal "the listing is every serial port in directory order" "$list" "$(expected_list)"
missing=""
for port in $(attached_ports); do
    case "$list" in *"'$port'"*) ;; *) missing="$missing $port" ;; esac
done
expect_equal "every device that QEMU attached is listed" "${missing:-none}" "none"
for port in $(attached_ports); do echo "#   attached: $port ($(tty_type "$port"))"; done

# ---- the empty 8250 slots
slots=""
for node in $(candidates); do [ "$(uart_type "$node")" = 0 ] && slots="$slots $node"; done
expect_true "the kernel has empty 8250 slots (8250.nr_uarts=8)" "no tty with type 0" [ -n "$slots" ]
states=""
for node in $slots; do states="$states $(survey_field "$node" .state)"; done
expect_equal "each empty slot is left out as no_hardware" "$states" "$(for node in $slots; do printf ' no_hardware'; done)"
table=$(trajet-survey)
shown=""
for node in $slots; do
    echo "$table" | grep -q "^$node " && shown="$shown $node"
done
expect_equal "the survey's table leaves the empty slots out" "${shown:-none}" none
set -- $slots
if [ "$#" -eq 1 ]; then
    counted="1 emplacement sans matériel non affiché (--all pour le voir)"
else
    counted="$# emplacements sans matériel non affichés (--all pour les voir)"
fi
expect_equal "the table's last line counts them" "$(echo "$table" | tail -n 1)" "$counted"
shown=0
for node in $slots; do trajet-survey --all | grep -q "^$node  *pas de matériel" && shown=$((shown + 1)); done
expect_equal "--all shows each of them" "$shown" "$#"

# ---- kernel ttys that are no serial ports
if [ -e /dev/ttyprintk ]; then
    expect_equal "ttyprintk's driver type is console" "$(tty_type /dev/ttyprintk)" console
    case "$list" in
    *ttyprintk*) fail "ttyprintk is not listed" "listed: $list" ;;
    *) pass "ttyprintk is not listed" ;;
    esac
    expect_equal "ttyprintk is no serial device to the survey" "$(survey_field /dev/ttyprintk .state)" \
        not_a_serial_device
else
    fail "the ttyprintk module made /dev/ttyprintk"
fi

# ---- every terminal of a serial driver is named after the driver's nodes
# The survey reads only the /sys/class/tty entries so named (tty_line_name
# in drivers/tty/tty_io.c: the node name, then the number), a '/' of the
# name becoming '!' in sysfs.
misnamed=
serial_terminals=0
for dev in /sys/class/tty/*/dev; do
    entry=${dev%/dev}
    entry=${entry##*/}
    node=$(awk -v number="$(cat "$dev")" '
        BEGIN { split(number, n, ":") }
        $NF == "serial" && $3 == n[1] {
            k = split($4, range, "-")
            low = range[1]; high = (k == 2 ? range[2] : range[1])
            if (n[2] + 0 >= low + 0 && n[2] + 0 <= high + 0) { sub("^/dev/", "", $2); print $2; exit }
        }' /proc/tty/drivers | tr / !)
    [ -n "$node" ] || continue
    serial_terminals=$((serial_terminals + 1))
    rest=${entry#"$node"}
    if [ "$rest" = "$entry" ]; then
        misnamed="$misnamed $entry"
    else
        case "$rest" in *[!0-9]*) misnamed="$misnamed $entry" ;; esac
    fi
done
expect_true "sysfs has terminals of serial drivers" "none found in /sys/class/tty" [ "$serial_terminals" -gt 0 ]
expect_equal "every terminal of a serial driver is named after its nodes" "${misnamed:-none}" none

# ---- the settings of every probed port, unchanged by a run
for port in $(candidates); do
    is_port "$port" && stty -F "$port" 4800 cs7 parenb -echo -icanon 2>/dev/null
done
# busybox's stty also writes a complaint about the window size on standard
# error; the settings are on standard output. A driver without set_termios
# (u_serial, behind ttyGS) keeps its own speed and character format
# (tty_set_termios copies the old hardware settings back), so only the local
# modes are sure to differ from the driver's.
settings() {
    for port in $(candidates); do is_port "$port" && echo "$port $(stty -a -F "$port" 2>/dev/null | tr '\n' ' ')"; done
}
before=$(settings)
expect_equal "stty gave every port other settings than the driver's" \
    "$(echo "$before" | grep -v ' -icanon .* -echo ' | cut -c1-150)" ""
listed >/dev/null
trajet-survey >/dev/null
trajet-survey --json >/dev/null
after=$(settings)
expect_equal "no run changes the settings of a port" "$after" "$before"

# ---- a port that another program holds: exclusive mode and the three locks
some_ports=$(for port in $(candidates); do is_port "$port" && echo "$port"; done | head -n 4)
set -- $some_ports
held_cases="--exclusive:$1 --lock_flock:$2 --lock_posix:$3 --lock_ofd:${4:-$1}"
for held in $held_cases; do
    how=${held%%:*} port=${held#*:}
    options=$(echo "$how" | tr _ ' ')
    holder=$(hold "$port" $options --name minicom)
    list=$(listed)
    case "$list" in
    *"'$port'"*) fail "a port held with $options is not listed ($port)" "listed: $list" ;;
    *) pass "a port held with $options is not listed ($port)" ;;
    esac
    expect_equal "the survey calls a port held with $options in use" "$(survey_field "$port" .state)" in_use
    case "$how" in
    --lock_ofd) want="ofd -1" ;;
    --lock_*) want="${how#--lock_} $holder" ;;
    *) want="" ;;
    esac
    if [ -n "$want" ]; then
        got=$(survey_field "$port" '.locks[] | "\(.type) \(.pid)"' | tr '\n' ' ' | sed 's/ $//')
        expect_equal "the survey names the lock of $options and its holder" "$got" "$want"
    fi
    holders=$(survey_field "$port" '[.holders[] | "\(.command) \(.pid)"] | join(",")')
    expect_equal "the survey names the holder of a port held with $options" "$holders" "minicom $holder"
    release "$holder"
done

# ---- a live UUCP lock file
set -- $some_ports
port=$1
sleep 600 &
owner=$!
printf '%10d\n' "$owner" >"/run/lock/LCK..${port#/dev/}"
list=$(listed)
case "$list" in
*"'$port'"*) fail "a port reserved by a live lock file is not listed ($port)" "listed: $list" ;;
*) pass "a port reserved by a live lock file is not listed ($port)" ;;
esac
expect_equal "the survey names the lock file and its process" \
    "$(survey_field "$port" '.locks[] | "\(.type) \(.pid) \(.lock_file)"')" \
    "lock_file $owner /run/lock/LCK..${port#/dev/}"
kill "$owner"
wait "$owner" 2>/dev/null
expect_equal "the same lock file, its process gone, is stale and ignored" \
    "$(survey_field "$port" '"\(.state) \(.stale_lock_files | join(","))"')" \
    "available /run/lock/LCK..${port#/dev/}"
rm -f "/run/lock/LCK..${port#/dev/}"

# ---- nobody and the group dialout
as_nobody() { trajet-kernel-helper as-nobody "$@"; }
dialout_port=""
for port in $(candidates); do
    if is_port "$port" && [ "$(stat -c '%G %a' "$port")" = "dialout 660" ]; then
        dialout_port=$port
        break
    fi
done
expect_true "udev gave some port the group dialout and mode 0660" "none found" [ -n "$dialout_port" ]
if [ -n "$dialout_port" ]; then
    got=$(as_nobody trajet-survey --json | jq -r --arg name "$dialout_port" \
        '.ports[] | select(.name == $name) | "\(.state) \(.detail)"')
    case "$got" in
    "permission_denied "*"(groupe propriétaire : dialout) ; nobody n'est pas membre du groupe dialout"*)
        pass "nobody is refused a dialout port, with the advice to join the group" ;;
    *) fail "nobody is refused a dialout port, with the advice to join the group" "got: $got" ;;
    esac
    list=$(echo | as_nobody trajet 2>/dev/null | head -n 1)
    case "$list" in
    *"'$dialout_port'"*) fail "nobody's list leaves out a dialout port" "listed: $list" ;;
    *) pass "nobody's list leaves out a dialout port" ;;
    esac
fi

# ---- the identity, equal to sysfs
# The device that tells about a tty: the one its "device" link leads to,
# above the serial core's own controller and port devices (serial-base).
telling_device() {
    device=$(readlink -f "/sys/class/tty/${1#/dev/}/device")
    while [ "$(basename "$(readlink -f "$device/subsystem")")" = serial-base ]; do
        device=$(dirname "$device")
    done
    echo "$device"
}
usb_device() {  # the USB device above a device, which has idVendor
    device=$1
    while [ -n "$device" ] && [ "$device" != / ] && [ ! -e "$device/idVendor" ]; do device=$(dirname "$device"); done
    echo "$device"
}
attribute_or_null() { if [ -e "$1" ]; then cat "$1"; else echo null; fi; }
for port in $(attached_ports); do
    device=$(telling_device "$port")
    driver=$(basename "$(readlink -f "$device/driver")")
    bus=$(basename "$(readlink -f "$device/subsystem")")
    want="driver=$driver"
    case "$bus" in
    usb | usb-serial)
        usb=$(usb_device "$device")
        interface=$device
        while [ ! -e "$interface/bInterfaceNumber" ]; do interface=$(dirname "$interface"); done
        want="$want bus=usb vendor=$(cat "$usb/idVendor") product=$(cat "$usb/idProduct")"
        want="$want serial=$(attribute_or_null "$usb/serial") manufacturer=$(attribute_or_null "$usb/manufacturer")"
        want="$want product_name=$(attribute_or_null "$usb/product") interface=$((0x$(cat "$interface/bInterfaceNumber")))"
        ;;
    *)
        if [ -e "$device" ]; then want="$want bus=$bus"; else want="driver=null bus=virtual"; fi
        [ "$driver" = "" ] && want="driver=null bus=virtual"
        ;;
    esac
    got=$(survey_field "$port" '.identity |
        "driver=\(.driver) bus=\(.bus)" +
        (if .bus == "usb" then " vendor=\(.vendor_id) product=\(.product_id) serial=\(.serial_number)" +
            " manufacturer=\(.manufacturer) product_name=\(.product) interface=\(.interface_number)" else "" end)')
    expect_equal "the identity of $port is what sysfs says" "$got" "$want"
done

# ---- the stable names, equal to those that udev made
links=0
for kind in by-id by-path; do
    for link in /dev/serial/$kind/*; do
        [ -e "$link" ] || continue
        links=$((links + 1))
        port=$(readlink -f "$link")
        field=$(echo "$kind" | tr - _)
        got=$(survey_field "$port" ".identity.$field | join(\" \")")
        want=$(for other in /dev/serial/$kind/*; do [ "$(readlink -f "$other")" = "$port" ] && echo "$other"; done | sort | tr '\n' ' ' | sed 's/ $//')
        expect_equal "the $kind names of $port are udev's" "$got" "$want"
    done
done
expect_true "udev made stable names in /dev/serial" "no link in /dev/serial" [ $links -gt 0 ]

# ---- a port that another program holds is not opened: its lines stay
# where the holder put them
lines_of() {  # lines_of DEVICE HOLDER: the holder's own reading of its lines
    rm -f "/tmp/lines.${1#/dev/}"
    kill -USR1 "$2"
    n=0
    while [ ! -s "/tmp/lines.${1#/dev/}" ] && [ $n -lt 100 ]; do usleep 20000; n=$((n + 1)); done
    cat "/tmp/lines.${1#/dev/}"
}
for port in $(attached_ports); do
    case "$(readlink -f "/sys/class/tty/${port#/dev/}")" in
    */pnp0/* | */amba/* | */ttyUSB*) ;;
    *) continue ;;
    esac
    holder=$(hold "$port" --lower --name rs485)
    expect_equal "the holder of $port lowered DTR and RTS" "$(lines_of "$port" "$holder")" "DTR=0 RTS=0"
    listed >/dev/null
    trajet-survey >/dev/null
    state=$(survey_field "$port" '"\(.state) \([.holders[].pid] | join(","))"')
    expect_equal "a held $port is in use, with its holder" "$state" "in_use $holder"
    expect_equal "runs of trajet and trajet-survey leave the lines of a held $port down" \
        "$(lines_of "$port" "$holder")" "DTR=0 RTS=0"
    release "$holder"
done

# ---- a program that holds an fcntl lock keeps it across its own call
set -- $(for port in $(candidates); do is_port "$port" && echo "$port"; done)
port=$1
got=$(trajet-kernel-helper list-while-locked "$port")
case "$got" in
*"'$port'"*) fail "the caller's own locked port is not in its list" "got: $got" ;;
*) pass "the caller's own locked port is not in its list" ;;
esac
expect_equal "a program keeps its fcntl lock across serial_ports()" "$(echo "$got" | tail -n 1)" "lock=kept"

# ---- a lock held outside the PID namespace, which /proc/locks there leaves out
for kind in flock posix; do
    holder=$(hold "$port" --lock "$kind")
    inside=$(unshare -p -f -m --mount-proc sh -c 'cat /proc/locks | wc -l; echo | trajet 2>/dev/null | head -n 1')
    expect_equal "inside a PID namespace of its own, /proc/locks does not show the $kind lock" \
        "$(echo "$inside" | head -n 1)" 0
    case "$inside" in
    *"'$port'"*) fail "a $kind lock held outside the PID namespace keeps $port out of the list" "got: $inside" ;;
    *) pass "a $kind lock held outside the PID namespace keeps $port out of the list" ;;
    esac
    release "$holder"
done

# ---- /dev/console holds the console's tty
console_port=/dev/$console
sleep 600 </dev/console &
sleeper=$!
expect_equal "a process with /dev/console open holds $console_port" \
    "$(survey_field "$console_port" '"\(.state) \([.holders[] | "\(.command):\(.pid)"] | join(","))"')" \
    "in_use sleep:$sleeper"
kill "$sleeper"
wait "$sleeper" 2>/dev/null

# ---- a lock directory entry that is no regular file is never opened
set -- $(for port in $(attached_ports); do echo "$port"; done)
target=$1 port=$2
holder=$(hold "$target" --lower --name holder)
ln -s "$target" "/run/lock/LCK..${port#/dev/}"
listed >/dev/null
trajet-survey >/dev/null
expect_equal "a link in the lock directory is not followed: the port it leads to keeps its lines" \
    "$(lines_of "$target" "$holder")" "DTR=0 RTS=0"
expect_equal "the survey names the link it ignored" \
    "$(survey_field "$port" '.non_regular_lock_files | join(",")')" "/run/lock/LCK..${port#/dev/}"
rm -f "/run/lock/LCK..${port#/dev/}"
release "$holder"

# ---- a lock file whose process nobody may not see in /proc is still live
sleep 600 &
owner=$!
printf '%10d\n' "$owner" >"/run/lock/LCK..${port#/dev/}"
mount -o remount,hidepid=invisible /proc
hidden=$(trajet-kernel-helper as-nobody sh -c "test -e /proc/$owner && echo visible || echo hidden")
got=$(trajet-kernel-helper as-nobody trajet-survey --json | jq -r --arg name "$port" \
    '.ports[] | select(.name == $name) | "\(.state) \([.locks[] | .type] | join(","))"')
mount -o remount,hidepid=off /proc
expect_equal "under hidepid=invisible, nobody cannot see the lock file's process" "$hidden" hidden
expect_equal "nobody sees a port that a hidden process reserves in use, by its lock file" "$got" "in_use lock_file"
kill "$owner"
wait "$owner" 2>/dev/null
rm -f "/run/lock/LCK..${port#/dev/}"

# ---- nodes that are no terminal, under tty names, are told without an open
# Each is what the guest makes it: a character device that no tty driver
# serves (the memory devices' major in /proc/tty/drivers has no line), a
# link to /dev/null, which every process holds, a block device, a FIFO with
# a writer waiting in open() for a reader, a directory and a file.
mknod /dev/ttyZERO c 1 5
ln -s /dev/null /dev/ttyNULL
mknod /dev/ttyLOOP b 7 0
mkfifo /dev/ttyFIFO
mkdir /dev/ttyDIR
: >/dev/ttyFILE
rm -f /tmp/fifo-writer
(echo x >/dev/ttyFIFO && echo woken >/tmp/fifo-writer) &
writer=$!
expect_equal "no tty driver serves /dev/ttyZERO's major" "$(tty_type /dev/ttyZERO)" ""
list=$(listed)
for node in /dev/ttyZERO /dev/ttyNULL /dev/ttyLOOP /dev/ttyFIFO /dev/ttyDIR /dev/ttyFILE; do
    case "$list" in
    *"'$node'"*) fail "$node is not listed" "listed: $list" ;;
    *) pass "$node is not listed" ;;
    esac
    for mode in "" --no-open; do
        expect_equal "$node is no serial device, and held by no one${mode:+ ($mode)}" \
            "$(survey_field "$node" '"\(.state) \(.holders | length)"' $mode)" "not_a_serial_device 0"
    done
done
expect_true "the FIFO's writer still waits for a reader: no probe opened it" "it was woken" \
    sh -c "kill -0 $writer 2>/dev/null && [ ! -e /tmp/fifo-writer ]"
kill "$writer" 2>/dev/null
rm -rf /dev/ttyZERO /dev/ttyNULL /dev/ttyLOOP /dev/ttyFIFO /dev/ttyDIR /dev/ttyFILE

# ---- a device on a nodev mount is refused to root, and said so
set -- $(for port in $(candidates); do is_port "$port" && echo "$port"; done)
mkdir -p /tmp/nodev
mount -t tmpfs -o nodev tmpfs /tmp/nodev
mknod /tmp/nodev/copy c $((0x$(stat -L -c '%t' "$1"))) $((0x$(stat -L -c '%T' "$1")))
ln -s /tmp/nodev/copy /dev/ttyNODEV
if cat /dev/ttyNODEV >/dev/null 2>/tmp/nodev-error; then
    fail "the kernel refuses to open a device on a nodev mount, to root too"
else
    pass "the kernel refuses to open a device on a nodev mount, to root too"
fi
for mode in "" --no-open; do
    got=$(survey_field /dev/ttyNODEV '"\(.state) \(.detail)"' $mode)
    case "$got" in
    "permission_denied /dev/ttyNODEV: sur un système de fichiers monté nodev"*)
        pass "a device on a nodev mount is refused for that reason${mode:+ ($mode)}" ;;
    *) fail "a device on a nodev mount is refused for that reason${mode:+ ($mode)}" "got: $got" ;;
    esac
done
rm -f /dev/ttyNODEV
umount /tmp/nodev

# ---- a FUSE server that stops answering holds up no run
# A process holds a file of a FUSE file system under /dev; then the server
# stops answering GETATTR. A stat of that file now waits for good (the
# server answers no FUSE_INTERRUPT either); the walk of the open files must
# not wait.
mkdir -p /dev/fusetest
server=$(trajet-kernel-helper fuse-hold /dev/fusetest)
kill -USR2 "$server"
stat /dev/fusetest/held >/dev/null 2>&1 &
stuck=$!
usleep 500000
expect_true "a stat of the held file waits for the server" "stat answered" kill -0 "$stuck"
timeout -s KILL 60 trajet-survey --no-open --json >/dev/null
expect_equal "trajet-survey --no-open ends, though a held file's server hangs" "$?" 0
echo x | timeout -s KILL 60 trajet >/dev/null 2>&1
expect_equal "trajet ends, though a held file's server hangs" "$?" 2
kill -9 "$server" "$stuck" 2>/dev/null
umount -l /dev/fusetest
rmdir /dev/fusetest 2>/dev/null

# ---- without /proc/tty/drivers, a watchdog under a tty name is never opened
# /proc mounted with subset=pid has no tty/ and no consoles (proc_fill_super
# in fs/proc/root.c shows only the pid entries then). softdog with
# soft_noboot=1 only logs when it fires (softdog_fire in
# drivers/watchdog/softdog.c), and an open closed without the magic
# character logs "watchdog did not stop!" (watchdog_release in
# drivers/watchdog/watchdog_dev.c); the helper's inotify sees any open.
if modprobe softdog soft_noboot=1 && [ -r /sys/class/watchdog/watchdog0/dev ]; then
    number=$(cat /sys/class/watchdog/watchdog0/dev)
    mknod /dev/ttyWDOG c "${number%:*}" "${number#*:}"
    chmod 0666 /dev/ttyWDOG
    mount -t proc -o subset=pid proc /proc
    expect_equal "/proc mounted subset=pid has no tty drivers" "$(ls /proc/tty/drivers 2>/dev/null)" ""
    expect_equal "trajet opens no watchdog under a tty name" \
        "$(echo | trajet-kernel-helper opens-during /dev -- trajet | grep '^/dev/ttyWDOG$')" ""
    expect_equal "trajet-survey opens no watchdog under a tty name" \
        "$(trajet-kernel-helper opens-during /dev -- trajet-survey --json | grep '^/dev/ttyWDOG$')" ""
    expect_equal "the survey tells it from sysfs: no tty driver serves it" \
        "$(survey_field /dev/ttyWDOG '"\(.state) \(.detail)"')" \
        "not_a_serial_device /dev/ttyWDOG: aucun pilote de terminal ne sert ce périphérique"
    expect_equal "the kernel logged no watchdog left running" \
        "$(dmesg | grep -c 'watchdog did not stop')" 0
    sleep 600 </dev/console &
    sleeper=$!
    expect_equal "without /proc/consoles, a process with /dev/console open still holds $console_port" \
        "$(survey_field "$console_port" '"\(.state) \([.holders[] | "\(.command):\(.pid)"] | join(","))"')" \
        "in_use sleep:$sleeper"
    kill "$sleeper"
    wait "$sleeper" 2>/dev/null
    umount /proc
    rm -f /dev/ttyWDOG
else
    fail "softdog loads with soft_noboot=1 and has /sys/class/watchdog/watchdog0" "modprobe softdog failed"
fi

. /watch_cases.sh
. /without_port_cases.sh
. /match_cases.sh
. /labgrid_cases.sh
