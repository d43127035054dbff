# threshold_select() without its warnings on the candidates (few of them,
# or a choice at an end), for tests whose small candidate sets are
# deliberate; every other warning still shows.  The call is made in the
# caller's frame, where threshold_select() finds its column names.
select_quietly <- function(...) {
  call <- sys.call()
  call[[1L]] <- quote(threshold_select)
  withCallingHandlers(eval(call, parent.frame()), pp_threshold_candidates = function(w) {
    invokeRestart("muffleWarning")
  })
}
