#!/usr/bin/env bash
# valgrind memcheck run: the test suite and a short in-process fuzz of each
# routine under `R -d valgrind`, with the package built with -g -O1 into a
# scratch library.  Every memcheck error is listed with its kind; it counts
# against the package when its stack (or the stack of the block it points
# into, or of the origin of an uninitialised value) passes through the
# package's code (qelvorn.so, a _qelvorn_ routine or one of its source
# files).  Errors elsewhere (R itself, other libraries) are reported but do
# not fail the run.  Fails on any package error, a crash of the test run or a
# misbehaving fuzz call; failing expectations are listed (see below).
# Usage: bash tools/valgrind.sh [N]   N fuzz calls per routine (default 300)
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
n=${1:-300}
seed=${QELVORN_FUZZ_SEED:-$(( (RANDOM << 15 | RANDOM) % 1000000 ))}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v valgrind >/dev/null || { echo "valgrind.sh: valgrind is not installed" >&2; exit 1; }
tools/install-deps.sh test >/dev/null || exit 1

cat >"$work/Makevars" <<'EOF'
CXXFLAGS = -g -O1 -fno-omit-frame-pointer
CXX17FLAGS = -g -O1 -fno-omit-frame-pointer
EOF
R_MAKEVARS_USER="$work/Makevars" tools/dev-install.sh "$work/lib" || exit 1
export R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}"
mkdir "$work/vg"
vg="valgrind --tool=memcheck --track-origins=yes --num-callers=40 --log-file=$work/vg/%p.log"

status=0
echo "valgrind.sh: test suite"
R -d "$vg" --vanilla --slave -f tools/run-tests.R --args tests/testthat >"$work/tests.log" 2>&1
# Failing expectations are listed but do not fail this run: valgrind computes
# x87 long double arithmetic in 64 bits, so results compared bit for bit with
# ones computed outside valgrind (worker processes, say) can differ in the
# last digits.  A test run that ends without its counts line (a crash) fails.
if grep -Eq '^[0-9]+ passed, [0-9]+ failed' "$work/tests.log"; then
  tr '\r' '\n' <"$work/tests.log" | grep -E '^(Failure|Error) \(' || true
  tail -n 1 "$work/tests.log"
else
  status=1
  tr '\r' '\n' <"$work/tests.log" | grep -Ev '^[^ ]+ +\| +[0-9 ]+\| ' | tail -n 40
fi
for routine in eval hess marg hess_theta block_terms third; do
  echo "valgrind.sh: fuzz $routine, $n calls, seed $seed"
  R -d "$vg" --vanilla --slave -f tools/fuzz.R --args --inline "$routine" "$seed" "$n" \
    >"$work/fuzz-$routine.log" 2>&1 || status=1
  tail -n 25 "$work/fuzz-$routine.log"
done

# Split each log into error records and judge each by its stacks.
Rscript --vanilla - "$work/vg" "$top/src" <<'EOF' || status=1
a <- commandArgs(trailingOnly = TRUE)
src <- basename(list.files(a[2], pattern = "[.](cpp|h)$", recursive = TRUE))
ours_re <- sprintf("qelvorn[.]so|_qelvorn_|[(](%s):[0-9]+[)]",
                   paste(gsub(".", "[.]", src, fixed = TRUE), collapse = "|"))
start_re <- paste0("^(Invalid (read|write|free)|Conditional jump|Use of uninitialised|",
                   "Syscall param|Mismatched free|Source and destination overlap|",
                   "Argument '.*' of function .* has a fishy value|.*uninitialised)")
errors <- list()
for (f in list.files(a[1], full.names = TRUE)) {
  body <- sub("^==[0-9]+== ?", "", readLines(f, warn = FALSE))
  starts <- grep(start_re, body)
  ends <- c(starts[-1] - 1, grep("^(HEAP|LEAK|ERROR) SUMMARY", body)[1] - 1)
  ends[is.na(ends)] <- length(body)
  for (i in seq_along(starts)) {
    rec <- body[starts[i]:ends[i]]
    errors[[length(errors) + 1]] <- list(kind = rec[1], ours = any(grepl(ours_re, rec)),
                                         text = rec)
  }
}
ours <- Filter(function(e) e$ours, errors)
kinds <- table(vapply(errors, function(e) sub(" of size [0-9]+| [(]s[)]", "", e$kind), ""))
cat(sprintf("valgrind.sh: %d memcheck errors in all, %d in the package's code\n",
            length(errors), length(ours)))
if (length(kinds)) print(kinds)
brief <- function(text) head(grep("[(]in /usr/lib/R/lib/libR[.]so[)]$", text, value = TRUE, invert = TRUE), 20)
for (e in head(ours, 5)) cat("----", brief(e$text), sep = "\n")
others <- Filter(function(e) !e$ours, errors)
if (length(others)) {
  cat("---- first error outside the package (not counted):\n")
  cat(brief(others[[1]]$text), sep = "\n")
}
quit(status = if (length(ours)) 1 else 0)
EOF
if [ "$status" -eq 0 ]; then echo "valgrind.sh: OK"; else echo "valgrind.sh: FAILED"; fi
exit "$status"
