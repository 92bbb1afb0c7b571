#!/bin/bash
# Installs every Debian 12 package that Tarnwick needs to build, run and test.
# As root it installs what is missing; as anyone else it prints the command to run.
# With everything in place it only checks and returns.
set -euo pipefail

packages=(
    # build
    cmake g++ make pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libssl-dev zlib1g-dev qtkeychain-qt6-dev libicu-dev
    # libssh2: Debian 13's source package, fetched by the build (third_party/libssh2) with apt-get
    # source, unpacked with Debian's patches by dpkg-source, checked against Debian's signed
    # index with the archive keyring (which must hold the trixie keys, see below); ours go on with patch
    dpkg-dev patch debian-archive-keyring
    # run: Qt's platform plugins, the form's font (Noto Sans), the keyring that keeps saved
    # logins and its session bus
    qt6-qpa-plugins fonts-noto-core gnome-keyring libsecret-1-0 dbus dbus-x11
    # test: the throwaway sshd, its user and its PAM sign-in, archives on the server, the
    # misbehaving SSH/SFTP server (tests/support/hostileserver.py), the SFTP parser's fuzzer
    # (clang with libFuzzer and the sanitizers)
    openssh-server openssh-client libnss-wrapper libpam-wrapper openssl libsecret-tools
    zip unzip ca-certificates python3-asyncssh clang libclang-rt-14-dev
    # test and benchmark: the window on Qt's xcb platform, on a virtual X server (Xvfb), driven
    # through the X server's XTEST extension (xdotool); Qt's xcb plugin and the X libraries it
    # loads come with qt6-qpa-plugins
    xvfb xdotool
    # benchmark: the folder comparison's peer figure (rsync's dry run over ssh)
    rsync
)

installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
    if ! grep -q "^${package} ii" <<<"$installed"; then
        missing+=("$package")
    fi
done

# Debian 12's archive keyring holds trixie's keys from 2023.3+deb12u2 on; an older one is upgraded.
keyring=$(dpkg-query -W -f='${Version}' debian-archive-keyring 2>/dev/null || true)
if [ -n "$keyring" ] && dpkg --compare-versions "$keyring" lt 2023.3+deb12u2; then
    missing+=(debian-archive-keyring)
fi

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them with:" >&2
    echo "sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive

# Packages such as openssh-server and dbus start their services on installation; in a container
# without an init system that can fail the installation, and the tests start their own anyway.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    trap 'rm -f "$policy"' EXIT
fi

apt-get update
apt-get install -y --no-install-recommends -o Dpkg::Options::=--force-confold "${missing[@]}"
