# The devices that have no port, sourced by cases.sh: the FTDI adapter that
# QEMU gives, with ftdi_sio unloaded, then loaded again, then with its
# interface claimed through usbfs by a program; the CDC ACM gadget of
# dummy_hcd and g_serial with cdc_acm unloaded. Every expectation is what
# the guest itself says: sysfs, the alias table of the modules, the driver
# bound to the interface.

# The adapter's interface, as /sys/bus/usb/devices names it.
ftdi_interface=""
for entry in /sys/bus/usb/devices/*:*; do
    if [ "$(cat "$(readlink -f "$entry")/../idVendor" 2>/dev/null)" = 0403 ]; then
        ftdi_interface=$entry
        break
    fi
done
ftdi_device=$(readlink -f "$ftdi_interface")/..
modules=/lib/modules/$(uname -r)

# The module that the alias table gives the interface, as modprobe matches
# it: the shell's case is fnmatch too.
alias_module() {
    modalias=$(cat "$ftdi_interface/modalias")
    while read -r word pattern module; do
        [ "$word" = alias ] || continue
        case "$modalias" in
        $pattern) echo "$module"; return ;;
        esac
    done <"$modules/modules.alias"
}

# The survey's word on an interface: problem, wanted driver, ids and the
# driver that has it now.
without_port() {  # without_port [SURVEY OPTIONS...]
    interface_without_port "$ftdi_interface" "$@"
}
interface_without_port() {  # interface_without_port INTERFACE [SURVEY OPTIONS...]
    device=$1
    shift
    trajet-survey --json "$@" | jq -r --arg device "$device" '
        .devices_without_port[] | select(.device == $device)
        | "\(.problem) \(.wanted_driver) \(.identity.vendor_id):\(.identity.product_id) \(.identity.driver)"
          + (.holders | map(" \(.pid) \(.command)") | join(""))'
}
ids="$(cat "$ftdi_device/idVendor"):$(cat "$ftdi_device/idProduct")"

# Opens of the USB device's node and of any tty while the survey runs,
# watched with inotify (IN_OPEN): there must be none.
usb_node=/dev/bus/usb/$(printf %03d "$(cat "$ftdi_device/busnum")")/$(printf %03d "$(cat "$ftdi_device/devnum")")
opens_during() {  # opens_during COMMAND...: what it opened in /dev/bus/usb/BBB and the ttys of /dev
    trajet-kernel-helper opens-during "${usb_node%/*}" /dev -- "$@" | grep -e '^/dev/bus/' -e '^/dev/tty'
}

rmmod ftdi_sio
udevadm settle --timeout=30
expect_equal "the alias table of the guest's kernel gives the adapter to ftdi_sio" "$(alias_module)" ftdi_sio
expect_equal "the adapter whose ftdi_sio is not loaded has no port, and says so" \
    "$(without_port)" "driver_not_loaded ftdi_sio $ids null"
expect_equal "the same without opening anything" "$(without_port --no-open)" "driver_not_loaded ftdi_sio $ids null"
# The table is laid out for 80 columns on a pipe, where its rows are
# stacked: at 200 its row stays in columns and is checked by its label, the
# words it wraps by the JSON that holds them whole.
expect_true "the table has a row for the adapter" "$(COLUMNS=200 trajet-survey --no-open)" \
    sh -c "COLUMNS=200 trajet-survey --no-open | grep -q '^$ftdi_interface  *pilote non chargé '"
expect_equal "it tells to load the module" \
    "$(trajet-survey --no-open --json | jq -r --arg device "$ftdi_interface" \
        '.devices_without_port[] | select(.device == $device) | .advice')" "charger le module : modprobe ftdi_sio"
expect_equal "the watch of opens sees an open of the USB node" \
    "$(opens_during head -c 0 "$usb_node")" "$usb_node"
expect_equal "the survey without opening opens neither the USB node nor any tty" \
    "$(opens_during trajet-survey --no-open)" ""

modprobe ftdi_sio
udevadm settle --timeout=30
expect_equal "with ftdi_sio loaded the adapter has its port again" "$(without_port)" ""

claimer=$(trajet-kernel-helper usbfs-claim "$usb_node" "$(printf %d "0x$(cat "$ftdi_interface/bInterfaceNumber")")")
udevadm settle --timeout=30
expect_equal "the claimed interface is bound to usbfs" "$(basename "$(readlink "$ftdi_interface/driver")")" usbfs
expect_equal "the adapter that a program claims through usbfs names it" \
    "$(without_port --no-open)" "claimed_by_program ftdi_sio $ids usbfs $claimer claimer"
expect_equal "it tells the claim by usbfs and who has the device open, and to stop the claimer" \
    "$(trajet-survey --no-open --json | jq -r --arg device "$ftdi_interface" \
        '.devices_without_port[] | select(.device == $device) | .detail + " ; " + .advice')" \
    "réclamé par usbfs, à la place du pilote ftdi_sio ; le périphérique est ouvert par claimer (PID $claimer) ; arrêter le programme qui le réclame (parmi ceux qui l'ont ouvert : claimer (PID $claimer)), puis rebrancher le périphérique"
expect_equal "the survey of a claimed adapter opens neither the USB node nor any tty" \
    "$(opens_during trajet-survey --no-open)" ""
kill "$claimer"
usleep 200000
echo "${ftdi_interface##*/}" >/sys/bus/usb/drivers/ftdi_sio/bind 2>/dev/null
udevadm settle --timeout=30

# The gadget's control interface: class 2, subclass 2 (CDC ACM), as sysfs
# gives them.
acm_interface=""
for entry in /sys/bus/usb/devices/*:*; do
    if [ "$(cat "$entry/bInterfaceClass" 2>/dev/null)" = 02 ] && [ "$(cat "$entry/bInterfaceSubClass")" = 02 ]; then
        acm_interface=$entry
        break
    fi
done
if [ -n "$acm_interface" ]; then
    acm_ids="$(cat "$(readlink -f "$acm_interface")/../idVendor"):$(cat "$(readlink -f "$acm_interface")/../idProduct")"
    rmmod cdc_acm
    udevadm settle --timeout=30
    expect_equal "the CDC ACM gadget whose cdc_acm is not loaded has no port, and says so" \
        "$(interface_without_port "$acm_interface" --no-open)" "driver_not_loaded cdc_acm $acm_ids null"
    # The user who names the port that is missing is the one who most needs
    # the explanation: the survey of that name alone gives it too.
    expect_equal "the survey of the missing /dev/ttyACM0 alone tells of the gadget without its driver" \
        "$(interface_without_port "$acm_interface" --no-open /dev/ttyACM0)" "driver_not_loaded cdc_acm $acm_ids null"
    modprobe cdc_acm
    udevadm settle --timeout=30
    expect_equal "with cdc_acm loaded the gadget has its port again" "$(interface_without_port "$acm_interface")" ""
else
    fail "the CDC ACM gadget is there" "no interface of class 02 and subclass 02 in /sys/bus/usb/devices"
fi
