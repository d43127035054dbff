#!/usr/bin/env bash
# Install the R packages qelvorn needs, only those that are missing.
# Usage: tools/install-deps.sh [run|test|bench]   (default: run)
#   run   - Rcpp (to build and load the package), future, future.apply and
#           progressr (fits by site in the demo)
#   test  - run + numDeriv, and knitr and markdown to build the vignette in
#           R CMD check (testthat comes with the machine, installed if missing)
#   bench - test + bench
# Debian's r-cran-* packages are used when apt is available; CRAN otherwise.
set -eu
what=${1:-run}
pkgs="Rcpp future future.apply progressr"
case "$what" in
  run)   ;;
  test)  pkgs="$pkgs testthat numDeriv knitr markdown terra ncdf4 future.batchtools" ;;
  bench) pkgs="$pkgs testthat numDeriv knitr markdown terra ncdf4 future.batchtools bench" ;;
  *) echo "usage: $0 [run|test|bench]" >&2; exit 2 ;;
esac

missing=""
for p in $pkgs; do
  if ! Rscript -e "quit(status = !requireNamespace('$p', quietly = TRUE))" >/dev/null 2>&1; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && { echo "install-deps: all present ($pkgs)"; exit 0; }
echo "install-deps: missing:$missing"

if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  debs=""
  for p in $missing; do debs="$debs r-cran-$(echo "$p" | tr '[:upper:]' '[:lower:]')"; done
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null 2>&1 || true
  apt-get install -y -qq --no-install-recommends $debs >/dev/null 2>&1 || echo "install-deps: apt could not install all of:$debs"
fi

still=""
for p in $missing; do
  if ! Rscript -e "quit(status = !requireNamespace('$p', quietly = TRUE))" >/dev/null 2>&1; then
    still="$still $p"
  fi
done
if [ -n "$still" ]; then
  echo "install-deps: from CRAN:$still"
  list=$(echo $still | sed "s/ /','/g")
  Rscript -e "install.packages(c('$list'), repos = 'https://cloud.r-project.org', Ncpus = 2)"
  for p in $still; do
    Rscript -e "quit(status = !requireNamespace('$p', quietly = TRUE))" >/dev/null 2>&1 \
      || { echo "install-deps: could not install $p" >&2; exit 1; }
  done
fi
echo "install-deps: done"
