# Records the results of the pinned fits (tests/testthat/helper-pinned.R) from the package
# installed in the library given as the first argument, into tests/testthat/pinned-draws.rds.
# Run from the repository root with a build of the commit the values should pin:
#   Rscript tools/record-pinned-draws.R build/ref-rlib
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1) stop("usage: Rscript tools/record-pinned-draws.R LIBRARY")
.libPaths(c(normalizePath(args[1]), .libPaths()))
library(Korvanith)
for (f in c("helper-args.R", "helper-pinned.R")) source(file.path("tests/testthat", f))
cases <- pinned_cases()
results <- lapply(cases, pinned_run)
saveRDS(results, "tests/testthat/pinned-draws.rds", version = 2)
cat("recorded", length(results), "fits\n")
