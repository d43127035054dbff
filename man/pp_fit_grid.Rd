\name{pp_fit_grid}
\alias{pp_fit_grid}
\title{Fit a point-process model at every cell of a gridded time series}
\description{
  Fits one \code{\link{pp_fit}} model per cell of a raster whose layers are
  time steps (a \pkg{terra} \code{SpatRaster}, or a variable of a NetCDF
  file) and returns the estimates, their standard errors and, on request,
  return levels with intervals as a \code{SpatRaster} with the geometry of
  the input.  The cells are read a chunk of rows at a time, so that memory
  follows the chunk, not the grid; each chunk's cells are fitted through
  \pkg{future.apply} (when installed) on the backend chosen with
  \code{future::plan()}, and only the results come back.
}
\usage{
pp_fit_grid(x, threshold, npy = NULL, location = ~ 1, scale = ~ 1,
            shape = ~ 1, covariates = NULL, periods = NULL, years = NULL,
            level = 0.95, interval = c("profile", "delta"), filename = NULL,
            chunk_cells = NULL, variable = NULL, cluster = NULL, attribution = NULL, ...)
}
\arguments{
  \item{x}{a \code{SpatRaster} with one layer per time step, whose
    \code{terra::time()} gives the dates; or the path of a file
    \pkg{terra} reads (NetCDF), with \code{variable} naming the variable
    when the file holds several.}
  \item{threshold}{one number for every cell; a \code{SpatRaster} with the
    geometry of \code{x} and one layer (a threshold per cell) or one layer
    per layer of \code{x}; or a function of a cell's values (with their
    missing values) returning one threshold or one per layer, such as
    \code{function(y) quantile(y, 0.98, na.rm = TRUE)}.}
  \item{npy}{observations per year.  By default the number of layers
    divided by the number of calendar years of \code{terra::time(x)},
    rounded (365 for daily data).}
  \item{location, scale, shape}{one-sided formulas as in
    \code{\link{pp_fit}}; their variables are columns of the covariates.}
  \item{covariates}{\code{NULL}, or a data frame with one row per layer of
    \code{x}.  With time information, the covariates are \code{time} (the
    dates) and \code{year} (decimal years: the calendar year plus the
    elapsed fraction of it), and the columns of \code{covariates} besides
    (for example a global-mean temperature per layer).  Without time
    information, \code{covariates} and \code{npy} must be given if the
    formulas have variables.}
  \item{periods}{\code{NULL}, or return periods \eqn{T > 1} (in years):
    each cell then gets the return levels of \code{years}, with their
    standard errors and intervals.}
  \item{years}{the years of the return levels, as calendar years such as
    \code{c(1995, 2019)}; each must be a full year of \code{x} (as many
    layers as most years).  By default (\code{NULL}) the last full year: a
    trailing part-year is left out.  Without time information the years
    are the blocks of \code{npy} layers, numbered from 1.}
  \item{level}{confidence level of the intervals.}
  \item{interval}{\code{"profile"} (profile-likelihood) or \code{"delta"}
    (normal) intervals of the return levels.}
  \item{filename}{\code{NULL}, or a file to write the result to: GeoTIFF
    (or any format \pkg{terra} writes, chosen by the extension) with the
    layer names, or NetCDF (\file{.nc}) with one variable per layer, named
    named after the layer.  Values are written as doubles.}
  \item{chunk_cells}{\code{NULL}, or about how many cells are read at a
    time (whole rows, at least one).  By default a chunk holds about
    \eqn{2^{23}}{2^23} values (64 MB as doubles).}
  \item{variable}{\code{NULL}, or the variable of the file \code{x}.}
  \item{cluster}{optional clusters of the layers: \code{"year"} for the
    calendar years of their times, or one value per layer; each cell's
    fit then has sandwich standard errors and cluster-adjusted intervals
    (see \code{\link{clusters}}).}
  \item{attribution}{\code{NULL}, or \code{list(z, factual, counterfactual)}:
    the risk ratio of exceeding \code{z} between two climates, as
    \code{\link{risk_ratio}} gives it for each fitted series, with the
    \code{interval} and \code{level} above. \code{z} is one number or a
    function of a series' values giving one, or a one-layer
    \code{SpatRaster} of the grid's geometry (each cell's own level);
    \code{factual} and \code{counterfactual} are climates as
    \code{\link{risk_ratio}} takes them (data frames of covariates, one row
    per year, or calendar years of a dated fit).  Adds the layers
    \code{rr}, \code{rr_lower}, \code{rr_upper}, \code{p1} and \code{p0}.}
  \item{...}{further named arguments of \code{\link{pp_fit}}, the same for
    every cell: \code{xi_min}, \code{start}, \code{control}, \code{adjust}.}
}
\details{
  Each cell's fit is \code{pp_fit(y, threshold, npy, data, location, scale,
  shape, ...)} on that cell's values and the covariates, by the same code as
  \code{\link{pp_fit_sites}}, so its layers hold what separate calls of
  \code{\link{pp_fit}}, \code{coef}, \code{vcov} and \code{logLik} give, and
  the return levels what \code{predict(fit, newdata, type = "return_level",
  se.fit = TRUE, interval = interval)} gives for the covariates of each year,
  whatever the backend, the number of workers and the chunk size.

  The rows are read with \code{terra::readStart()}, \code{readValues()} and
  \code{readStop()}; the cells of a chunk are spread over the workers
  (\code{future.scheduling = 2} of
  \code{\link[future.apply]{future_lapply}}), and each chunk's results are
  written into the result with \code{terra::writeValues()} before the next
  chunk is read.  With a job scheduler as backend (for example
  \code{future.batchtools::batchtools_slurm}), every future is a job: give
  the plan a number of \code{workers} so that each job gets many cells.
  The package ships a template for it:
  \code{system.file("templates", "slurm.tmpl", package = "qelvorn")}, whose
  resources are \code{walltime} (seconds), \code{memory} (MB per CPU),
  \code{ncpus}, \code{partition} and \code{lib} (an R library holding
  qelvorn, for the jobs).

  Cells whose values are all missing are not fitted.  A cell whose fit
  fails keeps missing estimates and its status; one warning gives the
  number of such cells and their most frequent reasons.  A threshold
  function is tried on the first cell with values before any fit, and a
  wrong result stops the call.

  Random numbers: the fits draw none, but a threshold function may.  Every
  cell with values runs with its own L'Ecuyer-CMRG random-number stream,
  derived from the caller's random-number state, which moves on by one
  draw; the i-th such cell (by rows from the top, then by columns) gets the
  i-th stream, the stream \code{future.apply::future_lapply(...,
  future.seed = TRUE)} would give it over all these cells at once.  So
  \code{set.seed()} before the call fixes the result whatever the backend,
  the number of workers, \code{chunk_cells} and whether \pkg{future.apply}
  is installed (without it the cells are fitted one after the other in this
  process).  The trial of a threshold function on the first cell draws
  from the caller's stream after that one draw; afterwards the caller's
  kind of generator is unchanged and its state is the one after the draw.

  Progress: one step per cell through \code{progressr::progressor()}; wrap
  the call in \code{progressr::with_progress()} to see it.
}
\value{
  A \code{SpatRaster} with the extent, resolution and coordinate reference
  system of \code{x} and the layers below.  Their names are syntactic, so
  \code{fits$mu_year} works as well as \code{fits[["mu_year"]]}.
  \item{mu_intercept, mu_year, sigma_intercept, xi_intercept, ...}{the
    coefficients: the parameter (\code{mu}, \code{sigma} for the
    log-scale, \code{xi}), then the term of \code{coef()}'s name with
    \code{(Intercept)} written \code{intercept} and every run of other
    characters than letters and digits made one \code{_}
    (\code{mu:I(year - 2000)} becomes \code{mu_I_year_2000}).}
  \item{se_mu_intercept, ...}{their standard errors.}
  \item{loglik}{the log-likelihood.}
  \item{nobs, n_exceed}{observations used and exceedances.}
  \item{threshold}{the cell's threshold when it is one number, else
    \code{NA}.}
  \item{status}{0 fitted, 1 not converged, 2 error (no exceedance, too few
    observations, a threshold function that failed), 3 no values.}
  \item{rl_T_Y, se_rl_T_Y, rl_T_Y_lower, rl_T_Y_upper}{with
    \code{periods}, for each year Y and period T (such as
    \code{rl_100_2019}): the return level, its standard error and interval bounds.}
  Written to \code{filename} when given (the returned raster holds the
  same values).  \code{as.data.frame(fits, xy = TRUE)} (\pkg{terra}) gives
  them as a table with one row per cell and its coordinates.
}
\seealso{\code{\link{pp_fit_sites}} for a data frame of series,
  \code{\link{pp_fit}}, \code{\link{predict.pp_fit}}.}
\examples{
if (requireNamespace("terra", quietly = TRUE) &&
    requireNamespace("future.apply", quietly = TRUE)) {
  # a 2 x 3 grid of four years of daily values
  set.seed(1)
  days <- seq(as.Date("2001-01-01"), as.Date("2004-12-31"), by = "day")
  r <- terra::rast(nrows = 2, ncols = 3, nlyrs = length(days), xmin = 0,
                   xmax = 3, ymin = 0, ymax = 2)
  terra::values(r) <- 20 + 5 * expm1(-0.1 * log(-365 * log(
    runif(6 * length(days))))) / 0.1
  terra::time(r) <- days
  fits <- pp_fit_grid(r, function(y) quantile(y, 0.98), periods = 100,
                      interval = "delta")
  names(fits)
  fits$rl_100_2004
  terra::values(fits$rl_100_2004_upper - fits$rl_100_2004_lower)
  # the levels of the first and the last year
  both <- pp_fit_grid(r, function(y) quantile(y, 0.98), location = ~ year,
                      periods = 100, years = c(2001, 2004), interval = "delta")
  terra::values(both$rl_100_2004 - both$rl_100_2001)
  # on 2 cores: future::plan(future::multisession, workers = 2)
}
}
\keyword{models}
