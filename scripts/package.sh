#!/usr/bin/env bash
# Builds the Debian package as players get it (a Release build that trusts no
# demo key, with Debian's hardening flags), then checks it: lintian, and the
# package unpacked with dpkg -x in a scratch root
# (tests/install/package_test.py).
# Usage: scripts/package.sh [build-dir]      (default: build-package)
# VELORIN_UPDATE_KEYS names the update service's keys that the package trusts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-package}

"$root/scripts/install-deps.sh"
# Debian's flags, all hardening on (fortified functions, stack protector,
# full RELRO with immediate binding); no debug information, as it is
# stripped from the package anyway
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g DEB_CFLAGS_MAINT_STRIP=-g
cppflags=$(dpkg-buildflags --get CPPFLAGS)
# Only what the package holds is built, and cpack installs without building
# the rest. The start script goes where Debian keeps games' programs.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELORIN_BUILD_TESTS=OFF \
  -DVELORIN_TRUST_DEMO_KEY=OFF -DVELORIN_UPDATE_KEYS="${VELORIN_UPDATE_KEYS:-}" \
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
