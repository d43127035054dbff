#!/usr/bin/env bash
# Install the R packages qelvorn needs, only those that are missing.
# Usage: tools/install-deps.sh [run|test|bench]   (default: run)
#   run   - Rcpp (to build and load the package), generics (tidy, glance,
#           augment), future, future.apply and progressr (fits by site in the
#           demo), knitr and markdown (the vignette the demo builds and installs)
#   test  - run + testthat, numDeriv, rmarkdown (the vignette in R CMD
#           check), ggplot2, quantreg, terra, ncdf4 and future.batchtools
#   bench - test + bench
# As root with apt, a missing package comes from Debian (r-cran-<name in lower
# case>) when Debian has it.  Whatever is still missing comes from the
# repository R is configured with (getOption("repos")); only when none is set,
# or it is "@CRAN@", does R pick one (chooseCRANmirror(graphics = FALSE,
# ind = 1)).  This script names no repository itself.
set -eu
what=${1:-run}
pkgs="Rcpp generics future future.apply progressr knitr markdown"
test_pkgs="testthat numDeriv withr mgcv rmarkdown ggplot2 quantreg terra ncdf4 future.batchtools"
case "$what" in
  run)   ;;
  test)  pkgs="$pkgs $test_pkgs" ;;
  bench) pkgs="$pkgs $test_pkgs bench" ;;
  *) echo "usage: $0 [run|test|bench]" >&2; exit 2 ;;
esac

# The packages of the list "$@" that R cannot load, in one R process.
missing_of() {
  Rscript -e 'p <- commandArgs(TRUE)
    ok <- vapply(p, function(x) suppressWarnings(requireNamespace(x, quietly = TRUE)), NA)
    cat(p[!ok])' "$@" 2>/dev/null
}

missing=$(missing_of $pkgs)
[ -z "$missing" ] && { echo "install-deps: all present ($pkgs)"; exit 0; }
echo "install-deps: missing: $missing"

if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null 2>&1 || true
  debs=""
  for p in $missing; do
    deb=r-cran-$(echo "$p" | tr '[:upper:]' '[:lower:]')
    # Only the names Debian has: one unknown name would make apt install none.
    candidate=$(apt-cache policy "$deb" 2>/dev/null | awk '/Candidate:/ { print $2 }')
    if [ -n "$candidate" ] && [ "$candidate" != "(none)" ]; then debs="$debs $deb"; fi
  done
  if [ -n "$debs" ]; then
    echo "install-deps: from apt:$debs"
    apt-get install -y -qq --no-install-recommends $debs >/dev/null 2>&1 \
      || echo "install-deps: apt could not install all of:$debs"
  fi
  missing=$(missing_of $missing)
fi

if [ -n "$missing" ]; then
  echo "install-deps: from R's configured repository: $missing"
  list=$(echo $missing | sed "s/ /', '/g")
  Rscript -e "
    repos <- getOption('repos')
    if (!length(repos) || all(!nzchar(repos)) || '@CRAN@' %in% repos) {
      chooseCRANmirror(graphics = FALSE, ind = 1)
      repos <- getOption('repos')
    }
    cat('install-deps: repositories:', paste(names(repos), repos, sep = ' = ', collapse = ', '), '\n')
    install.packages(c('$list'), repos = repos, Ncpus = 2)"
  still=$(missing_of $missing)
  [ -z "$still" ] || { echo "install-deps: could not install: $still" >&2; exit 1; }
fi
echo "install-deps: done"
