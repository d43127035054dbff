#!/usr/bin/env bash
# Fuzz the six .Call routines: N random calls of each (default 100000),
# every one in a child R process, so that a crash is caught and reported with
# the seed and the arguments of the call (see tools/fuzz.R).
# Usage: bash tools/fuzz.sh [N [SEED]]
# Environment: QELVORN_LIB  use the package already installed in this library
#                           (default: install it into a scratch library);
#              QELVORN_FUZZ_JOBS  routines fuzzed at once (default: cores, at most 4).
# Exit status 0 only when no call crashed or behaved unexpectedly.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
n=${1:-100000}
seed=${2:-$(( (RANDOM << 15 | RANDOM) % 1000000 ))}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

lib=${QELVORN_LIB:-}
if [ -z "$lib" ]; then
  tools/install-deps.sh run >/dev/null
  lib=$scratch/lib
  tools/dev-install.sh "$lib" >/dev/null
fi
export R_LIBS="$lib${R_LIBS:+:$R_LIBS}"

jobs=${QELVORN_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 1)}
[ "$jobs" -ge 1 ] || jobs=1
[ "$jobs" -le 4 ] || jobs=4
echo "fuzz.sh: $n calls per routine, seed $seed, $jobs at once"

# One fuzz.R per routine, at most $jobs at a time; each prints its own report
# and leaves its exit status in a file.
running=0
for routine in eval hess marg hess_theta block_terms third; do
  ( rc=0
    QELVORN_FUZZ_ROUTINES=$routine Rscript tools/fuzz.R "$n" "$seed" \
      >"$scratch/$routine.log" 2>&1 || rc=$?
    echo "$rc" >"$scratch/$routine.rc" ) &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
status=0
for routine in eval hess marg hess_theta block_terms third; do
  grep -v '^fuzz: [0-9]* calls of each\|^fuzz: OK$' "$scratch/$routine.log" || true
  [ "$(cat "$scratch/$routine.rc" 2>/dev/null)" = 0 ] || status=1
done
if [ "$status" -eq 0 ]; then echo "fuzz.sh: OK"; else echo "fuzz.sh: FAILED (seed $seed)"; fi
exit "$status"
