\name{reexports}
\alias{reexports}
\alias{tidy}
\alias{glance}
\alias{augment}
\docType{import}
\title{Objects exported from other packages}
\description{
  These objects are imported from other packages. Follow the links
  below to see their documentation.
  \describe{
    \item{generics}{\code{\link[generics]{tidy}}, \code{\link[generics]{glance}},
      \code{\link[generics]{augment}}}
  }
  The methods of this package are documented in \code{\link{tidy.pp_fit}}
  and \code{\link{tidy.pp_return_levels}}.
}
\keyword{internal}
