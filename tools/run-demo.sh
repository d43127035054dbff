#!/usr/bin/env bash
# The main job: installs what is missing and the package itself (into the
# default library, or into QELVORN_LIB when set), then runs the rain demo:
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
  tools/dev-install.sh "$lib"
  export R_LIBS="$lib${R_LIBS:+:$R_LIBS}"
else
  tools/dev-install.sh "$(Rscript -e 'cat(.libPaths()[1])')"
fi
mkdir -p "$out"
QELVORN_DEMO_OUTPUT=$(cd "$out" && pwd) \
  Rscript -e 'demo("rain", package = "qelvorn", ask = FALSE, echo = FALSE)'
