# The devices that have no port, sourced by cases.sh: the FTDI adapter that
# QEMU gives, with ftdi_sio unloaded, then loaded again, then with its
# interface claimed through usbfs by a program, then with its port device
# left without its driver; the CDC ACM gadget of dummy_hcd and g_serial with
# cdc_acm unloaded; the same gadget as a JTAG adapter, whose interface kept
# for JTAG is none. Every expectation is what the guest itself says: sysfs,
# the alias table of the modules, the driver bound to the interface.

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
          + (.holders | map(" \(.pid) \(.command)") | join(""))
          + (.ports_without_driver | map(" " + .) | join(""))'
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

# ---- a port device without its driver: with the usb-serial bus's
# drivers_autoprobe off, ftdi_sio bound to the interface again makes its
# port device (usb_serial_probe) but no driver probes it, so no tty comes.
# The usb-serial drivers have no bind and unbind of their own
# (suppress_bind_attrs): drivers_probe is the way to the port's probe.
echo 0 >/sys/bus/usb-serial/drivers_autoprobe
echo "${ftdi_interface##*/}" >/sys/bus/usb/drivers/ftdi_sio/unbind
echo "${ftdi_interface##*/}" >/sys/bus/usb/drivers/ftdi_sio/bind
udevadm settle --timeout=30
port_name=""
for entry in "$ftdi_interface"/*; do
    [ "$(basename "$(readlink "$entry/subsystem" 2>/dev/null)")" = usb-serial ] && port_name=${entry##*/}
done
expect_equal "sysfs shows the interface with ftdi_sio and its port device without driver or tty" \
    "$(basename "$(readlink "$ftdi_interface/driver")") ${port_name:-none} $(ls "$ftdi_interface/$port_name" | grep -c -e '^driver$' -e '^tty$')" \
    "ftdi_sio ${port_name:-none} 0"
expect_equal "the interface whose port device has no driver is its driver's failure, with the port named" \
    "$(without_port --no-open)" "driver_failed ftdi_sio $ids ftdi_sio $port_name"
expect_true "the table has a row for it" "$(COLUMNS=200 trajet-survey --no-open)" \
    sh -c "COLUMNS=200 trajet-survey --no-open | grep -q '^$ftdi_interface  *pilote en échec '"
expect_equal "it tells why there is no tty, and how to run the port's probe again" \
    "$(trajet-survey --no-open --json | jq -r --arg device "$ftdi_interface" \
        '.devices_without_port[] | select(.device == $device) | .detail + " ; " + .advice')" \
    "le pilote ftdi_sio a pris l'interface, mais son port $port_name est resté sans pilote, donc sans tty : sa mise en route a échoué, ou n'a pas eu lieu ; relancer la recherche de son pilote : echo $port_name > /sys/bus/usb-serial/drivers_probe ; sinon, rebrancher le périphérique"
trajet-survey --match "vid=${ids%:*},pid=${ids#*:}" >/dev/null 2>/tmp/match.err
expect_true "a match of the adapter's ids, without its port, shows it among the devices without a driver" \
    "$(cat /tmp/match.err)" grep -q "^  branché, mais sans pilote : $ftdi_interface .*son port $port_name est resté sans pilote" /tmp/match.err
echo 1 >/sys/bus/usb-serial/drivers_autoprobe
# The advice, as it is written.
echo "$port_name" >/sys/bus/usb-serial/drivers_probe
udevadm settle --timeout=30
expect_equal "the port's probe run again by the advice gives its tty back" \
    "$(ls "$ftdi_interface/$port_name/tty" 2>/dev/null):$(without_port --no-open)" "$port_name:"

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

# ---- the JTAG adapter: the gadget as an FT2232C (0403:6010, bcdDevice
# 0x0500) of "CALAO Systems", two ports of the generic serial function.
# ftdi_sio's ftdi_8u2232c_probe keeps its interface 0 for JTAG (ENODEV,
# "Ignoring interface reserved for JTAG") and serves interface 1. The
# CDC ACM gadget is given back afterwards, for the cases that follow.
driver_of() {  # driver_of DEVICE: the driver bound to it, or nothing
    [ -L "$1/driver" ] && basename "$(readlink "$1/driver")"
}
gadget_device() {  # the host's side of the gadget with the product id given
    for entry in /sys/bus/usb/devices/*; do
        [ "$(cat "$entry/idProduct" 2>/dev/null)" = "$1" ] && readlink -f "$entry" && return
    done
}
rmmod g_serial
for _ in $(seq 100); do [ -z "$(gadget_device a4a7)" ] && break; usleep 100000; done
modprobe g_serial idVendor=0x0403 idProduct=0x6010 bcdDevice=0x0500 iManufacturer="CALAO Systems" use_acm=0 n_ports=2
jtag=""
for _ in $(seq 100); do
    jtag=$(gadget_device 6010)
    [ -n "$jtag" ] && ls "$jtag/${jtag##*/}:1.1" 2>/dev/null | grep -q '^ttyUSB' && break
    usleep 100000
done
udevadm settle --timeout=30
if [ -n "$jtag" ]; then
    kept=/sys/bus/usb/devices/${jtag##*/}:1.0
    served=/sys/bus/usb/devices/${jtag##*/}:1.1
    expect_equal "ftdi_sio, loaded, leaves the JTAG adapter's first interface and serves its second" \
        "$(driver_of "$kept")/$(driver_of "$served") $([ -d /sys/module/ftdi_sio ] && echo loaded)" "/ftdi_sio loaded"
    expect_true "the kernel says that it kept the first for JTAG" "$(dmesg | grep JTAG)" \
        sh -c "dmesg | grep -q '${kept##*/}: Ignoring interface reserved for JTAG'"
    expect_equal "the interface kept for JTAG is no device without a port" \
        "$(interface_without_port "$kept" --no-open)" ""
    jtag_port=/dev/$(ls "$served" | grep '^ttyUSB')
    expect_equal "the second interface is a port with the adapter's identity" \
        "$(survey_field "$jtag_port" '"\(.identity.vendor_id):\(.identity.product_id) \(.identity.manufacturer) \(.identity.interface_number) \(.identity.driver)"' --no-open)" \
        "$(cat "$jtag/idVendor"):$(cat "$jtag/idProduct") $(cat "$jtag/manufacturer") $(printf %d "0x$(cat "$served/bInterfaceNumber")") ftdi_sio"
else
    fail "the JTAG gadget is there" "no USB device of product 6010 with a ttyUSB on its interface 1"
fi
rmmod g_serial
for _ in $(seq 100); do [ -z "$(gadget_device 6010)" ] && break; usleep 100000; done
modprobe g_serial
for _ in $(seq 100); do ls /sys/class/tty | grep -q '^ttyACM' && break; usleep 100000; done
udevadm settle --timeout=30
expect_true "the CDC ACM gadget is back" "$(ls /sys/class/tty)" sh -c "ls /sys/class/tty | grep -q '^ttyACM'"
