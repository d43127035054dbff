# Loops between the files of R/: file A calls a function of file B that
# (directly or through other files) calls back into A.  Prints each loop and
# exits with status 1, or prints "no loops between files" (status 0).  Run
# from the package root (.ci/run runs it as a stage):
#   Rscript tools/file-loops.R
files <- list.files("R", full.names = TRUE, pattern = "\\.R$")
functions <- new.env()
owner <- character(0)
for (f in files) {
  e <- new.env()
  sys.source(f, envir = e, keep.source = FALSE)
  for (n in ls(e, all.names = TRUE)) {
    if (is.function(e[[n]])) {
      owner[[n]] <- basename(f)
      assign(n, e[[n]], functions)
    }
  }
}
# file -> the other files whose functions it calls
calls <- list()
for (n in names(owner)) {
  used <- intersect(codetools::findGlobals(functions[[n]], merge = TRUE), names(owner))
  calls[[owner[[n]]]] <- union(calls[[owner[[n]]]], setdiff(owner[used], owner[[n]]))
}
loops <- character(0)
visit <- function(file, path) {
  for (next_file in calls[[file]]) {
    if (next_file %in% path) {
      loops <<- c(loops, paste(c(path[match(next_file, path):length(path)], next_file),
                               collapse = " -> "))
    } else {
      visit(next_file, c(path, next_file))
    }
  }
}
for (f in names(calls)) visit(f, f)
if (length(loops)) {
  cat(unique(loops), sep = "\n")
  quit(status = 1)
}
cat("no loops between files\n")
