# The watch's cases of the real-kernel suite, sourced by cases.sh: while
# trajet-survey --watch --json runs, the host plugs an FTDI adapter into
# QEMU's xHCI controller and unplugs it again (lines "@plug" and "@unplug",
# which the host carries out through QEMU's monitor). Every expectation is
# what the guest itself says: the node that the kernel made, sysfs, the
# links that udev made.

# wait_for_lines FILE COUNT: until FILE has COUNT lines, at most a minute.
# A file that the program has not made yet counts as empty (the shell
# makes a background command's output file in the child, after it forks).
wait_for_lines() {
    n=0
    while [ "$(lines_of "$1")" -lt "$2" ] && [ $n -lt 600 ]; do usleep 100000; n=$((n + 1)); done
    [ "$(lines_of "$1")" -ge "$2" ]
}
lines_of() { if [ -e "$1" ]; then wc -l <"$1"; else echo 0; fi; }
# The lines of a watch as "EVENT NAME", the survey's as "survey".
watch_events() { jq -r '.event + (if .port then " " + .port.name else "" end)' "$1"; }

watch_log=/tmp/watch.jsonl
trajet-survey --watch --json >"$watch_log" 2>/tmp/watch.err &
watcher=$!
expect_true "the watch writes the survey of the moment" "$(cat /tmp/watch.err)" wait_for_lines "$watch_log" 1
ports_before=$(candidates | sort)

echo "@plug watched-ftdi"
plugged_at=$(date +%s)
got_added=no
wait_for_lines "$watch_log" 2 && got_added=yes
udevadm settle --timeout=30
new_port=""
for node in $(candidates | sort); do
    echo "$ports_before" | grep -qx "$node" || new_port=$node
done
expect_true "the plugged adapter made a new node" "candidates: $(candidates | tr '\n' ' ')" [ -n "$new_port" ]
expect_true "the watch tells of the plugged adapter" "$(cat "$watch_log")" [ $got_added = yes ]
echo "#   added within $(($(date +%s) - plugged_at)) s of the plug"
if [ -n "$new_port" ] && [ $got_added = yes ]; then
    added=$(sed -n 2p "$watch_log")
    field() { echo "$added" | jq -r "$1"; }
    expect_equal "the watch's added event is the new node, available" \
        "$(field '"\(.event) \(.port.name) \(.port.state)"')" "added $new_port available"
    device=$(telling_device "$new_port")
    usb=$(usb_device "$device")
    expect_equal "the added event has the adapter's identity, as sysfs tells it" \
        "$(field '.port.identity | "\(.vendor_id):\(.product_id) \(.driver) \(.bus)"')" \
        "$(cat "$usb/idVendor"):$(cat "$usb/idProduct") $(basename "$(readlink -f "$device/driver")") usb"
    for kind in by-id by-path; do
        want=$(for link in /dev/serial/$kind/*; do
            [ "$(readlink -f "$link")" = "$new_port" ] && echo "$link"
        done | sort | tr '\n' ' ' | sed 's/ $//')
        expect_equal "the added event has the adapter's $kind names, as udev made them" \
            "$(field ".port.identity.$(echo "$kind" | tr - _) | join(\" \")")" "$want"
    done
fi

echo "@unplug watched-ftdi"
got_removed=no
wait_for_lines "$watch_log" 3 && got_removed=yes
expect_true "the watch tells of the unplugged adapter" "$(cat "$watch_log")" [ $got_removed = yes ]
# Changes that might still follow the removal (udev removing the links)
# must give no further event: they are given the time to, then the watch
# is stopped.
udevadm settle --timeout=30
usleep 1000000
# A command run in the background by a shell without job control has SIGINT
# ignored (POSIX, "Shell Command Language", asynchronous lists), and the
# watch keeps what it inherited: SIGINT leaves it running, SIGTERM ends it.
kill -INT "$watcher"
usleep 500000
expect_true "the watch keeps the SIGINT that it inherited as ignored" "it ended" kill -0 "$watcher"
kill -TERM "$watcher"
wait "$watcher"
expect_equal "SIGTERM ends the watch with status 0" "$?" 0
expect_equal "the watch gives exactly the survey, then the plug and the unplug" \
    "$(watch_events "$watch_log" | tr '\n' ',')" "survey,added $new_port,removed $new_port,"
expect_equal "the removed event keeps the identity of the adapter that went" \
    "$(sed -n 3p "$watch_log" | jq -r '"\(.port.state) \(.port.identity.vendor_id):\(.port.identity.product_id)"')" \
    "absent $(sed -n 2p "$watch_log" | jq -r '"\(.port.identity.vendor_id):\(.port.identity.product_id)"')"

# ---- a watch that inotify refuses looks instead, says so, and its looks
# read the stable names too. No inotify instance is left to any user
# (max_user_instances 0: inotify_init1 answers EMFILE, inc_ucount failing
# in inotify_new_group, fs/notify/inotify/inotify_user.c).
instances=$(cat /proc/sys/fs/inotify/max_user_instances)
echo 0 >/proc/sys/fs/inotify/max_user_instances
look_log=/tmp/look.jsonl
trajet-survey --watch --json >"$look_log" 2>/tmp/look.err &
looker=$!
wait_for_lines "$look_log" 1
echo "$instances" >/proc/sys/fs/inotify/max_user_instances
expect_equal "a watch refused by inotify says that it looks, and why" \
    "$(head -n 1 "$look_log" | jq -r '"\(.watch.listens) \(.watch.refused_call) \(.watch.refusal.code)"')" \
    "false inotify_init1 24"
set -- $(for port in $(attached_ports); do echo "$port"; done)
linked=$1
mkdir -p /dev/serial/by-id
ln -s "$linked" /dev/serial/by-id/trajet-test-link
wait_for_lines "$look_log" 2
expect_equal "a look tells of a new stable name of a port" \
    "$(sed -n 2p "$look_log" | jq -r '"\(.event) \(.port.name) \(.port.identity.by_id | index("/dev/serial/by-id/trajet-test-link") != null)"')" \
    "changed $linked true"
rm -f /dev/serial/by-id/trajet-test-link
kill -TERM "$looker"
wait "$looker"
expect_equal "the looking watch ends with 0 on SIGTERM" "$?" 0
