# Runs the test suite against the installed package and prints the counts of
# passed and failed expectations from testthat's own results.
# Usage: Rscript tools/run-tests.R [test directory]
args <- commandArgs(trailingOnly = TRUE)
dir <- if (length(args)) args[[1]] else "tests/testthat"
suppressPackageStartupMessages(library(testthat))
res <- testthat::test_dir(dir, package = "qelvorn", load_package = "installed",
                          reporter = testthat::ProgressReporter$new(show_praise = FALSE),
                          stop_on_failure = FALSE, stop_on_warning = FALSE)
outcome <- unlist(lapply(res, function(t) vapply(t$results, function(e) {
  if (inherits(e, "expectation_success")) "pass"
  else if (inherits(e, c("expectation_failure", "expectation_error"))) "fail"
  else if (inherits(e, "expectation_skip")) "skip"
  else "other"
}, "")))
passed <- sum(outcome == "pass")
failed <- sum(outcome == "fail")
skipped <- sum(outcome == "skip")
cat(sprintf("%d passed, %d failed, %d skipped\n", passed, failed, skipped))
quit(status = if (failed > 0 || passed == 0) 1 else 0)
