# The labgrid configuration's cases of the real-kernel suite, sourced by
# cases.sh: each USB match that `trajet-survey --labgrid` writes is checked
# against what udev says of every tty on USB (udevadm info), by labgrid's
# own rule (USBResource.try_match in labgrid/resource/udev.py: each key
# equal to a property of the tty, on top of SUBSYSTEM=tty; "@" would name a
# parent's property, and no match written here needs one). Each group takes
# its own port and no other: the FTDI adapter, the CDC ACM gadget, and a
# second FTDI adapter plugged for this with the serial number of the first
# (QEMU's "serial" property of a USB device), so that only their paths tell
# them apart.

usb_ttys() { ls /dev/ttyUSB* /dev/ttyACM* 2>/dev/null | sort; }

first_ftdi=$(ls /dev/ttyUSB* 2>/dev/null | head -n 1)
# The adapter's serial attribute is its USB device's, two levels above the
# usb-serial port (…/1-1/1-1:1.0/ttyUSB0).
shared_serial=$(cat "$(readlink -f "/sys/class/tty/${first_ftdi#/dev/}/device")/../../serial")
echo "@plug second-ftdi $shared_serial"
n=0
while [ "$(ls /dev/ttyUSB* 2>/dev/null | wc -l)" -lt 2 ] && [ $n -lt 600 ]; do usleep 100000; n=$((n + 1)); done
udevadm settle --timeout=30

trajet-survey --labgrid >/tmp/labgrid.yaml 2>/tmp/labgrid.err
expect_equal "trajet-survey --labgrid ends with 0" "$? $(cat /tmp/labgrid.err)" "0 "
# Each USB group on a line: its port (the group's first comment), then its
# match as KEY=VALUE words.
awk -v q="'" '
    index($0, "## " q "/dev/") == 1 { split($0, quoted, q); port = quoted[2]; next }
    /^"/ { usb = 0; next }
    /^  USBSerialPort:/ { usb = 1; line[port] = port; next }
    usb && /^      [A-Z_]+: "/ {
        key = $1; sub(":", "", key)
        value = $0; sub(/^[^"]*"/, "", value); sub(/"$/, "", value)
        line[port] = line[port] " " key "=" value
    }
    END { for (p in line) print line[p] }
' /tmp/labgrid.yaml | sort >/tmp/labgrid.matches

expect_equal "every tty on USB has a group with a match" \
    "$(cut -d' ' -f1 /tmp/labgrid.matches | tr '\n' ' ')" "$(usb_ttys | tr '\n' ' ')"
expect_equal "the two adapters of one serial number are told apart by their path" \
    "$(grep -c "^## numéro de série '$shared_serial' partagé avec" /tmp/labgrid.yaml)" 2
while read -r port match; do
    taken=""
    for tty in $(usb_ttys); do
        properties=$(udevadm info --query=property --name="$tty")
        all=yes
        for pair in SUBSYSTEM=tty $match; do
            echo "$properties" | grep -qxF "$pair" || all=no
        done
        [ $all = yes ] && taken="$taken$tty "
    done
    expect_equal "the match of $port ($match) takes it alone, by udev's properties" "$taken" "$port "
done </tmp/labgrid.matches

echo "@unplug second-ftdi"
n=0
while [ "$(ls /dev/ttyUSB* 2>/dev/null | wc -l)" -gt 1 ] && [ $n -lt 600 ]; do usleep 100000; n=$((n + 1)); done
udevadm settle --timeout=30
