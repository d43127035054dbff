#!/usr/bin/env bash
# The main job: installs what is missing and the package itself, then runs the
# demo.
set -eu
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
Rscript -e 'library(qelvorn); r <- .Call("_qelvorn_nhpp_eval_cpp", c(0, 0, 1), matrix(1), matrix(1), matrix(1), 3, 1, 1, TRUE, -1, PACKAGE = "qelvorn"); str(r)'
