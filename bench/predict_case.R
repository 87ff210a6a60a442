# One benchmark prediction in a process of its own, against the package in the library given:
#   Rscript bench/predict_case.R LIBRARY leaves FIT.rds n_new OUT.rds
# FIT.rds: a result of sampler_case.R with its trees. Predicts every saved draw at n_new new
# points of the same design (with the smooth inputs the fit had: none for constant leaves), up
# to three times (once more only while a call takes under 2 s). Prints the seconds of the
# fastest call, the number of draws, of trees and of points, and the process's peak resident
# memory in kB; saves the predictions to OUT.rds. Threads as OMP_NUM_THREADS says.
args <- commandArgs(trailingOnly = TRUE)
lib <- args[1]
leaves <- args[2]
fit <- readRDS(args[3])
n <- as.integer(args[4])
out <- args[5]
.libPaths(c(normalizePath(lib), .libPaths()))
library(Korvanith)

set.seed(99)
x <- matrix(runif(5 * n), nrow = 5)
z <- if (leaves == "constant") matrix(0, 1, 1) else x
routine <- getNativeSymbolInfo("_Korvanith_predict_Korvanith", "Korvanith")
sec <- Inf
for (r in 1:3) {
  t0 <- proc.time()[["elapsed"]]
  pred <- .Call(routine, fit$trees, x, matrix(0L, 1, 1), z, FALSE, FALSE, 1L)
  sec <- min(sec, proc.time()[["elapsed"]] - t0)
  if (sec > 2) break
}
status <- readLines("/proc/self/status")
peak_kb <- as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE)))
saveRDS(pred, out)
cat(sec, nrow(pred), length(fit$trees), n, peak_kb, "\n")
