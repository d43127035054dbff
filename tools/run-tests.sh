#!/usr/bin/env bash
# The test command: installs what the tests need, installs the package into a
# scratch library and runs the test suite.  The last line reads
# "N passed, N failed, N skipped"; the exit status is non-zero on any failure.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
tools/install-deps.sh test
lib=${QELVORN_TEST_LIB:-$(mktemp -d)}
tools/dev-install.sh "$lib"
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript tools/run-tests.R tests/testthat
