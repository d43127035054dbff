#!/usr/bin/env bash
# The main job: installs what is missing and the package itself with its
# vignette (built by R CMD build, so that vignette("rain-analysis",
# package = "qelvorn") works afterwards; into the default library, or into
# QELVORN_LIB when set), then runs the rain demo:
# stationary and trend fits, return levels with intervals, and the
# diagnostic plots as PNG files in QELVORN_DEMO_OUTPUT (default:
# ./qelvorn-demo-output in the directory the script is started from).
set -eu
out=${QELVORN_DEMO_OUTPUT:-$PWD/qelvorn-demo-output}
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
tools/install-deps.sh run
lib=${QELVORN_LIB:-}
if [ -n "$lib" ]; then
  mkdir -p "$lib"
  export R_LIBS="$lib${R_LIBS:+:$R_LIBS}"
else
  lib=$(Rscript -e 'cat(.libPaths()[1])')
fi
# the tarball is built (the vignette knitted) and installed in a scratch
# directory, so that nothing lands in the tree
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
(cd "$build" && R CMD build --no-manual "$top" >build.log 2>&1) \
  || { cat "$build/build.log" >&2; exit 1; }
R CMD INSTALL --no-multiarch -l "$lib" "$build"/qelvorn_*.tar.gz >"$build/install.log" 2>&1 \
  || { cat "$build/install.log" >&2; exit 1; }
echo "run-demo: qelvorn and its vignette installed into $lib"
mkdir -p "$out"
QELVORN_DEMO_OUTPUT=$(cd "$out" && pwd) \
  Rscript -e 'demo("rain", package = "qelvorn", ask = FALSE, echo = FALSE)'
