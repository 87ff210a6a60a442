# One benchmark fit in a process of its own, against the package in the library given:
#   Rscript bench/sampler_case.R LIBRARY n M leaves iterations OUT.rds [trees] [legacy]
#     [burn=B] [cpu]
# leaves: constant (activation 8, no smooth inputs), constant_z (the same with the 5 smooth
# inputs passed), cosine5, cosine10, cosine20 (activation 1, intercept, D 5, 10, 20), actA_D
# (activation A, intercept, D basis functions), all with rho option 1 and prob_change 0.2.
# Friedman-style data with 5 continuous inputs, which are also the smooth inputs; the leaf prior
# sd is 1 / sqrt(M (intercept + D)).
#
# The default is the regime users run: inputs uniform on [-1, 1] (where the uniform cutpoints
# live), y standardised, and `iterations` iterations timed past a burn-in of B (100 unless
# given), when the trees have grown to their working size: two fits from the same seed, of
# B + 1 and B + 1 + iterations iterations, whose difference is the time of the iterations past
# the first B + 1. "legacy" is the setting the benchmark had before: inputs on [0, 1], y
# unscaled, fits of `iterations` and 3 * `iterations` iterations (half of each burn-in) timed
# after a warm-up fit, so the 2 * `iterations` timed iterations start at the first few.
#
# "cpu" times the process's processor time (user and system) instead of the elapsed time: on one
# thread it is the same work, and far less at the mercy of other jobs on a loaded machine.
# Prints one line: the seconds of the timed iterations, their number, the seconds of the longer
# fit and its number of iterations, and the process's peak resident memory in kB; with a build that counts basis rows
# (KORVANITH_ROW_COUNTS, see bench/README.md) a second line "rows" with the rows formed in the
# timed iterations by cause and the rows the proposals need at least, per tree, observation and
# iteration. Saves the longer fit's result (saved training fits, sigma, ...) to OUT.rds for the
# comparison of builds, and with "trees" its saved trees as well, for the prediction cases.
args <- commandArgs(trailingOnly = TRUE)
lib <- args[1]
n <- as.integer(args[2])
M <- as.integer(args[3])
leaves <- args[4]
iters <- as.integer(args[5])
out <- args[6]
flags <- args[-(1:6)]
save_trees <- "trees" %in% flags
legacy <- "legacy" %in% flags
burn_flag <- grep("^burn=", flags, value = TRUE)
use_cpu <- "cpu" %in% flags
burn_in <- if (length(burn_flag)) as.integer(sub("^burn=", "", burn_flag)) else 100L
.libPaths(c(normalizePath(lib), .libPaths()))
library(Korvanith)

set.seed(2024)
u <- matrix(runif(5 * n), nrow = 5)
y <- 10 * sin(pi * u[1, ] * u[2, ]) + 20 * (u[3, ] - 0.5)^2 + 10 * u[4, ] + 5 * u[5, ] +
  rnorm(n)
x <- if (legacy) u else 2 * u - 1
if (!legacy) y <- (y - mean(y)) / sd(y)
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
fit_args <- list(
  y, x, matrix(0L, 1, 1), z, none, matrix(0L, 1, 1), none, rep(TRUE, 5), NULL, NULL, NULL,
  FALSE, 0L, FALSE, 0, 0L, FALSE, 0, 0, 0.2, 0, 1 / sqrt(M * (intercept + D)), 0.95, 2,
  sd(y), 0.1 * var(y), 3, activation, intercept, 0L, D, 1L, rep(1, 5), 1,
  3, 1, M, 1L, 0L, 1L, TRUE, save_trees, FALSE, 100L)
routine <- getNativeSymbolInfo("_Korvanith_Korvanith_fit", "Korvanith")
# A fit of `burn` + `nd` iterations from seed 7; fits from the same seed make the same draws
# over the iterations they share.
time_fit <- function(burn, nd) {
  a <- fit_args
  a[[38]] <- nd
  a[[39]] <- burn
  set.seed(7)
  clock <- function() {
    t <- proc.time()
    if (use_cpu) t[["user.self"]] + t[["sys.self"]] else t[["elapsed"]]
  }
  t0 <- clock()
  res <- do.call(.Call, c(list(routine), a))
  list(sec = clock() - t0, res = res)
}
if (legacy) {
  # A first short fit warms the process up (its heap, the pages the fits fault in), which
  # would otherwise count against the short fit only.
  warm <- time_fit(iters %/% 2L, iters - iters %/% 2L)
  short <- time_fit(iters %/% 2L, iters - iters %/% 2L)
  long <- time_fit((3L * iters) %/% 2L, 3L * iters - (3L * iters) %/% 2L)
  timed <- 2L * iters
} else {
  warm <- NULL
  short <- time_fit(burn_in, 1L)
  long <- time_fit(burn_in, 1L + iters)
  timed <- iters
}
status <- readLines("/proc/self/status")
peak_kb <- as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE)))
saveRDS(long$res[c("fit_train", "sigma", "total_accept", "tree_depths", "var_count",
                   if (save_trees) "trees")], out)
cat(long$sec - short$sec, timed, long$sec, length(long$res$sigma), peak_kb, "\n")
if (!is.null(long$res$row_counts)) {
  # The counts are the process's so far: each fit's own are the difference to the fit before.
  before <- if (is.null(warm)) 0 else warm$res$row_counts
  own_short <- short$res$row_counts - before
  own_long <- long$res$row_counts - short$res$row_counts
  rows <- (own_long - own_short) / (as.numeric(n) * M * timed)
  cat("rows", names(rows), "\n")
  cat("rows", format(rows, digits = 4), "\n")
}
