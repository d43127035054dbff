#!/usr/bin/env bash
# Install the package from this work tree into the library LIB (created if
# needed), building from a scratch copy so that no object files land in the
# tree and several installs can run side by side.
# Usage: tools/dev-install.sh LIB [extra R CMD INSTALL flags]
set -eu
[ $# -ge 1 ] || { echo "usage: $0 LIB [flags]" >&2; exit 2; }
lib=$1; shift
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$lib"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/qelvorn"
(cd "$top" && tar --exclude=.git --exclude='*.o' --exclude='*.so' --exclude='*.Rcheck' \
   --exclude='bench' -cf - .) | (cd "$scratch/qelvorn" && tar -xf -)
R CMD INSTALL --no-multiarch -l "$lib" "$@" "$scratch/qelvorn" >"$scratch/install.log" 2>&1 \
  || { cat "$scratch/install.log" >&2; exit 1; }
echo "dev-install: qelvorn installed into $lib"
