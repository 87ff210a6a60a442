# Records the readers' values from the pinned fits (tests/testthat/helper-pinned.R) with the
# package installed in the library given as the first argument, into
# tests/testthat/pinned-readings.rds. Run from the repository root with a build of the commit
# the values should pin:
#   Rscript tools/record-pinned-readings.R build/ref-rlib
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1) stop("usage: Rscript tools/record-pinned-readings.R LIBRARY")
.libPaths(c(normalizePath(args[1]), .libPaths()))
library(Korvanith)
for (f in c("helper-args.R", "helper-fitlists.R", "helper-pinned.R"))
  source(file.path("tests/testthat", f))
prior_trees <- pinned_prior_trees()
cases <- pinned_reader_cases(readRDS("tests/testthat/pinned-draws.rds"), prior_trees)
readings <- lapply(cases, pinned_read)
saveRDS(list(prior_trees = prior_trees, readings = readings), "tests/testthat/pinned-readings.rds",
        version = 2)
cat("recorded", length(readings), "readings\n")
