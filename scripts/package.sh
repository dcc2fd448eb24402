#!/usr/bin/env bash
# Builds the app's Debian package from this checkout and prints its path.
#   scripts/package.sh [--version VERSION] [--out DIR]
#   scripts/package.sh --help      this text
# A production build (empty root, no tests) in build-pkg/, installed into a
# staging tree with the control files, service unit and web server part of
# deb/.  The package lands in DIR (default build-pkg/) as
# kelvara_<version>_<arch>.deb; the version defaults to the project's.
# What the build needs is installed first (scripts/install-deps.sh --build).
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;; esac

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KELVARA_PKG_BUILD:-$SRC/build-pkg}
VERSION=""
OUT=""
while [ $# -gt 0 ]; do
  case "$1" in
    --version) VERSION=$2; shift 2 ;;
    --out) OUT=$2; shift 2 ;;
    *) echo "package.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$VERSION" ] || VERSION=$(sed -n 's/^project(kelvara VERSION \([0-9.]*\).*/\1/p' "$SRC/CMakeLists.txt")
[ -n "$OUT" ] || OUT=$BUILD
ARCH=$(dpkg --print-architecture)
APP=usr/local/Tarnhold/kelvara

"$SRC/scripts/install-deps.sh" --build >&2
cmake -S "$SRC" -B "$BUILD" -DKELVARA_SYSROOT= -DKELVARA_BUILD_TESTS=OFF -DKELVARA_WERROR=ON \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$(nproc)" >/dev/null

STAGE=$BUILD/stage
rm -rf "$STAGE"
DESTDIR=$STAGE cmake --install "$BUILD" --strip >/dev/null
# the settings are made by the maintainer script, so that no upgrade
# replaces them and a purge takes them along
rm -f "$STAGE/$APP/etc/kelvara.conf"
install -D -m 644 "$SRC/deb/kelvara.service" "$STAGE/lib/systemd/system/kelvara.service"
install -D -m 644 "$SRC/deb/lighttpd-50-kelvara.conf" "$STAGE/etc/lighttpd/conf-available/50-kelvara.conf"
install -D -m 644 "$SRC/deb/copyright" "$STAGE/usr/share/doc/kelvara/copyright"
install -D -m 644 "$SRC/deb/lintian-overrides" "$STAGE/usr/share/lintian/overrides/kelvara"
gzip -9n < "$SRC/deb/changelog" > "$STAGE/usr/share/doc/kelvara/changelog.gz"
chmod 644 "$STAGE/usr/share/doc/kelvara/changelog.gz"

mkdir -p "$STAGE/DEBIAN"
for script in preinst postinst prerm postrm; do
  install -m 755 "$SRC/deb/$script" "$STAGE/DEBIAN/$script"
done
echo /etc/lighttpd/conf-available/50-kelvara.conf > "$STAGE/DEBIAN/conffiles"

# the libraries the programs load, as package dependencies
shlibs_dir=$(mktemp -d)
trap 'rm -rf "$shlibs_dir"' EXIT
mkdir -p "$shlibs_dir/debian"
printf 'Source: kelvara\n\nPackage: kelvara\nArchitecture: any\n' > "$shlibs_dir/debian/control"
mapfile -t elves < <(find "$STAGE" -type f \( -perm -u+x -o -name '*.so*' \) -exec sh -c \
                     'head -c 4 "$1" | grep -q ELF' _ {} \; -print)
SHLIBS=$(cd "$shlibs_dir" && dpkg-shlibdeps -O -l"$STAGE/$APP/lib" --ignore-missing-info "${elves[@]}" 2>/dev/null |
         sed -n 's/^shlibs:Depends=//p')
[ -n "$SHLIBS" ] || { echo "package.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
SIZE=$(du -sk --exclude=DEBIAN "$STAGE" | cut -f1)
sed -e "s/@VERSION@/$VERSION/" -e "s/@ARCH@/$ARCH/" -e "s/@SIZE@/$SIZE/" -e "s/@SHLIBS@/$SHLIBS/" \
    "$SRC/deb/control.in" > "$STAGE/DEBIAN/control"

mkdir -p "$OUT"
DEB=$OUT/kelvara_${VERSION}_$ARCH.deb
# owned by root; the CGI programs run set-user-ID root and only the web
# server's group may run them (www-data has the same id on every Debian)
fakeroot sh -c '
  chown -R root:root "$1"
  for prog in "$1/'"$APP"'/bin/kelvara-cgi" "$1/usr/local/sbin/nas-login"; do
    chgrp www-data "$prog" && chmod 4750 "$prog"
  done
  dpkg-deb -Zxz --build "$1" "$2" >/dev/null' _ "$STAGE" "$DEB"
echo "$DEB"
