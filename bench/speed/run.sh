#!/usr/bin/env bash
# The benchmark command: installs the package from this tree into a scratch
# library and runs bench/speed/run.R (pass --quick for a short check that
# writes nothing).  The full run takes about 8 minutes on an idle machine and
# rewrites bench/speed/kernels-results.md and bench/speed/ns-per-obs.png.
# QELVORN_BENCH_LIB names a library to install into instead of a scratch one.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
if [ -n "${QELVORN_BENCH_LIB:-}" ]; then
  lib=$QELVORN_BENCH_LIB
else
  lib=$(mktemp -d)
  trap 'rm -rf "$lib"' EXIT
fi
"$top/tools/dev-install.sh" "$lib"
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript "$top/bench/speed/run.R" "$@"
