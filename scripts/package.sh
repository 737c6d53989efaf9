#!/usr/bin/env bash
# Builds the Debian package as players get it (a Release build that trusts no
# demo key, with Debian's hardening flags), then checks it: lintian, and the
# package unpacked with dpkg -x in a scratch root
# (tests/install/package_test.py).
# Usage: scripts/package.sh [--without-update-keys] [build-dir]
#        (default build-dir: build-package)
# VELORIN_UPDATE_KEYS names the update service's keys that the package
# trusts. Without keys it refuses, unless --without-update-keys (or
# VELORIN_PACKAGE_WITHOUT_UPDATE_KEYS=1) asks for a package that trusts no
# key: such a package reads update answers as they come and installs
# unsigned updates, with nothing but TLS between its players and whoever
# answers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  sed -n '6,13p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
without_keys=${VELORIN_PACKAGE_WITHOUT_UPDATE_KEYS:-0}
build=
for arg in "$@"; do
  case $arg in
  --without-update-keys) without_keys=1 ;;
  -h | --help) usage ;;
  -*) echo "package.sh: unknown option $arg" >&2; usage ;;
  *) [[ -z $build ]] || usage; build=$arg ;;
  esac
done
build=${build:-$root/build-package}

keys=${VELORIN_UPDATE_KEYS:-}
keyless_banner() {
  cat >&2 <<'BANNER'
################################################################################
#  THIS PACKAGE TRUSTS NO UPDATE KEY: it was asked for without update keys.   #
#  It trusts whatever TLS trusts: it reads update answers as they come and     #
#  installs unsigned updates. Never hand it to players. A release is made      #
#  with VELORIN_UPDATE_KEYS set to the update service's public keys.           #
################################################################################
BANNER
}
if [[ -z ${keys//[$' \t\r\n,;']/} ]]; then
  if [[ $without_keys != 1 ]]; then
    cat >&2 <<'REFUSAL'
package.sh: VELORIN_UPDATE_KEYS is not set: the package would trust no update
key and install unsigned updates. Set VELORIN_UPDATE_KEYS to the update
service's public keys (base64, comma-separated; tools/signing/velorin-sign key
KEY.pem prints one), or ask for a package without keys with
--without-update-keys (or VELORIN_PACKAGE_WITHOUT_UPDATE_KEYS=1).
REFUSAL
    exit 2
  fi
  keyless_banner
  trap keyless_banner EXIT # again at the end, below the build's output
fi

"$root/scripts/install-deps.sh"
# Debian's flags, all hardening on (fortified functions, stack protector,
# full RELRO with immediate binding); no debug information, as it is
# stripped from the package anyway
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g DEB_CFLAGS_MAINT_STRIP=-g
cppflags=$(dpkg-buildflags --get CPPFLAGS)
# Only what the package holds is built, and cpack installs without building
# the rest. The start script goes where Debian keeps games' programs.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELORIN_BUILD_TESTS=OFF \
  -DVELORIN_TRUST_DEMO_KEY=OFF -DVELORIN_UPDATE_KEYS="$keys" \
  -DCMAKE_INSTALL_BINDIR=games -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" --target VelorinLauncher VelorinLauncherWindow velorin-elevated-install manual -j"$(nproc)"
rm -f "$build"/velorin-launcher_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/velorin-launcher_*.deb)
echo "package: $deb"
python3 "$root/tests/install/package_test.py" --deb "$deb"
