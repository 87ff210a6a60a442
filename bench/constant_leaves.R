# Constant leaves at steady state, this build against a reference build, paired:
#   Rscript bench/constant_leaves.R [--lib=build/rlib] [--ref=/work/base-rlib] [--reps=3]
#     [--n=1000,10000,100000] [--M=200] [--burn=100] [--iters=400,200,40]
# The data and settings are sampler_case.R's constant leaves in the realistic setting (5
# continuous inputs uniform on [-1, 1], y standardised, activation 8 with no intercept, leaf
# prior sd 1 / sqrt(M)), on one thread. Each case runs in processes of its own, alternating
# between the builds; a process fits burn + 1 and burn + 1 + iters iterations from the same
# seed, so the difference of the two times is the cost of iters iterations past the burn-in.
# Prints ns per tree per observation per iteration (medians of the reps), the median of the
# paired ref/new ratios, the ratio of each build's cost per observation at every n to its cost
# at the largest n of the run below 100,000 (or the last), whether the saved draws agree to
# 1e-9 relative and whether they are identical.
args <- commandArgs(trailingOnly = TRUE)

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
# Each case is a fit of sampler_case.R, which makes the data and times the iterations.
case_script <- file.path(dirname(script), "sampler_case.R")
Sys.setenv(OMP_THREAD_LIMIT = "1", OMP_NUM_THREADS = "1")

one <- function(which, n, iters) {
  out <- tempfile(fileext = ".rds")
  line <- system2("Rscript", c("--vanilla", case_script, which, n, M, "constant", iters, out,
                               paste0("burn=", burn)), stdout = TRUE)
  sec <- as.numeric(strsplit(trimws(line[1]), " +")[[1]][1])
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
