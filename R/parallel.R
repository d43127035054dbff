# The one parallel map of the package: the fits by site and by grid cell and
# the resamples of the threshold bootstrap all run through parallel_map().
# With future.apply installed the tasks run through future_lapply(), so the
# user's future::plan() chooses where; without it they run one by one here.
# Progress goes through progressr when it is installed.
#
# Seeds: every task runs with its own L'Ecuyer-CMRG random-number stream.
# The streams come from the caller's random-number state, which moves on by
# one draw; task i gets stream i, so a result depends on set.seed() alone,
# not on the plan, the workers, the chunks or whether future.apply is
# installed.  The streams are those of future_lapply(future.seed = TRUE):
# results computed with it before stay the same.

# tasks[[i]] is task(inputs[[i]], ...), a list in the order of `inputs`.
# `streams` hands out the seeds (a random_streams() shared by several maps
# numbers tasks across them); `progress` is a map_progress() or NULL;
# `chunk_size` and `scheduling` are future_lapply()'s future.chunk.size and
# future.scheduling.
parallel_map <- function(inputs, task, ..., streams = random_streams(),
                         progress = map_progress(length(inputs)), chunk_size = NULL,
                         scheduling = 1, use_futures = futures_available()) {
  # the caller's state after its one draw is what it finds afterwards, also
  # where the tasks ran in this process
  caller_seed <- streams$caller
  force(progress)
  on.exit(assign(".Random.seed", caller_seed, envir = globalenv()), add = TRUE)
  # each input travels with its seed, so that a future receives only its own
  tasks <- Map(function(input, seed) list(input = input, seed = seed),
               inputs, streams$take(length(inputs)))
  if (use_futures) {
    # future.seed = NULL: the seeds are set by run_task(); future's own
    # random-number check would also take the compiled routines' touch of
    # .Random.seed in a fresh worker for unsound random numbers
    future.apply::future_lapply(tasks, run_task, task = task, progress = progress, ...,
                                future.seed = NULL, future.packages = "qelvorn",
                                future.chunk.size = chunk_size,
                                future.scheduling = scheduling)
  } else {
    lapply(tasks, run_task, task = task, progress = progress, ...)
  }
}

futures_available <- function() requireNamespace("future.apply", quietly = TRUE)

# One task in whatever process runs it: its stream, then the task.  A
# function of the namespace, so that a future carries no caller's frame.
run_task <- function(x, task, progress, ...) {
  if (!is.null(progress)) on.exit(progress())
  assign(".Random.seed", x$seed, envir = globalenv())
  task(x$input, ...)
}

# A progressr progressor of `steps` steps that lives as long as the frame
# `envir` (the caller's), or NULL without progressr.
map_progress <- function(steps, envir = parent.frame()) {
  if (requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = steps, envir = envir)
  }
}

# The source of the tasks' streams.  At creation the caller's stream gives
# the first L'Ecuyer-CMRG seed (its own state when it already is of that
# kind, else one switch of kind, undone) and then moves on by one draw;
# take(n) gives the next n streams as .Random.seed values.
random_streams <- function() {
  env <- globalenv()
  if (!exists(".Random.seed", envir = env, inherits = FALSE)) stats::runif(1L)
  state <- get(".Random.seed", envir = env)
  if (!is_lecuyer_seed(state)) {
    RNGkind("L'Ecuyer-CMRG")
    lecuyer <- get(".Random.seed", envir = env)
    assign(".Random.seed", state, envir = env)
    state <- lecuyer
  }
  sample.int(1L)
  caller <- get(".Random.seed", envir = env)
  take <- function(n) {
    seeds <- vector("list", n)
    for (i in seq_len(n)) {
      seeds[[i]] <- parallel::nextRNGSubStream(state)
      state <<- parallel::nextRNGStream(state)
    }
    seeds
  }
  list(take = take, caller = caller)
}

is_lecuyer_seed <- function(seed) {
  is.integer(seed) && length(seed) == 7L && !anyNA(seed) && seed[[1]] %% 10000L == 407L
}
