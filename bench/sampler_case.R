# One benchmark fit in a process of its own, against the package in the library given:
#   Rscript bench/sampler_case.R LIBRARY n M leaves iterations OUT.rds [trees]
# leaves: constant (activation 8, no smooth inputs), constant_z (the same with the 5 smooth
# inputs passed), cosine5, cosine10, cosine20 (activation 1, intercept, D 5, 10, 20), actA_D
# (activation A, intercept, D basis functions), all with rho option 1. Friedman-style data with
# 5 continuous inputs, which are also the smooth inputs.
# Prints the seconds of 2 * iterations steady iterations, of the whole longer fit, and the
# process's peak resident memory in kB; saves the longer fit's result (saved training fits,
# sigma, ...) to OUT.rds for the comparison of builds, and with "trees" its saved trees as
# well, for the prediction cases.
args <- commandArgs(trailingOnly = TRUE)
lib <- args[1]
n <- as.integer(args[2])
M <- as.integer(args[3])
leaves <- args[4]
iters <- as.integer(args[5])
out <- args[6]
save_trees <- identical(args[7], "trees")
.libPaths(c(normalizePath(lib), .libPaths()))
library(Korvanith)

set.seed(2024)
x <- matrix(runif(5 * n), nrow = 5)
y <- 10 * sin(pi * x[1, ] * x[2, ]) + 20 * (x[3, ] - 0.5)^2 + 10 * x[4, ] + 5 * x[5, ] +
  rnorm(n)
none <- matrix(0, 1, 1)
# actA_D: activation A with intercept and D basis functions (D = 5 for activation 4).
other <- grepl("^act[0-9]+_[0-9]+$", leaves)
cosine <- grepl("^cosine", leaves)
D <- if (cosine) as.integer(sub("cosine", "", leaves)) else 1L
activation <- if (cosine) 1L else 8L
intercept <- if (cosine) 1L else 0L
if (other) {
  activation <- as.integer(sub("^act([0-9]+)_.*", "\\1", leaves))
  D <- if (activation == 4L) 5L else as.integer(sub(".*_", "", leaves))
  intercept <- 1L
}
z <- if (leaves == "constant") none else x
burn <- iters %/% 2L
nd <- iters - burn
fit_args <- list(
  y, x, matrix(0L, 1, 1), z, none, matrix(0L, 1, 1), none, rep(TRUE, 5), NULL, NULL, NULL,
  FALSE, 0L, FALSE, 0, 0L, FALSE, 0, 0, 0.2, 0, 1 / sqrt(M * (intercept + D)), 0.95, 2,
  sd(y), 0.1 * var(y), 3, activation, intercept, 0L, D, 1L, rep(1, 5), 1,
  3, 1, M, nd, burn, 1L, TRUE, save_trees, FALSE, 100L)
routine <- getNativeSymbolInfo("_Korvanith_Korvanith_fit", "Korvanith")
# Two fits from the same seed, of `iters` and 3 * `iters` iterations: the difference of their
# times is the cost of iterations past the start, where every tree is still one leaf and the
# leaves' statistics are formed for the first time. A first short fit warms the process up (its
# heap, the pages the fits fault in), which would otherwise count against the short fit only.
time_fit <- function(iterations) {
  a <- fit_args
  a[[39]] <- iterations %/% 2L
  a[[38]] <- iterations - a[[39]]
  set.seed(7)
  t0 <- proc.time()[["elapsed"]]
  res <- do.call(.Call, c(list(routine), a))
  list(sec = proc.time()[["elapsed"]] - t0, res = res)
}
invisible(time_fit(iters))
short <- time_fit(iters)
long <- time_fit(3L * iters)
status <- readLines("/proc/self/status")
peak_kb <- as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE)))
saveRDS(long$res[c("fit_train", "sigma", "total_accept", "tree_depths", "var_count",
                   if (save_trees) "trees")], out)
cat(long$sec - short$sec, long$sec, peak_kb, "\n")
