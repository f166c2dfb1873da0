#!/bin/bash
# The library and the programs as packages, built as a distribution builds
# them (prefix /usr, dpkg-buildflags, stripped), once with a static and once
# with a shared library:
#   - installed elsewhere than the configured prefix and used from there by
#     the consumer in tests/consumer, in C++17, through find_package and
#     pkg-config; the version rule; only the public API exported;
#   - the Debian packages: their names and layout, lintian, install, runs,
#     man pages, pkg-config and find_package, remove and purge, all in a
#     throw-away dpkg root, so the machine's own packages are never touched;
#   - add_subdirectory of the sources; the Windows ZIP, its layout and its
#     pkg-config file.
# Programs that probe ports run in a private mount namespace with an empty
# /dev. Needs root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$(sed -n "s/^ *VERSION \([0-9.]*\)$/\1/p" "$root/CMakeLists.txt" | head -n 1)
IFS=. read -r major minor _ <<<"$version"
# What a program built against this version may run with: before 1.0 a minor
# version may change the interface, so the soname carries it (0.MINOR); from
# 1.0 on, the major version alone. The runtime package is named after the
# soname, without underscore (Debian Policy 8.1; lintian's
# package-name-doesnt-match-sonames derives the same name).
if [ "$major" = 0 ]; then interface=0.$minor; else interface=$major; fi
soname=libtrajet_discovery.so.$interface
runtime_package=libtrajet-discovery$interface
debian_version=$(sed -n '1s/^trajet (\([^)]*\)).*/\1/p' "$root/cmake/debian/changelog")
own_dpkg_status=$(md5sum < /var/lib/dpkg/status)

fail() { echo "FAIL $*"; exit 1; }
in_private_dev() {  # in_private_dev PROGRAM [ARGS...]: runs it over an empty /dev
    unshare --mount --propagation private sh -c 'mount -t tmpfs trajet-dev /dev && exec "$@"' sh "$@"
}
configure() {  # configure SOURCE BUILD [ARGS...]
    local source=$1 build=$2
    shift 2
    cmake --no-warn-unused-cli -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" >/dev/null
    cmake --build "$build" -j "$(nproc)" >/dev/null
}
# dpkg-buildflags maps the directory it runs in to "." in debugging data.
build_flag() { (cd "$root" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); }
distribution_build() {  # distribution_build BUILD [ARGS...]: as a Debian package is built
    local build=$1
    shift
    CXXFLAGS="$(build_flag CXXFLAGS) $(build_flag CPPFLAGS)" LDFLAGS="$(build_flag LDFLAGS)" \
        cmake --no-warn-unused-cli -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
        -DBUILD_TESTING=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" >/dev/null
    cmake --build "$build" -j "$(nproc)" >/dev/null
}
check_consumer() {  # check_consumer LABEL PROGRAM [ENV...]
    local output
    output=$(in_private_dev env "${@:3}" "$2")
    [ "$output" = "0 port(s) available of 0 candidate(s)" ] || fail "$1: $output"
    echo "ok $1"
}
check_standard() {  # check_standard LABEL BUILD: the consumer was compiled as C++17
    local flags
    flags=$(grep '^CXX_FLAGS' "$2/CMakeFiles/consumer.dir/flags.make")
    case $flags in
        *-std=c++17*) ;;
        *) fail "$1: the consumer is not compiled as C++17: $flags" ;;
    esac
}
elf_dynamic() {  # elf_dynamic TAG FILE: the values of one tag of the dynamic section
    readelf -dW "$2" | sed -n "s/^ *0x[0-9a-f]* ($1) .*\\[\\(.*\\)\\]$/\\1/p"
}
check_copyright() {  # check_copyright LABEL FILE: FILE, in Debian's format, says what LICENSE says
    local label=$1 file=$2 holder paragraph licence
    [ -f "$file" ] || fail "$label: no $file"
    # LICENSE is a title, "Copyright (c) YEAR HOLDER", then the licence's text.
    holder=$(sed -n 's/^Copyright (c) //p' "$root/LICENSE")
    [ -n "$holder" ] || fail "$label: LICENSE has no copyright line"
    paragraph=$(awk -v RS= '$1 == "Files:" && $2 == "*"' "$file")
    grep -qxF "Copyright: $holder" <<<"$paragraph" || fail "$label: the copyright of Files: * is not $holder: $paragraph"
    grep -qxF "License: Expat" <<<"$paragraph" || fail "$label: the licence of Files: * is not Expat: $paragraph"
    # The text follows the licence's name, each line indented by one space,
    # with " ." for an empty line.
    licence=$(echo "$paragraph" | sed -n '/^License: /,$p' | sed -n 's/^ //p' | sed 's/^\.$//')
    [ "$licence" = "$(sed '1,/^Copyright (c) /d' "$root/LICENSE" | sed '1{/^$/d}')" ] ||
        fail "$label: the licence text differs from LICENSE's: $(diff <(sed '1,/^Copyright (c) /d' "$root/LICENSE" | sed '1{/^$/d}') <(echo "$licence") || true)"
    # The tables generated from the Unicode data keep the licence of the data
    # they come from.
    local unicode_files
    unicode_files=$(awk -v RS= '/^Files:/ && /\nLicense: Unicode-DFS-2016\n/ { sub(/\n.*/, ""); print }' "$file")
    for table in console/src/unprintable_ranges.inc console/src/column_ranges.inc; do
        grep -qw -- "$table" <<<"$unicode_files" || fail "$label: $table has lost its licence"
    done
}
check_pkg_config() {  # check_pkg_config LABEL PCDIR TREE [ENV...]: flags inside TREE that build the consumer
    local label=$1 pcdir=$2 tree=$3 flags libdir word directories=""
    flags=$(PKG_CONFIG_LIBDIR=$pcdir pkg-config --cflags --libs trajet-discovery)
    for word in $flags; do
        case $word in
            -I* | -L*)
                [ -d "${word:2}" ] || fail "$label: pkg-config names ${word:2}, which does not exist: $flags"
                case $(realpath "${word:2}") in
                    "$(realpath "$tree")"/*) directories+=${word:0:2} ;;
                    *) fail "$label: pkg-config names ${word:2}, outside $tree: $flags" ;;
                esac
                ;;
        esac
    done
    # pkg-config leaves out the system's own directories, such as a wrong
    # prefix=/usr would give.
    [[ $directories == *-I* && $directories == *-L* ]] || fail "$label: pkg-config names no include and library directory in $tree: $flags"
    libdir=$(PKG_CONFIG_LIBDIR=$pcdir pkg-config --variable=libdir trajet-discovery)
    # The public header needs C++17 only, and compiles cleanly in it.
    # shellcheck disable=SC2086 # the flags are words
    g++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -o "$work/pc-consumer" "$root/tests/consumer/main.cpp" \
        $flags -Wl,-rpath,"$libdir"
    check_consumer "$label" "$work/pc-consumer" "${@:4}"
}

# The library, static and shared, installed elsewhere than its /usr.
for kind in static shared; do
    shared=$([ "$kind" = shared ] && echo ON || echo OFF)
    distribution_build "$work/build-$kind" -DBUILD_SHARED_LIBS="$shared"
    prefix=$work/prefix-$kind
    cmake --install "$work/build-$kind" --prefix "$prefix" --strip >/dev/null

    configure "$root/tests/consumer" "$work/consumer-$kind" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_CXX_STANDARD=17 -DCMAKE_CXX_EXTENSIONS=OFF -DTRAJET_WANTED_VERSION="$major.$minor"
    check_standard "find_package, $kind" "$work/consumer-$kind"
    check_consumer "find_package, $kind, C++17, installed to another prefix" "$work/consumer-$kind/consumer"

    pcdir=$(dirname "$(find "$prefix" -name trajet-discovery.pc)")
    check_pkg_config "pkg-config, $kind, C++17, installed to another prefix" "$pcdir" "$prefix"
done

# Before 1.0 a consumer asking for 0.1 takes any 0.1.x and nothing else; from
# 1.0 on, one asking for 1.1 takes any later 1.x too. The installed package is
# copied with its version file saying another version.
mkdir -p "$work/version-probe"
cat > "$work/version-probe/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(version_probe LANGUAGES CXX)
find_package(trajet $major.$minor QUIET)
message(STATUS "trajet_FOUND=\${trajet_FOUND}")
EOF
next_minor=$major.$((minor + 1)).0
next_major=$((major + 1)).$minor.0
if [ "$major" = 0 ]; then
    next_minor_found=0 rule="takes $major.$minor.x, not $next_minor or $next_major"
else
    next_minor_found=1 rule="takes $major.$minor.x and $next_minor, not $next_major"
fi
while read -r offered expected; do
    fake=$work/prefix-$offered
    cp -a "$work/prefix-static" "$fake"
    version_file=$(find "$fake" -name trajet-config-version.cmake)
    # The file names its version in several places, each as "$version".
    sed -i "s/\"${version//./\\.}\"/\"$offered\"/g" "$version_file"
    grep -q "^set(PACKAGE_VERSION \"$offered\")$" "$version_file" || fail "version: could not fake $offered"
    found=$(cmake -S "$work/version-probe" -B "$work/version-probe-$offered" -DCMAKE_PREFIX_PATH="$fake" |
        sed -n 's/^-- trajet_FOUND=//p')
    [ "$found" = "$expected" ] || fail "version: find_package(trajet $major.$minor) with $offered installed: found '$found', not '$expected'"
done <<EOF
$version 1
$major.$minor.9 1
$next_minor $next_minor_found
$next_major 0
EOF
echo "ok version: find_package(trajet $major.$minor) $rule"

library=$(find "$work/prefix-shared" -name 'libtrajet_discovery.so.*' -type f | head -n 1)
exported=$(nm -DC --defined-only "$library" | awk '$2 ~ /^[TWVDBR]$/ { $1 = ""; $2 = ""; print }')
if grep -q 'discovery::detail' <<<"$exported" || ! grep -q 'discovery::serial_ports' <<<"$exported"; then
    echo "FAIL exports: the shared library must export the public API only:"
    echo "$exported"
    exit 1
fi
outside=$(grep -v -e 'discovery::' -e 'typeinfo' -e 'vtable' -e 'std::' <<<"$exported" || true)
if [ -n "$outside" ]; then
    echo "FAIL exports: symbols outside the library's namespace:"
    echo "$outside"
    exit 1
fi
echo "ok exports: $(echo "$exported" | grep -c 'discovery::') public symbols, no detail"

configure "$root/tests/consumer" "$work/consumer-subdir" -DTRAJET_SOURCE_DIR="$root" \
    -DCMAKE_CXX_STANDARD=17 -DCMAKE_CXX_EXTENSIONS=OFF
check_standard "add_subdirectory" "$work/consumer-subdir"
check_consumer "add_subdirectory, C++17" "$work/consumer-subdir/consumer"

# The Debian packages of each build. What lintian may still say is listed,
# with its reason, in docs/packaging.md.
# shellcheck disable=SC2016 # the backquotes are the document's
explained=$(sed -n '/^## What lintian still says/,/^#/p' "$root/docs/packaging.md" | sed -n 's/^| `\([a-z0-9-]*\)`.*/\1/p' | sort -u)
[ -n "$explained" ] || fail "lintian: docs/packaging.md lists no tag"
# lintian gives initial-upload-closes-no-bugs only for a changelog of one
# entry (Lintian::Check::Debian::Changelog): the document's row for it is for
# the first version alone.
if [ "$(grep -c '^trajet (' "$root/cmake/debian/changelog")" -gt 1 ]; then
    explained=$(echo "$explained" | grep -vx initial-upload-closes-no-bugs || true)
fi
said=""
for kind in static shared; do
    build=$work/build-$kind
    (cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || fail "deb, $kind: cpack failed: $(cat "$work/cpack.log")"
    lib=usr/lib/$multiarch
    # package section file...: what each package must be and hold.
    if [ "$kind" = static ]; then
        expected_packages="libtrajet-discovery-dev trajet"
        development_library=$lib/libtrajet_discovery.a
    else
        expected_packages=$(printf '%s\n' libtrajet-discovery-dev "$runtime_package" trajet | sort | tr '\n' ' ')
        expected_packages=${expected_packages% }
        development_library=$lib/libtrajet_discovery.so
    fi
    packages=$(for deb in "$build"/*.deb; do dpkg-deb -f "$deb" Package; done | sort | tr '\n' ' ')
    [ "$packages" = "$expected_packages " ] || fail "deb, $kind: the packages are $packages, not $expected_packages"
    while read -r package section files; do
        deb=$build/${package}_${debian_version}_$(dpkg --print-architecture).deb
        [ -f "$deb" ] || continue
        [ "$(dpkg-deb -f "$deb" Section)" = "$section" ] || fail "deb, $kind: $package is not in section $section"
        contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./||')
        for file in $files copyright changelog.Debian.gz; do
            case $file in copyright | changelog.*) file=usr/share/doc/$package/$file ;; esac
            grep -qxF "$file" <<<"$contents" || fail "deb, $kind: $package lacks /$file"
        done
        outside=$(echo "$contents" | grep -v -e '/$' -e "^usr/bin/" -e "^usr/include/" -e "^$lib/" -e '^usr/share/' || true)
        [ -z "$outside" ] || fail "deb, $kind: $package installs outside /usr/bin, /usr/include, /$lib, /usr/share: $outside"
    done <<EOF
trajet utils usr/bin/trajet usr/bin/trajet-survey usr/share/man/man1/trajet.1.gz usr/share/man/man1/trajet-survey.1.gz
libtrajet-discovery-dev libdevel usr/include/discovery/discovery.hpp $development_library $lib/cmake/trajet/trajet-config.cmake $lib/pkgconfig/trajet-discovery.pc
$runtime_package libs $lib/$soname
EOF
    if [ "$kind" = shared ]; then
        for package in trajet libtrajet-discovery-dev; do
            case $(dpkg-deb -f "$build/${package}_${debian_version}_$(dpkg --print-architecture).deb" Depends) in
                *"$runtime_package (= $debian_version)"*) ;;
                *) fail "deb, shared: $package does not depend on $runtime_package (= $debian_version)" ;;
            esac
        done
        # dpkg-shlibdeps splits a soname at its last ".so." (its split_soname)
        # and gives a program that needs it the dependency of the matching
        # entry: this package, at this version or later.
        shlibs=$(dpkg-deb -I "$build/${runtime_package}_${debian_version}_$(dpkg --print-architecture).deb" shlibs)
        [ "$shlibs" = "libtrajet_discovery $interface $runtime_package (>= $version)" ] ||
            fail "deb, shared: the shlibs entry of $runtime_package is: $shlibs"
    fi

    lint=$(lintian --tag-display-limit 0 -I --fail-on error "$build"/*.deb 2>"$work/lintian.err") ||
        fail "lintian, $kind: $lint $(cat "$work/lintian.err")"
    said+=$(echo "$lint" | awk '/^[WI]: / { print $3 }')$'\n'
    unexplained=$(echo "$lint" | awk '/^[WI]: / { print $3 }' | sort -u | comm -23 - <(echo "$explained"))
    [ -z "$unexplained" ] || fail "lintian, $kind: docs/packaging.md does not explain $unexplained: $lint"
    echo "ok lintian, $kind: no error; $(echo "$lint" | grep -c '^[WI]: ' || true) warnings and notes, each in docs/packaging.md"

    # A throw-away dpkg root with an empty database: install, use, remove and
    # purge; the machine's own packages are never touched.
    fakeroot=$work/dpkg-root-$kind
    mkdir -p "$fakeroot/var/lib/dpkg/info" "$fakeroot/var/lib/dpkg/updates" "$fakeroot/var/lib/dpkg/triggers"
    : > "$fakeroot/var/lib/dpkg/status"
    files_now() { (cd "$fakeroot" && find . -path ./var/lib/dpkg -prune -o -print | sort); }
    before=$(files_now)
    dpkg --root="$fakeroot" --force-depends -i "$build"/*.deb >"$work/dpkg.log" 2>&1 ||
        fail "deb, $kind: dpkg -i failed: $(cat "$work/dpkg.log")"
    loader=(LD_LIBRARY_PATH="$fakeroot/$lib")
    output=$(printf '42\n' | in_private_dev env "${loader[@]}" "$fakeroot/usr/bin/trajet")
    expected=$(printf '[]\nPour quitter le programme appuyer sur une touche du clavier\nNum\xc3\xa9ro du trajet =  42')
    [ "$output" = "$expected" ] || fail "deb, $kind: the installed trajet printed: $output"
    case $(env "${loader[@]}" "$fakeroot/usr/bin/trajet-survey" --version) in
        "trajet-survey (trajet) $version") ;;
        *) fail "deb, $kind: no installed trajet-survey that runs" ;;
    esac
    echo "ok deb, $kind: $expected_packages install; trajet and trajet-survey run"
    if [ "$kind" = shared ]; then
        # A program built against this version loads this interface's
        # library, which no other interface version provides under that name.
        [ "$(elf_dynamic SONAME "$fakeroot/$lib/$soname")" = "$soname" ] ||
            fail "deb, shared: /$lib/$soname has the soname $(elf_dynamic SONAME "$fakeroot/$lib/$soname")"
        for program in trajet trajet-survey; do
            elf_dynamic NEEDED "$fakeroot/usr/bin/$program" | grep -qxF "$soname" ||
                fail "deb, shared: $program does not need $soname: $(elf_dynamic NEEDED "$fakeroot/usr/bin/$program")"
        done
        echo "ok deb, shared: the library's soname is $soname, in $runtime_package, and the programs need it"
    fi
    for package in $expected_packages; do
        check_copyright "deb, $kind: $package" "$fakeroot/usr/share/doc/$package/copyright"
    done
    echo "ok deb, $kind: each copyright file gives the licence of LICENSE, and the Unicode table its own"

    for page in trajet trajet-survey; do
        text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$fakeroot/usr/share/man/man1/$page.1.gz" 2>"$work/man.err")
        [ ! -s "$work/man.err" ] || fail "man, $kind: $page(1) renders with warnings: $(cat "$work/man.err")"
        for section in NAME SYNOPSIS "EXIT STATUS" EXAMPLES; do
            grep -qx "$section" <<<"$text" || fail "man, $kind: $page(1) renders without $section: $text"
        done
    done
    echo "ok man, $kind: man -l renders trajet(1) and trajet-survey(1) without warnings"

    check_pkg_config "pkg-config, $kind, from the package" "$fakeroot/$lib/pkgconfig" "$fakeroot" "${loader[@]}"
    configure "$root/tests/consumer" "$work/consumer-deb-$kind" -DCMAKE_PREFIX_PATH="$fakeroot/usr" \
        -DCMAKE_CXX_STANDARD=17 -DCMAKE_CXX_EXTENSIONS=OFF -DTRAJET_WANTED_VERSION="$major.$minor"
    check_consumer "find_package, $kind, from the package" "$work/consumer-deb-$kind/consumer" "${loader[@]}"

    # shellcheck disable=SC2086 # the names are words
    dpkg --root="$fakeroot" -r $expected_packages >"$work/dpkg.log" 2>&1 ||
        fail "deb, $kind: dpkg -r failed: $(cat "$work/dpkg.log")"
    [ "$(files_now)" = "$before" ] || fail "deb, $kind: dpkg -r leaves: $(diff <(echo "$before") <(files_now) || true)"
    # shellcheck disable=SC2086
    dpkg --root="$fakeroot" -P $expected_packages >"$work/dpkg.log" 2>&1 ||
        fail "deb, $kind: dpkg -P failed: $(cat "$work/dpkg.log")"
    [ "$(files_now)" = "$before" ] || fail "deb, $kind: dpkg -P leaves: $(diff <(echo "$before") <(files_now) || true)"
    left=$(dpkg-query --root="$fakeroot" -W -f '${Package} ${db:Status-Abbrev}\n' 2>/dev/null || true)
    [ -z "$left" ] || fail "deb, $kind: the database still knows: $left"
    echo "ok deb, $kind: remove and purge leave the file list as it was"
done
stale=$(echo "$explained" | comm -23 - <(echo "$said" | sort -u))
[ -z "$stale" ] || fail "lintian: docs/packaging.md explains $stale, which lintian no longer says"
[ "$(md5sum < /var/lib/dpkg/status)" = "$own_dpkg_status" ] || fail "deb: the machine's own dpkg database changed"

command -v x86_64-w64-mingw32-g++-posix >/dev/null || fail "zip: mingw-w64 is not installed"
# The release build of trajet is fully static: safe only while nothing in it
# calls the C library's name services, which a static glibc cannot load
# (getgroups is a system call, not one of them).
configure "$root" "$work/build-static" -DTRAJET_FULLY_STATIC=ON
static_trajet=$work/build-static/app/trajet
file -b "$static_trajet" | grep -q 'statically linked' || fail "static: $(file -b "$static_trajet")"
if nss=$(nm "$static_trajet" | grep -E ' [TtWw] (getgr(gid|nam|ent)|getpw|getaddrinfo|gethostby|getserv|initgroups|getgrouplist)'); then
    echo "FAIL static: trajet calls the name services:"
    echo "$nss"
    exit 1
fi
echo "ok static: the release trajet is statically linked and calls no name service"

configure "$root" "$work/build-windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
(cd "$work/build-windows" && cpack -G ZIP >"$work/cpack.log" 2>&1) || fail "zip: cpack failed: $(cat "$work/cpack.log")"
top=trajet-$version-windows-x86_64
zip=$work/build-windows/$top.zip
[ -f "$zip" ] || fail "zip: no $top.zip"
layout=$(cmake -E tar tf "$zip" | grep -v '/$' | sort)
expected=$(sort <<EOF
$top/LICENSE
$top/bin/trajet.exe
$top/bin/trajet-survey.exe
$top/include/discovery/discovery.hpp
$top/include/discovery/export.hpp
$top/include/discovery/failures.hpp
$top/include/discovery/match.hpp
$top/include/discovery/ports.hpp
$top/include/discovery/survey.hpp
$top/include/discovery/watch.hpp
$top/lib/cmake/trajet/trajet-config-version.cmake
$top/lib/cmake/trajet/trajet-config.cmake
$top/lib/cmake/trajet/trajet-targets-release.cmake
$top/lib/cmake/trajet/trajet-targets.cmake
$top/lib/libtrajet_discovery.a
$top/lib/pkgconfig/trajet-discovery.pc
EOF
)
[ "$layout" = "$expected" ] || fail "zip: the layout is not docs/packaging.md's: $(diff <(echo "$expected") <(echo "$layout") || true)"
mkdir "$work/unzipped"
(cd "$work/unzipped" && cmake -E tar xf "$zip")
cmp -s "$root/LICENSE" "$work/unzipped/$top/LICENSE" || fail "zip: its LICENSE is not the sources' LICENSE"
# Wherever the ZIP is unpacked, its pkg-config file names its own directories
# and the Windows libraries that the static library needs.
pcdir=$work/unzipped/$top/lib/pkgconfig
flags=$(PKG_CONFIG_LIBDIR=$pcdir pkg-config --cflags --libs --static trajet-discovery)
for word in $flags; do
    case $word in -I* | -L*) [ -d "${word:2}" ] || fail "zip: pkg-config names ${word:2}, which does not exist" ;; esac
done
# shellcheck disable=SC2086
x86_64-w64-mingw32-g++-posix -std=c++17 -Wall -Wextra -Wpedantic -Werror -static -o "$work/consumer.exe" \
    "$root/tests/consumer/main.cpp" $flags || fail "zip: the consumer does not link with: $flags"
echo "ok zip: $top.zip holds docs/packaging.md's layout and LICENSE, and its pkg-config file links a consumer where it is unpacked"
