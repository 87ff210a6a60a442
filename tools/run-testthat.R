# Runs the R-level tests against the package in build/rlib (or the library given second) and
# writes "passed failed" counts to the file given first.
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(normalizePath(if (length(args) >= 2) args[2] else "build/rlib"), .libPaths()))
# At most two threads in every call, as in tests/testthat.R.
Sys.setenv(OMP_THREAD_LIMIT = "2")
# Not a CRAN check: the thread-invariance test runs its own thread counts.
Sys.setenv(NOT_CRAN = "true")
library(testthat)
library(Korvanith)
res <- as.data.frame(test_dir("tests/testthat", package = "Korvanith", load_package = "installed",
                              reporter = ProgressReporter$new(show_praise = FALSE),
                              stop_on_failure = FALSE))
bad <- res$failed > 0 | res$error
writeLines(paste(sum(!bad & !res$skipped), sum(bad)), args[1])
