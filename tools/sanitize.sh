#!/usr/bin/env bash
# Memory and undefined-behaviour check: builds qelvorn with AddressSanitizer
# and UndefinedBehaviorSanitizer (gcc, -fno-sanitize-recover, so the first
# fault stops the process) into a scratch library, then runs the test suite
# and the fuzzer against that build with the sanitizer runtime preloaded into
# R.  R itself leaks by design, so leak detection is off.  Every report is
# written to a file; the run fails when there is any report, any failing test
# or any fuzz call that crashed or misbehaved.
# Usage: bash tools/sanitize.sh [N]   N fuzz calls per routine (default 5000)
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
n=${1:-5000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

asan=$(gcc -print-file-name=libasan.so)
ubsan=$(gcc -print-file-name=libubsan.so)
if [ ! -e "$asan" ] || [ ! -e "$ubsan" ]; then
  echo "sanitize.sh: gcc's libasan/libubsan not found (Debian: libasan8, libubsan1)" >&2
  exit 1
fi

tools/install-deps.sh test >/dev/null || exit 1

flags="-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all"
cat >"$work/Makevars" <<EOF
CXXFLAGS = $flags
CXX17FLAGS = $flags
LDFLAGS = -fsanitize=address,undefined
EOF
echo "sanitize.sh: building with $flags"
# The test load after installing would run without the preloaded runtime.
R_MAKEVARS_USER="$work/Makevars" tools/dev-install.sh "$work/lib" --no-test-load || exit 1
so="$work/lib/qelvorn/libs/qelvorn.so"
if ! nm -D "$so" | grep -q '__asan_report' || ! nm -D "$so" | grep -q '__ubsan_handle'; then
  echo "sanitize.sh: $so is not instrumented" >&2
  exit 1
fi

reports="$work/reports"
mkdir "$reports"
export LD_PRELOAD="$asan"
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
export R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}"

status=0
echo "sanitize.sh: test suite"
Rscript tools/run-tests.R tests/testthat >"$work/tests.log" 2>&1 || status=1
tail -n 1 "$work/tests.log"
[ "$status" -eq 0 ] || { echo "sanitize.sh: the test suite failed under the sanitizers (reports below):"
  tr '\r' '\n' <"$work/tests.log" | grep -Ev '^[^ ]+ +\| +[0-9 ]+\| ' | tail -n 40; }

echo "sanitize.sh: fuzz, $n calls per routine"
QELVORN_LIB="$work/lib" bash tools/fuzz.sh "$n" || status=1

echo "sanitize.sh: gctorture"
Rscript tools/gctorture.R >"$work/gctorture.log" 2>&1 || { status=1; tail -n 30 "$work/gctorture.log"; }
tail -n 1 "$work/gctorture.log"

# A report is the package's when a frame of its stack is in the package's
# code (symbolised as model/... or entry/..., or unsymbolised in qelvorn.so).
count=0
ours=0
for f in "$reports"/*; do
  [ -e "$f" ] || continue
  count=$((count + 1))
  if grep -Eq '^ *#[0-9]+ .*(qelvorn\.so|_qelvorn_| (model|entry)/)' "$f"; then
    ours=$((ours + 1)); where="in the package's code"
  else
    where="outside the package's code"
  fi
  if [ "$count" -le 5 ]; then
    echo "---- sanitizer report $(basename "$f") ($where):"
    grep -v '^ *#[0-9]* .*libR\.so' "$f" | awk '{ print } /^SUMMARY/ { exit }' | head -n 40
  fi
done
echo "sanitize.sh: $count sanitizer reports, $ours of them in the package's code"
[ "$count" -eq 0 ] || status=1
if [ "$status" -eq 0 ]; then echo "sanitize.sh: OK"; else echo "sanitize.sh: FAILED"; fi
exit "$status"
