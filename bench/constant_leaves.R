# Constant leaves at steady state, this build against a reference build, paired:
#   Rscript bench/constant_leaves.R [--lib=build/rlib] [--ref=/work/base-rlib] [--reps=3]
#     [--n=1000,10000,100000] [--M=200] [--burn=100] [--iters=400,200,40]
# Realistic scaling: 5 continuous inputs uniform on [-1, 1], y standardised, constant leaves
# (activation 8, no intercept, D 1) with leaf prior sd 1 / sqrt(M), rho option 1, prob_change
# 0.2, one thread. Each case runs in processes of its own, alternating between the builds; a
# process fits burn + 1 and burn + 1 + iters iterations from the same seed, so the difference of
# the two times is the cost of iters iterations past the burn-in. Prints ns per tree per
# observation per iteration (medians of the reps), the median of the paired ref/new ratios,
# the ratio of each build's cost per observation at every n to its cost at the largest n of
# the run below 100,000 (or the last), whether the saved draws agree to 1e-9 relative and
# whether they are identical.
# One case in a process of its own: Rscript bench/constant_leaves.R --case LIB n M burn iters OUT
args <- commandArgs(trailingOnly = TRUE)

run_case <- function(lib, n, M, burn, iters, out) {
  .libPaths(c(normalizePath(lib), .libPaths()))
  library(Korvanith)
  set.seed(2024)
  u <- matrix(runif(5 * n), nrow = 5)
  y <- 10 * sin(pi * u[1, ] * u[2, ]) + 20 * (u[3, ] - 0.5)^2 + 10 * u[4, ] + 5 * u[5, ] +
    rnorm(n)
  y <- (y - mean(y)) / sd(y)
  x <- 2 * u - 1
  none <- matrix(0, 1, 1)
  fit_args <- list(
    y, x, matrix(0L, 1, 1), none, none, matrix(0L, 1, 1), none, rep(TRUE, 5), NULL, NULL,
    NULL, FALSE, 0L, FALSE, 0, 0L, FALSE, 0, 0, 0.2, 0, 1 / sqrt(M), 0.95, 2, 1, 0.1, 3, 8L,
    0L, 0L, 1L, 1L, rep(1, 5), 1, 3, 1, M, 1L, burn, 1L, TRUE, FALSE, FALSE, 100L)
  routine <- getNativeSymbolInfo("_Korvanith_Korvanith_fit", "Korvanith")
  time_fit <- function(nd) {
    a <- fit_args
    a[[38]] <- nd
    set.seed(7)
    t0 <- proc.time()[["elapsed"]]
    res <- do.call(.Call, c(list(routine), a))
    list(sec = proc.time()[["elapsed"]] - t0, res = res)
  }
  short <- time_fit(1L)
  long <- time_fit(1L + iters)
  saveRDS(long$res[c("fit_train", "sigma", "total_accept", "tree_depths")], out)
  cat(long$sec - short$sec, "\n")
}

if (length(args) >= 1 && args[1] == "--case") {
  run_case(args[2], as.integer(args[3]), as.integer(args[4]), as.integer(args[5]),
           as.integer(args[6]), args[7])
  quit(save = "no")
}

opt <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit) == 0) default else sub(paste0("^--", name, "="), "", hit[1])
}
nums <- function(s) as.numeric(strsplit(s, ",")[[1]])
lib <- opt("lib", "build/rlib")
ref <- opt("ref", "/work/base-rlib")
reps <- as.integer(opt("reps", "3"))
ns <- nums(opt("n", "1000,10000,100000"))
M <- as.integer(opt("M", "200"))
burn <- as.integer(opt("burn", "100"))
iters_all <- nums(opt("iters", "400,200,40"))
iters_for <- function(i) iters_all[min(i, length(iters_all))]
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
Sys.setenv(OMP_THREAD_LIMIT = "1", OMP_NUM_THREADS = "1")

one <- function(which, n, iters) {
  out <- tempfile(fileext = ".rds")
  line <- system2("Rscript", c("--vanilla", script, "--case", which, n, M, burn, iters, out),
                  stdout = TRUE)
  sec <- as.numeric(strsplit(trimws(tail(line, 1)), " +")[[1]][1])
  list(ns = sec * 1e9 / (iters * M * n), res = readRDS(out))
}
same <- function(a, b) {
  all(mapply(function(u, v) isTRUE(all.equal(u, v, tolerance = 1e-9)), a, b))
}

cat(sprintf("load at start: %s\n", paste(readLines("/proc/loadavg"), collapse = "")))
rows <- list()
for (i in seq_along(ns)) {
  n <- ns[i]
  iters <- iters_for(i)
  new_ns <- ref_ns <- numeric(0)
  agree <- identical_bits <- TRUE
  for (r in seq_len(reps)) {
    # Alternate which build goes first.
    order <- if (r %% 2 == 1) c("ref", "new") else c("new", "ref")
    got <- list()
    for (w in order) got[[w]] <- one(if (w == "ref") ref else lib, n, iters)
    new_ns <- c(new_ns, got$new$ns)
    ref_ns <- c(ref_ns, got$ref$ns)
    agree <- agree && same(got$new$res, got$ref$res)
    identical_bits <- identical_bits && identical(got$new$res, got$ref$res)
  }
  rows[[i]] <- data.frame(n = n, iters = iters, ns_new = median(new_ns), ns_ref = median(ref_ns),
                          speedup = median(ref_ns / new_ns), same_draws = agree,
                          identical = identical_bits)
  cat(sprintf("n %6d: new %s  ref %s\n", n, paste(sprintf("%.2f", new_ns), collapse = " "),
              paste(sprintf("%.2f", ref_ns), collapse = " ")))
}
tab <- do.call(rbind, rows)
base <- if (any(tab$n < 1e5)) max(which(tab$n < 1e5)) else nrow(tab)
tab$per_obs_new <- tab$ns_new / tab$ns_new[base]
tab$per_obs_ref <- tab$ns_ref / tab$ns_ref[base]
cat(sprintf("load at end: %s\n", paste(readLines("/proc/loadavg"), collapse = "")))
print(tab, digits = 3, row.names = FALSE)
