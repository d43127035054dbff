#!/usr/bin/env bash
# The benchmark command: installs the package from this tree into a scratch
# library and runs bench/run.R (pass --quick for a short check that writes
# nothing).  The full run takes about 5 minutes and rewrites bench/results.md
# and bench/ns-per-obs.png.  QELVORN_BENCH_LIB names a library to install into
# instead of a scratch one.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${QELVORN_BENCH_LIB:-}" ]; then
  lib=$QELVORN_BENCH_LIB
else
  lib=$(mktemp -d)
  trap 'rm -rf "$lib"' EXIT
fi
"$top/tools/dev-install.sh" "$lib"
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript "$top/bench/run.R" "$@"
