#!/usr/bin/env bash
# The Debian package as users meet it: builds it from a configured and built tree, installs it, creates
# two unprivileged users, lets them run the station (installed_package.py), then purges the package and
# checks that nothing is left of it, and removes the users.
# Usage: installed_package.sh BUILD_DIR. Needs root (it installs a package and creates users); without
# root, or on a system without dpkg, it says so and does nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: installed_package.sh BUILD_DIR}" && pwd)

skip() {
    echo "installed package test SKIPPED: $*"
    exit 0
}
[ "$(id -u)" = 0 ] || skip "it installs a package and creates users, which needs root"
for tool in dpkg apt-get useradd userdel runuser cpack Xvfb xdotool; do
    command -v "$tool" >/dev/null || skip "$tool is not available"
done
if dpkg-query -W -f '${Status}' groundstation 2>/dev/null | grep -q 'ok installed'; then
    skip "a groundstation package is installed on this machine already; it is not replaced"
fi

scratch=$(mktemp -d /tmp/gs-installed-XXXXXX)
chmod 755 "$scratch"
users=(gs-user-a-$$ gs-user-b-$$)
failed=0

cleanup() {
    set +e
    if dpkg-query -W groundstation >/dev/null 2>&1; then
        dpkg --purge groundstation >"$scratch/purge.log" 2>&1 || { cat "$scratch/purge.log"; failed=1; }
    fi
    for user in "${users[@]}"; do
        id "$user" >/dev/null 2>&1 && userdel -r "$user" 2>/dev/null
    done
    if [ "$failed" = 0 ]; then
        rm -rf "$scratch"
    else
        echo "scratch folder kept: $scratch"
    fi
}
trap cleanup EXIT

echo "building the package"
(cd "$build" && cpack -G DEB -B "$scratch/package" >"$scratch/cpack.log" 2>&1) || {
    cat "$scratch/cpack.log"
    failed=1
    exit 1
}
deb=$(ls "$scratch"/package/groundstation_*.deb)
echo "installing $(basename "$deb")"
apt-get install -y --no-install-recommends "$deb" >"$scratch/install.log" 2>&1 || {
    cat "$scratch/install.log"
    failed=1
    exit 1
}
# The English interface texts beside the executable, where the installed station looks first (a build's own
# folder is only the fallback of tests, and exists on this machine).
if [ -f /opt/groundstation/translations/groundstation_en.qm ]; then
    echo "ok: the English translation is installed"
else
    echo "FAILED: no /opt/groundstation/translations/groundstation_en.qm"
    failed=1
fi
for user in "${users[@]}"; do
    useradd --create-home --shell /bin/sh "$user"
done

/usr/bin/python3 "$here/installed_package.py" --user "${users[0]}" --second-user "${users[1]}" \
    --scratch "$scratch" || failed=1

dpkg --purge groundstation >"$scratch/purge.log" 2>&1 || { cat "$scratch/purge.log"; failed=1; }
if [ -e /opt/groundstation ] || [ -e /usr/bin/groundstation ]; then
    echo "FAILED: after the purge, left behind:"
    find /opt/groundstation /usr/bin/groundstation 2>/dev/null
    failed=1
else
    echo "ok: the purge left nothing in /opt/groundstation and no /usr/bin/groundstation"
fi
[ "$failed" = 0 ] && echo "installed package test passed"
exit "$failed"
