#!/usr/bin/env bash
# Fetches Debian 13's libssh2 source package, one pinned version, and unpacks it with Debian's
# patches applied:
#
#   fetch-debian-source.sh DEST VERSION ORIG_SHA256
#
# apt-get runs on a private configuration under DEST/apt (a deb-src entry for trixie and its
# lists and cache there; the system's sources and lists are never read or changed), so it checks
# the signed Release files with Debian's archive keyring and every downloaded file against the
# signed index. The .orig tarball is then checked against ORIG_SHA256, our own pin, before
# dpkg-source unpacks it into DEST/libssh2-<upstream version>. Works as root and as any user.
# Exits non-zero with a message on stderr when anything is missing or does not match.
set -euo pipefail

if [ $# -ne 3 ]; then
    echo "usage: $0 DEST VERSION ORIG_SHA256" >&2
    exit 2
fi
dest=$1
version=$2
orig_sha256=$3
package=libssh2
upstream=${version%-*}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

fail() {
    echo "libssh2 source: $*" >&2
    exit 1
}

script=third_party/libssh2/$(basename "$0")
offline_hint="Offline, or with a source of your own: unpack it with Debian's patches applied (this
script on a machine that reaches deb.debian.org: $script FOLDER VERSION ORIG_SHA256, or
\`apt-get source $package=VERSION\` on Debian 13) and configure with
-DTARNWICK_LIBSSH2_SOURCE_DIR=FOLDER/download/$package-$upstream (or the folder apt-get made)."

for tool in apt-get apt-cache dpkg-source sha256sum; do
    command -v "$tool" >/dev/null || fail "'$tool' is missing (Debian's apt and dpkg-dev provide it; scripts/install-deps.sh installs them)"
done
[ -r "$keyring" ] || fail "$keyring is missing: install debian-archive-keyring"

mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
apt_dir=$dest/apt
download=$dest/download
rm -rf "$download" "$dest/fetched"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$download"

# The pinned version may sit in the point release (trixie, trixie-updates) or in the security
# archive, whichever carries it now.
cat >"$apt_dir/sources.list.d/trixie-src.sources" <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: trixie trixie-updates
Components: main
Signed-By: $keyring

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: trixie-security
Components: main
Signed-By: $keyring
EOF

apt_options=(
    -o Dir::Etc::sourcelist=/dev/null
    -o Dir::Etc::sourceparts="$apt_dir/sources.list.d"
    -o Dir::State::Lists="$apt_dir/lists"
    -o Dir::Cache="$apt_dir/cache"
)
# As root, apt downloads as its unprivileged user _apt, which must be able to write there.
if [ "$(id -u)" -eq 0 ] && getent passwd _apt >/dev/null; then
    chown _apt "$download"
fi

log=$dest/apt.log
if ! apt-get "${apt_options[@]}" update >"$log" 2>&1 || grep -q '^E:' "$log"; then
    cat "$log" >&2
    fail "apt-get update of Debian's trixie source index failed (see above). It needs the network
to deb.debian.org and the trixie keys in $keyring (a current debian-archive-keyring:
apt-get install debian-archive-keyring).
$offline_hint"
fi

cd "$download"
if ! apt-get "${apt_options[@]}" source --download-only "$package=$version" >>"$log" 2>&1; then
    available=$(apt-cache "${apt_options[@]}" showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | sort -u | xargs)
    tail -n 5 "$log" >&2
    fail "Debian's index has no $package $version (it has: ${available:-nothing}).
Debian has replaced the pinned revision: set TARNWICK_LIBSSH2_DEBIAN_VERSION in
third_party/libssh2/CMakeLists.txt to the new one (TARNWICK_LIBSSH2_ORIG_SHA256 stays while the
upstream version is $upstream) and check that Tarnwick's patches still apply. A build tree that
fetched the pinned version before keeps using it.
$offline_hint"
fi

orig=${package}_${upstream}.orig.tar.gz
[ -f "$orig" ] || fail "apt-get source brought no $orig"
actual=$(sha256sum "$orig" | cut -d' ' -f1)
if [ "$actual" != "$orig_sha256" ]; then
    rm -f "$orig"
    fail "$orig has SHA-256 $actual, not the pinned $orig_sha256"
fi

# apt checked the .dsc and every file against the signed index already, as `apt-get source`
# does before it runs dpkg-source with the same option.
dpkg-source --no-check -x "${package}_${version#*:}.dsc" "$download/$package-$upstream" >>"$log" 2>&1 \
    || { cat "$log" >&2; fail "dpkg-source could not unpack $package $version"; }
echo "$version $orig_sha256" >"$dest/fetched"
echo "$download/$package-$upstream"
