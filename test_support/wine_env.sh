# Sourced by the Wine test suite and the Wine benchmark: Wine in a private
# mount namespace whose /dev holds no serial device (Wine maps every
# /dev/ttyS*, ttyUSB* and ttyACM* it finds to a COM port, and the machine's
# own must never be opened), with a fresh prefix and one server kept running.
# The caller defines skip MESSAGE (it must exit).

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

# wine_env_enter SCRIPT ARGS...: runs SCRIPT again in a mount namespace of its
# own, as root or in a user namespace; returns there.
wine_env_enter() {
    [ "${TRAJET_PRIVATE_DEV:-}" = 1 ] && return 0
    local how
    for how in "unshare --mount --propagation private" \
               "unshare --user --map-root-user --mount --propagation private"; do
        if $how true 2>/dev/null; then
            TRAJET_PRIVATE_DEV=1 exec $how "$@"
        fi
    done
    skip "cannot make a private mount namespace here (needs root or user namespaces)"
}

# wine_env_setup EXE: the private /dev, the prefix, the server, a first run.
wine_env_setup() {
    work=$(mktemp -d /tmp/trajet-wine.XXXXXX)
    export WINEPREFIX=$work/prefix WINEDEBUG=-all
    pids=()
    trap wine_env_cleanup EXIT

    # Nothing is mounted until this shell is in its own mount namespace.
    mkdir "$work/host-dev"
    mount --rbind /dev "$work/host-dev" || exit 1
    mount -t tmpfs -o mode=0755 trajet-dev /dev || exit 1
    local node
    for node in null zero full random urandom tty; do
        touch "/dev/$node"
        mount --bind "$work/host-dev/$node" "/dev/$node"
    done
    mkdir /dev/pts /dev/shm
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts /dev/pts
    ln -s pts/ptmx /dev/ptmx
    mount -t tmpfs -o mode=1777 shm /dev/shm
    ln -s /proc/self/fd /dev/fd
    ln -s fd/0 /dev/stdin; ln -s fd/1 /dev/stdout; ln -s fd/2 /dev/stderr
    umount -l "$work/host-dev"

    # The persistent server first, so that every run, wineboot's too, talks
    # to it: a server that wineboot started itself ends once it is idle, and
    # a run that connects as it ends fails with "wine client error:
    # recvmsg: Connection reset by peer" (seen on loaded machines).
    # Without -f the server detaches once its socket is ready, so no run can
    # come before it.
    mkdir -p "$WINEPREFIX"
    "$wineserver" -p || { echo "wineserver failed"; exit 1; }
    "$wine" wineboot -i >/dev/null 2>&1 || { echo "wineboot failed"; exit 1; }
    # The first run settles the prefix; later runs then have clean pipes.
    "$wine" "$1" </dev/null >/dev/null 2>&1
    dosdevices=$WINEPREFIX/dosdevices
}

wine_env_cleanup() {
    "$wineserver" -k 2>/dev/null
    local _
    for _ in $(seq 50); do
        pgrep -f "$wineserver" >/dev/null || break
        sleep 0.1
    done
    [ ${#pids[@]} -gt 0 ] && kill "${pids[@]}" 2>/dev/null
    wait 2>/dev/null
    if [ -f "$WINEPREFIX/wineserver" ]; then
        rm -rf "/tmp/$(cat "$WINEPREFIX/wineserver")"
    fi
    rm -rf "$work"
}

clear_ports() { rm -f "$dosdevices"/com*; }

# make_pty NAME: a raw pseudo-terminal whose slave is linked at $work/NAME,
# waited for with a deadline that a busy machine does not reach.
make_pty() {
    socat "pty,raw,echo=0,link=$work/$1" "pty,raw,echo=0,link=$work/$1.peer" &
    pids+=($!)
    local deadline=$((SECONDS + 60))
    until [ -e "$work/$1" ] && [ -e "$work/$1.peer" ]; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "socat made no pty for $1 in 60 s"
            exit 1
        fi
        sleep 0.05
    done
}

map() { ln -sfn "$2" "$dosdevices/$1"; }  # map comN TARGET
