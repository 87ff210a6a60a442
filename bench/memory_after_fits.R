# Resident memory that the library keeps once its calls have returned: three Gaussian fits of
# n observations in one process, with R's garbage collected after each.
#   Rscript bench/memory_after_fits.R LIBRARY [n] [M] [leaves]
# leaves: constant or cosine10 (activation 1, intercept, D 10). Prints VmRSS in MB before the
# first fit and after each, and the process's peak.
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(normalizePath(args[1]), .libPaths()))
n <- if (length(args) >= 2) as.integer(args[2]) else 200000L
M <- if (length(args) >= 3) as.integer(args[3]) else 50L
leaves <- if (length(args) >= 4) args[4] else "cosine10"
library(Korvanith)
rss_mb <- function(key = "VmRSS") {
  line <- grep(paste0("^", key), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
set.seed(1)
x <- matrix(runif(5 * n, -1, 1), nrow = 5)
y <- sin(pi * x[1, ] * x[2, ]) + x[3, ]^2 + rnorm(n, sd = 0.5)
y <- (y - mean(y)) / sd(y)
cosine <- leaves != "constant"
D <- if (cosine) 10L else 1L
none <- matrix(0, 1, 1)
fit_args <- list(
  y, x, matrix(0L, 1, 1), if (cosine) x else none, none, matrix(0L, 1, 1), none, rep(TRUE, 5),
  NULL, NULL, NULL, FALSE, 0L, FALSE, 0, 0L, FALSE, 0, 0, 0.2, 0,
  1 / sqrt(M * (as.integer(cosine) + D)), 0.95, 2, 1, 0.1, 3, if (cosine) 1L else 8L,
  as.integer(cosine), 0L, D, 1L, rep(1, 5), 1, 3, 1, M, 3L, 3L, 1L, FALSE, FALSE, FALSE, 100L)
routine <- getNativeSymbolInfo("_Korvanith_Korvanith_fit", "Korvanith")
invisible(gc())
cat("before", round(rss_mb()), "\n")
for (i in 1:3) {
  res <- do.call(.Call, c(list(routine), fit_args))
  rm(res)
  invisible(gc())
  cat("after fit", i, round(rss_mb()), "\n")
}
cat("peak", round(rss_mb("VmHWM")), "\n")
