# The cases of choosing a port by what it is, sourced by cases.sh: a second
# FTDI adapter with the first one's serial number, which only its USB path
# tells apart, the names people type for it, and the CDC ACM gadget waited
# for while it is plugged (soft_connect of its controller). Every
# expectation is what the guest itself says: sysfs, readlink -f, udev's
# links.

# The FTDI adapter that QEMU always has, and its serial number as sysfs
# tells it (QEMU makes one from the port's path, hw/usb/desc.c,
# usb_desc_create_serial).
first_ftdi=""
for port in $(attached_ports); do
    if [ "$(basename "$(readlink -f "$(telling_device "$port")/driver")")" = ftdi_sio ]; then
        first_ftdi=$port
        break
    fi
done
first_usb=$(usb_device "$(telling_device "$first_ftdi")")
serial=$(cat "$first_usb/serial")
ports_before=$(candidates | sort)
# The twin: QEMU's "serial" property sets the serial number that the first
# one has.
echo "@plug twin-ftdi $serial ftdi-twin"
twin=""
for _ in $(seq 300); do
    udevadm settle --timeout=30
    for node in $(candidates | sort); do
        echo "$ports_before" | grep -qx "$node" || twin=$node
    done
    [ -n "$twin" ] && break
    usleep 100000
done
expect_true "the twin adapter made a new node" "candidates: $(candidates | tr '\n' ' ')" [ -n "$twin" ]
twin_usb=$(usb_device "$(telling_device "$twin")")
expect_equal "the twin has the first adapter's serial number, as sysfs tells it" "$(cat "$twin_usb/serial")" "$serial"

links_to() {  # links_to KIND NODE: udev's links of that kind to the node
    for link in /dev/serial/$1/*; do
        [ "$(readlink -f "$link")" = "$2" ] && echo "$link"
    done
}

trajet-survey --match "vid=$(cat "$first_usb/idVendor"),serial=$serial" >/tmp/match.out 2>/tmp/match.err
expect_equal "two adapters of one serial number are several matches" "$?" 5
expect_equal "each is named with its USB path, which tells them apart" \
    "$(grep -o -e "^  $first_ftdi .* by_path=[^ ]*" -e "^  $twin .* by_path=[^ ]*" /tmp/match.err | sed 's/^  \([^ ]*\) .* by_path=/\1 /' | sort)" \
    "$(for node in $first_ftdi $twin; do echo "$node $(links_to by-path "$node")"; done | sort)"
twin_path=$(links_to by-path "$twin")
trajet-survey --match "serial=$serial,by_path=${twin_path##*/}" >/tmp/match.out 2>/tmp/match.err
expect_equal "the twin's USB path chooses it" "$?:$(cat /tmp/match.out)" "0:$twin"
expect_equal "the match opens the matching port alone" \
    "$(trajet-kernel-helper opens-during /dev -- trajet-survey --match "serial=$serial,by_path=${twin_path##*/}" \
        | grep '^/dev/tty' | sort -u)" "$twin"

# The names people type: udev's by-id name, which the twins share (one
# link for both, to whichever udev made it last), a by-path name, the bare
# entry name.
shared=$(links_to by-id "$twin")
[ -z "$shared" ] && shared=$(links_to by-id "$first_ftdi")
for typed in "$shared" "$twin_path" "${twin#/dev/}"; do
    [ -n "$typed" ] || continue
    target=$(readlink -f "/dev/${typed#/dev/}")
    got=$(trajet-survey --json "$typed" | jq -r '.ports | map(.name) | join(" ")')
    expect_equal "the typed name $typed stands for the port it leads to" "$got" "$target"
done
trajet-survey "$twin_path" >/tmp/named.out 2>&1
expect_true "a port named by its link says so in its row" "$(cat /tmp/named.out)" grep -q "par le lien" /tmp/named.out
trajet-survey "/dev/serial/by-path/no-such-path" >/dev/null 2>/tmp/named.err
expect_equal "a link that leads nowhere is no candidate" "$?" 2
echo "@unplug twin-ftdi"
udevadm settle --timeout=30

# ---- waiting for the CDC ACM gadget: its gadget driver unloaded, which
# unplugs it from the host's side, then loaded again while the match waits,
# which plugs it (the gadget binds to dummy_hcd's controller and the host
# enumerates it anew; soft_connect of the controller did not bring it back
# under 6.1).
acm_port() {
    for tty in /sys/class/tty/ttyACM*; do [ -e "$tty" ] && echo "/dev/${tty##*/}"; done
}
rmmod g_serial
for _ in $(seq 100); do [ -z "$(acm_port)" ] && break; usleep 100000; done
udevadm settle --timeout=30
expect_equal "the gadget unplugged has no port" "$(acm_port)" ""
trajet-survey --match driver=cdc_acm --wait=60 >/tmp/wait.out 2>/tmp/wait.err &
waiter=$!
usleep 1000000
modprobe g_serial
wait "$waiter"
status=$?
udevadm settle --timeout=30
expect_equal "the wait ends when the gadget comes, with its port" \
    "$status:$(cat /tmp/wait.out):$(cat /tmp/wait.err)" "0:$(acm_port):"
trajet-survey --match serial=no-such-board --wait=2 >/tmp/wait.out 2>/tmp/wait.err
expect_equal "a wait that sees no port match ends with 4 at its time limit" \
    "$?:$(head -n 1 /tmp/wait.err)" "4:trajet-survey: aucun port ne correspond à 'serial=no-such-board'"
