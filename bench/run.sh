#!/usr/bin/env bash
# The benchmark command: installs the package from this tree into a scratch
# library and runs bench/run.R (pass --quick for a short check that writes
# nothing).  The full run takes about 10 minutes and rewrites
# bench/results.md and bench/ns-per-obs.png.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
lib=${QELVORN_BENCH_LIB:-$(mktemp -d)}
"$top/tools/dev-install.sh" "$lib"
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript "$top/bench/run.R" "$@"
