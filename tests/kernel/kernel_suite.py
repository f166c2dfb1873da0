#!/usr/bin/env python3
"""Boots one of Debian's own Linux kernels under QEMU with real serial
devices and runs the built programs against them.

Everything comes from Debian's packages, downloaded with `apt-get download`
into a cache and unpacked with `dpkg-deb -x`; nothing is installed into the
machine. The guest is an initramfs: busybox, the kernel's modules for the
devices, udev with Debian's rules, the programs under test and the cases,
run by /init, which then powers the guest off. The cases print one line
each ("ok - ..." or "not ok - ...") on a virtio console that this script
reads; lines beginning with "@" ask it to act on the machine (plug or unplug
a USB adapter through QEMU's monitor).

Exit status: 0 when every case passed, 1 when one failed or the guest did
not finish, 77 when the suite cannot run here (no QEMU, no package), which
CTest reports as skipped; under CI (CI=true) that is a failure too.
"""

import argparse
import fcntl
import json
import lzma
import os
import re
import shutil
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77

# The devices' modules and what they need. Some are built in on one kernel
# and modules on another (modules.builtin tells); the rest of the closure
# comes from modules.dep.
MODULES = [
    "xhci_pci", "ftdi_sio", "cdc_acm", "dummy_hcd", "g_serial", "usb_f_acm", "usb_f_serial",
    "u_serial", "ttyprintk", "virtio_pci", "virtio_console", "usbserial", "fuse",
]

ARCHES = {
    "amd64": {
        "qemu": "qemu-system-x86_64",
        "qemu_package": "qemu-system-x86",
        "triplet": "x86_64-linux-gnu",
        "console": "ttyS0",
        "machine": ["-machine", "q35", "-cpu", "max"],
        "libs": ["/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu"],
    },
    "arm64": {
        "qemu": "qemu-system-aarch64",
        "qemu_package": "qemu-system-arm",
        "triplet": "aarch64-linux-gnu",
        "console": "ttyAMA0",
        "machine": ["-machine", "virt", "-cpu", "cortex-a57"],
        "libs": ["/usr/aarch64-linux-gnu/lib"],
    },
}

# Libraries of the guest's own tools (udevadm, jq) that a foreign
# architecture must bring from its packages; the build machine has them for
# its own.
FOREIGN_LIBRARY_PACKAGES = [
    "libc6", "libkmod2", "libacl1", "libblkid1", "libcap2", "libselinux1", "libzstd1", "liblzma5",
    "libssl3", "libpcre2-8-0", "libjq1", "libonig5", "jq", "libstdc++6", "libgcc-s1",
]


class Unavailable(Exception):
    """The suite cannot run on this machine."""


def log(text):
    print(text, flush=True)


def run(command, **kwargs):
    return subprocess.run(command, check=True, text=True, capture_output=True, **kwargs)


def natural_key(name):
    return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", name)]


def newest_package(pattern):
    """The newest package whose name matches `pattern` in the apt lists."""
    found = run(["apt-cache", "search", "--names-only", pattern]).stdout.splitlines()
    names = sorted((line.split(" - ")[0] for line in found), key=natural_key)
    if not names:
        raise Unavailable(f"no package matches {pattern} in the apt lists (apt-get update; for arm64, "
                          "dpkg --add-architecture arm64 first)")
    return names[-1]


class PackageCache:
    """Debian packages, downloaded once and unpacked beside themselves."""

    def __init__(self, directory):
        self.directory = directory
        os.makedirs(os.path.join(directory, "debs"), exist_ok=True)
        os.makedirs(os.path.join(directory, "trees"), exist_ok=True)

    def tree(self, package, arch):
        """The unpacked tree of the newest version of `package` for `arch`."""
        debs = os.path.join(self.directory, "debs")
        wanted = f"{package}:{arch}"
        version = run(["apt-cache", "policy", wanted]).stdout
        candidate = re.search(r"Candidate: (\S+)", version)
        if not candidate or candidate.group(1) == "(none)":
            raise Unavailable(f"apt knows no {wanted} (apt-get update; for arm64, dpkg --add-architecture arm64)")
        # The file name that apt-get download gives, with the epoch's colon
        # written as %3a.
        file_version = candidate.group(1).replace(":", "%3a")
        deb = os.path.join(debs, f"{package}_{file_version}_{arch}.deb")
        if not os.path.exists(deb):
            deb_all = os.path.join(debs, f"{package}_{file_version}_all.deb")
            if not os.path.exists(deb_all):
                try:
                    subprocess.run(["apt-get", "download", f"{wanted}={candidate.group(1)}"], cwd=debs, check=True,
                                   capture_output=True, text=True)
                except subprocess.CalledProcessError as failed:
                    raise Unavailable(f"apt-get download {wanted} failed: {failed.stderr.strip()}") from failed
            if os.path.exists(deb_all):
                deb = deb_all
        tree = os.path.join(self.directory, "trees", os.path.basename(deb)[:-4])
        if not os.path.exists(os.path.join(tree, ".unpacked")):
            shutil.rmtree(tree, ignore_errors=True)
            run(["dpkg-deb", "-x", deb, tree])
            open(os.path.join(tree, ".unpacked"), "w").close()
        return tree


class Image:
    """The guest's initramfs, assembled in a directory."""

    def __init__(self, root, arch):
        self.root = root
        self.arch = arch
        shutil.rmtree(root, ignore_errors=True)
        for directory in ["bin", "sbin", "etc", "proc", "sys", "dev", "run", "tmp", "usr/bin", "var"]:
            os.makedirs(os.path.join(root, directory), exist_ok=True)
        self.library_dirs = list(ARCHES[arch]["libs"])
        self.copied = set()

    def path(self, guest_path):
        return os.path.join(self.root, guest_path.lstrip("/"))

    def put(self, source, guest_path, mode=None):
        target = self.path(guest_path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(source, target)
        shutil.copymode(source, target)
        if mode is not None:
            os.chmod(target, mode)

    def write(self, guest_path, text, mode=0o644):
        target = self.path(guest_path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w") as out:
            out.write(text)
        os.chmod(target, mode)

    def link(self, guest_path, target):
        at = self.path(guest_path)
        os.makedirs(os.path.dirname(at), exist_ok=True)
        if os.path.lexists(at):
            os.remove(at)
        os.symlink(target, at)

    def find_library(self, name):
        for directory in self.library_dirs:
            candidate = os.path.join(directory, name)
            if os.path.exists(candidate):
                return candidate
        raise Unavailable(f"no {name} for {self.arch} in {', '.join(self.library_dirs)}")

    def put_program(self, source, guest_path):
        """Copies an ELF program or library with every library it needs."""
        self.put(source, guest_path)
        pending = [source]
        while pending:
            elf = pending.pop()
            headers = run(["readelf", "-d", "-l", "-W", elf]).stdout
            interpreter = re.search(r"Requesting program interpreter: ([^\]]+)\]", headers)
            if interpreter and interpreter.group(1) not in self.copied:
                self.copied.add(interpreter.group(1))
                self.put(self.find_library(os.path.basename(interpreter.group(1))), interpreter.group(1))
            for needed in re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", headers):
                if needed in self.copied:
                    continue
                self.copied.add(needed)
                found = self.find_library(needed)
                self.put(found, f"/lib/{ARCHES[self.arch]['triplet']}/{needed}")
                pending.append(found)

    def pack(self, output):
        listing = subprocess.run(["find", "."], cwd=self.root, check=True, capture_output=True).stdout
        with open(output, "wb") as out:
            cpio = subprocess.Popen(["cpio", "-o", "-H", "newc", "--quiet"], cwd=self.root, stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE)
            gzip = subprocess.Popen(["gzip", "-1"], stdin=cpio.stdout, stdout=out)
            cpio.stdout.close()
            cpio.communicate(listing)
            if gzip.wait() != 0 or cpio.returncode != 0:
                raise RuntimeError("cpio failed")


def kernel_package(arch, series):
    suffix = "amd64" if arch == "amd64" else "arm64"
    if series == "6.1":
        return newest_package(rf"^linux-image-6\.1\.0-[0-9]+-{suffix}$")
    return newest_package(rf"^linux-image-6\.12\.[0-9]+\+deb12-{suffix}$")


def put_modules(image, kernel_tree):
    modules_root = os.path.join(kernel_tree, "lib", "modules")
    (version,) = os.listdir(modules_root)
    source = os.path.join(modules_root, version)
    if not os.path.exists(os.path.join(source, "modules.dep")):
        run(["depmod", "-b", kernel_tree, version])
    by_name = {}
    dependencies = {}
    with open(os.path.join(source, "modules.dep")) as dep:
        for line in dep:
            module, _, needs = line.partition(":")
            name = os.path.basename(module).split(".ko")[0].replace("-", "_")
            by_name[name] = module
            dependencies[module] = needs.split()
    with open(os.path.join(source, "modules.builtin")) as builtin:
        built_in = {os.path.basename(line.strip()).split(".ko")[0].replace("-", "_") for line in builtin}
    wanted = set()
    pending = []
    for name in MODULES:
        if name in by_name:
            pending.append(by_name[name])
        elif name not in built_in:
            raise RuntimeError(f"kernel {version} has no module {name}")
    while pending:
        module = pending.pop()
        if module not in wanted:
            wanted.add(module)
            pending.extend(dependencies[module])
    # busybox's modprobe and insmod read plain .ko files only.
    target = image.path(f"/lib/modules/{version}")
    for module in wanted:
        plain = module[:-3] if module.endswith(".xz") else module
        os.makedirs(os.path.join(target, os.path.dirname(plain)), exist_ok=True)
        with open(os.path.join(source, module), "rb") as packed:
            data = packed.read()
        if module.endswith(".xz"):
            data = lzma.decompress(data)
        with open(os.path.join(target, plain), "wb") as out:
            out.write(data)
    for name in ["modules.builtin", "modules.builtin.modinfo", "modules.order"]:
        with open(os.path.join(source, name), "rb") as original:
            data = original.read()
        with open(os.path.join(target, name), "wb") as out:
            out.write(data.replace(b".ko.xz", b".ko"))
    run(["depmod", "-b", image.root, version])
    return version


def build_image(args, cache, work):
    arch = ARCHES[args.arch]
    kernel_tree = cache.tree(kernel_package(args.arch, args.kernel), args.arch)
    busybox_tree = cache.tree("busybox-static", args.arch)
    udev_tree = cache.tree("udev", args.arch)
    libudev_tree = cache.tree("libudev1", args.arch)
    image = Image(os.path.join(work, "root"), args.arch)
    if args.arch != "amd64" or os.uname().machine != "x86_64":
        for package in FOREIGN_LIBRARY_PACKAGES:
            tree = cache.tree(package, args.arch)
            image.library_dirs += [os.path.join(tree, "lib", arch["triplet"]),
                                   os.path.join(tree, "usr", "lib", arch["triplet"])]
        jq = os.path.join(cache.tree("jq", args.arch), "usr", "bin", "jq")
    else:
        jq = shutil.which("jq")
        if jq is None:
            raise Unavailable("needs jq (apt-get install jq)")
    image.library_dirs += [os.path.join(libudev_tree, "usr", "lib", arch["triplet"])]

    image.put(os.path.join(busybox_tree, "bin", "busybox"), "/bin/busybox")
    version = put_modules(image, kernel_tree)
    image.put_program(os.path.join(udev_tree, "bin", "udevadm"), "/bin/udevadm")
    image.link("/lib/systemd/systemd-udevd", "/bin/udevadm")
    shutil.copytree(os.path.join(udev_tree, "lib", "udev"), image.path("/lib/udev"), symlinks=True,
                    dirs_exist_ok=True)
    shutil.copytree(os.path.join(udev_tree, "etc", "udev"), image.path("/etc/udev"), symlinks=True,
                    dirs_exist_ok=True)
    image.put_program(jq, "/usr/bin/jq")
    for program, guest in [(args.trajet, "/usr/bin/trajet"), (args.survey, "/usr/bin/trajet-survey"),
                           (args.helper, "/usr/bin/trajet-kernel-helper")]:
        image.put_program(program, guest)
    image.write("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/bin/false\n")
    image.write("/etc/group", "root:x:0:\ndialout:x:20:\nnogroup:x:65534:\n")
    image.put(os.path.join(HERE, "guest", "init"), "/init", 0o755)
    image.put(os.path.join(HERE, "guest", args.cases), "/cases.sh", 0o755)
    # Cases of their own subjects, which cases.sh sources.
    for name in sorted(os.listdir(os.path.join(HERE, "guest"))):
        if name.endswith("_cases.sh"):
            image.put(os.path.join(HERE, "guest", name), f"/{name}", 0o755)
    image.write("/etc/trajet-kernel", f"arch={args.arch}\nkernel={version}\nconsole={arch['console']}\n")
    initrd = os.path.join(work, "initrd.gz")
    image.pack(initrd)
    vmlinuz = [name for name in os.listdir(os.path.join(kernel_tree, "boot")) if name.startswith("vmlinuz-")]
    return os.path.join(kernel_tree, "boot", vmlinuz[0]), initrd, version


class Monitor:
    """QEMU's machine protocol (QMP), for plugging devices while it runs."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.file = self.sock.makefile("rw")
        self.file.readline()  # the greeting
        self.execute("qmp_capabilities")

    def execute(self, command, **arguments):
        self.file.write(json.dumps({"execute": command, "arguments": arguments}) + "\n")
        self.file.flush()
        while True:
            answer = json.loads(self.file.readline())
            if "return" in answer:
                return answer["return"]
            if "error" in answer:
                raise RuntimeError(f"QMP {command}: {answer['error']}")
            # An event; the answer follows.


def qemu_command(args, kernel, initrd, work):
    arch = ARCHES[args.arch]
    console_log = os.path.join(work, "console.log")
    command = [arch["qemu"], *arch["machine"], "-m", "1024", "-smp", "1", "-nodefaults", "-display", "none",
               # TCG: machines of this kind have no /dev/kvm, and the same
               # emulation everywhere keeps the runs alike.
               "-no-reboot", "-accel", "tcg",
               "-kernel", kernel, "-initrd", initrd,
               "-append", f"console={arch['console']} 8250.nr_uarts=8 quiet loglevel=3 panic=-1",
               "-chardev", f"file,id=console,path={console_log}", "-serial", "chardev:console",
               "-chardev", "null,id=pciuart", "-device", "pci-serial,chardev=pciuart",
               # A board of two UARTs behind one PCI function (8250_pci's
               # multi-port path).
               "-chardev", "null,id=pciuart2a", "-chardev", "null,id=pciuart2b",
               "-device", "pci-serial-2x,chardev1=pciuart2a,chardev2=pciuart2b",
               "-device", "qemu-xhci,id=xhci",
               "-chardev", "null,id=ftdi", "-device", "usb-serial,chardev=ftdi,always-plugged=true",
               "-chardev", "null,id=ftdi-plug",
               "-device", "virtio-serial-pci",
               "-chardev", f"socket,id=results,path={work}/results.sock,server=on,wait=on",
               "-device", "virtconsole,chardev=results",
               "-qmp", f"unix:{work}/qmp.sock,server=on,wait=off"]
    if args.arch == "amd64":
        command += ["-chardev", "null,id=second", "-device", "isa-serial,index=1,chardev=second"]
    return command, console_log


def connect(path, deadline, process):
    while True:
        if process.poll() is not None:
            raise RuntimeError(f"QEMU ended at start with status {process.returncode}")
        try:
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            sock.connect(path)
            return sock
        except (FileNotFoundError, ConnectionRefusedError):
            sock.close()
            if time.monotonic() > deadline:
                raise RuntimeError(f"QEMU never opened {path}")
            time.sleep(0.05)


def boot(args, kernel, initrd, work):
    command, console_log = qemu_command(args, kernel, initrd, work)
    for name in ["results.sock", "qmp.sock"]:
        if os.path.exists(os.path.join(work, name)):
            os.remove(os.path.join(work, name))
    started = time.monotonic()
    deadline = started + args.timeout
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True)
    passed, failed, finished = 0, 0, False
    monitor = None
    try:
        results = connect(os.path.join(work, "results.sock"), deadline, process)
        results.settimeout(1.0)
        buffered = b""
        while not finished:
            if time.monotonic() > deadline:
                log(f"not ok - the guest did not finish within {args.timeout} s")
                failed += 1
                break
            try:
                chunk = results.recv(65536)
            except socket.timeout:
                if process.poll() is not None:
                    break
                continue
            if not chunk:
                break
            buffered += chunk
            while b"\n" in buffered:
                raw, buffered = buffered.split(b"\n", 1)
                line = raw.decode("utf-8", "backslashreplace").rstrip("\r")
                if line.startswith("@"):
                    if monitor is None:
                        monitor = Monitor(os.path.join(work, "qmp.sock"))
                    finished = act(line, monitor) or finished
                    continue
                log(line)
                if line.startswith("ok "):
                    passed += 1
                elif line.startswith("not ok "):
                    failed += 1
    finally:
        if process.poll() is None:
            try:
                process.wait(timeout=30 if finished else 1)
            except subprocess.TimeoutExpired:
                process.kill()
        qemu_output = process.stdout.read() if process.stdout else ""
        process.wait()
    seconds = time.monotonic() - started
    if qemu_output.strip():
        log("# QEMU said: " + qemu_output.strip().replace("\n", "\n# "))
    if not finished:
        failed += 1
        log("not ok - the guest stopped before its last case; its console said:")
        with open(console_log, errors="backslashreplace") as console:
            for line in console.read().splitlines()[-60:]:
                log("#   " + line)
    log(f"# {args.arch} {args.kernel}: {passed} passed, {failed} failed, {seconds:.1f} s")
    return failed == 0 and passed > 0


def act(line, monitor):
    """Carries out a request of the guest; says whether it was the last."""
    words = line[1:].split()
    if words[0] == "done":
        return True
    if words[0] == "plug":
        # "@plug ID [SERIAL]": an FTDI adapter, with the USB serial number
        # given, or else QEMU's own.
        serial = {"serial": words[2]} if len(words) > 2 else {}
        monitor.execute("device_add", driver="usb-serial", id=words[1], chardev="ftdi-plug",
                        **{"always-plugged": True}, **serial)
    elif words[0] == "unplug":
        monitor.execute("device_del", id=words[1])
    else:
        raise RuntimeError(f"the guest asked for {line}")
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--arch", choices=sorted(ARCHES), default="amd64")
    parser.add_argument("--kernel", choices=["6.1", "6.12"], default="6.12")
    parser.add_argument("--trajet", required=True)
    parser.add_argument("--survey", required=True)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--work", required=True, help="a directory of this run's own")
    parser.add_argument("--cache", default=os.environ.get(
        "TRAJET_KERNEL_CACHE", os.path.join(os.path.expanduser("~"), ".cache", "trajet-kernels")))
    parser.add_argument("--cases", default="cases.sh")
    parser.add_argument("--timeout", type=float, default=600)
    args = parser.parse_args()
    in_ci = os.environ.get("CI") == "true"
    try:
        for tool in ["apt-get", "apt-cache", "dpkg-deb", "depmod", "cpio", "readelf"]:
            if shutil.which(tool) is None:
                raise Unavailable(f"needs {tool}")
        if shutil.which(ARCHES[args.arch]["qemu"]) is None:
            raise Unavailable(f"needs {ARCHES[args.arch]['qemu']} (apt-get install {ARCHES[args.arch]['qemu_package']})")
        os.makedirs(args.work, exist_ok=True)
        cache = PackageCache(args.cache)
        # Runs of other kernels share the cache: one at a time fills it.
        with open(os.path.join(args.cache, "lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            kernel, initrd, version = build_image(args, cache, args.work)
    except Unavailable as why:
        log(f"the real-kernel suite cannot run here: {why}")
        return 1 if in_ci else SKIP
    log(f"# booting Debian's {version} ({args.arch}) under {ARCHES[args.arch]['qemu']}")
    return 0 if boot(args, kernel, initrd, args.work) else 1


if __name__ == "__main__":
    sys.exit(main())
