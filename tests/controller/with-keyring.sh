#!/bin/sh
# Runs a test in a home of its own, on a D-Bus session bus of its own, with
# gnome-keyring as its Secret Service; the login keyring is made and unlocked
# with the password "testpassword". The desktop's own bus and keyring are never
# touched.
# With --no-keyring the bus address points at nothing and no daemon starts:
# the test then sees a desktop without any secret store.
# Usage: with-keyring.sh [--no-keyring] <test-binary> [arguments...]
set -eu

keyring=yes
if [ "${1:-}" = "--no-keyring" ]; then
    keyring=no
    shift
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/velorin-keyring-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/runtime"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
# everything the store or the test writes stays under the fresh home
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
# no prompt window may pop up, and the test is guiless anyway
unset DISPLAY WAYLAND_DISPLAY

if [ "$keyring" = no ]; then
    export VELORIN_TEST_SECRET_STORE=absent DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
    status=0
    "$@" || status=$?
    exit "$status"
fi

export VELORIN_TEST_SECRET_STORE=present
unset DBUS_SESSION_BUS_ADDRESS
# the bus ends with the test, and the daemon with the bus
dbus-run-session -- sh -c '
    echo -n testpassword | gnome-keyring-daemon --daemonize --login >/dev/null
    gnome-keyring-daemon --start --components=secrets >/dev/null
    exec "$@"' sh "$@"
