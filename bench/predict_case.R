# Prediction (or grid evaluation) from a fit's saved trees, one case in a process of its own:
#   Rscript bench/predict_case.R LIBRARY leaves FIT.rds n_new OUT.rds [eval]
# or paired runs of such cases, each in a child process, alternating their order:
#   Rscript bench/predict_case.R --pair LIB:THREADS,LIB:THREADS,... leaves FIT.rds n_new
#     [--eval] [--reps=5] [--busy=0] [--chains=1]
# FIT.rds: a result of sampler_case.R with its trees. Predicts every saved draw at n_new new
# points of the same design (with the smooth inputs the fit had: none for constant leaves); with
# eval, evaluates instead the bases that get_bases extracts at one point over a grid of n_new
# smooth inputs. Each call runs up to three times (once more only while a call takes under 2 s).
# A case prints the seconds of the fastest call, the number of draws, of trees and of points,
# and the process's peak resident memory in kB, and saves the result to OUT.rds. Threads as
# OMP_NUM_THREADS says.
#
# --pair: THREADS is a number (OMP_NUM_THREADS, with OMP_DYNAMIC=false) or "default" (neither
# set). --busy=N runs N spinning processes beside every run (bounded by timeout, ended by their
# PID); --chains=N runs N copies of each case at once and takes their mean time. Prints, for
# every run after the first, the median over the repetitions of the first run's time over its
# time (above 1 is faster), and whether its results are identical to the first run's. The runs
# inherit this process's CPU affinity: start it under taskset.
args <- commandArgs(trailingOnly = TRUE)

run_case <- function(lib, leaves, fit_file, n, out, eval) {
  .libPaths(c(normalizePath(lib), .libPaths()))
  library(Korvanith)
  fit <- readRDS(fit_file)
  set.seed(99)
  x <- matrix(runif(5 * n), nrow = 5)
  z <- if (leaves == "constant") matrix(0, 1, 1) else x
  call <- function(name, ...) .Call(paste0("_Korvanith_", name), ..., PACKAGE = "Korvanith")
  constant <- fit$trees[[1]]$activation_option == 8L
  if (eval) {
    bases <- call("get_bases", fit$trees, x[, 1, drop = FALSE], matrix(0L, 1, 1),
                  if (constant) z else z[, 1, drop = FALSE], FALSE, FALSE, 1L)
    grid <- t(x)
    run <- function() call("eval_bases", bases, grid, fit$trees[[1]]$activation_option,
                           fit$trees[[1]]$intercept_option, FALSE, FALSE, 1L)
  } else {
    run <- function() call("predict_Korvanith", fit$trees, x, matrix(0L, 1, 1), z, FALSE, FALSE,
                           1L)
  }
  sec <- Inf
  for (r in 1:3) {
    t0 <- proc.time()[["elapsed"]]
    pred <- run()
    sec <- min(sec, proc.time()[["elapsed"]] - t0)
    if (sec > 2) break
  }
  status <- readLines("/proc/self/status")
  peak_kb <- as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE)))
  saveRDS(pred, out)
  cat(sec, nrow(pred), length(fit$trees), n, peak_kb, "\n")
}

run_pairs <- function(args) {
  opt <- function(name, default) {
    hit <- grep(paste0("^--", name, "="), args, value = TRUE)
    if (length(hit)) sub(paste0("^--", name, "="), "", hit[1]) else default
  }
  pos <- args[!grepl("^--", args)]
  runs <- strsplit(strsplit(pos[1], ",")[[1]], ":")
  leaves <- pos[2]
  fit <- pos[3]
  n <- pos[4]
  eval <- "--eval" %in% args
  reps <- as.integer(opt("reps", "5"))
  busy <- as.integer(opt("busy", "0"))
  chains <- as.integer(opt("chains", "1"))
  self <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
  tmp <- tempfile("predict-pairs")
  dir.create(tmp)
  on.exit(unlink(tmp, recursive = TRUE), add = TRUE)
  names(runs) <- vapply(runs, paste, "", collapse = ":")
  one <- function(key, out) {
    r <- runs[[key]]
    env <- if (r[2] == "default") character(0)
           else c(paste0("OMP_NUM_THREADS=", r[2]), "OMP_DYNAMIC=false")
    spinners <- vapply(seq_len(busy), function(b) as.integer(system(
      "timeout 600 sh -c 'while :; do :; done' >/dev/null 2>&1 & echo $!", intern = TRUE)), 0L)
    on.exit(for (p in spinners) tools::pskill(p), add = TRUE)
    logs <- file.path(tmp, paste0("log", seq_len(chains)))
    outs <- if (chains == 1) out else paste0(out, seq_len(chains))
    unlink(logs)
    # Each child's line appears whole, by a rename, once the child is done.
    for (c in seq_len(chains))
      system(paste("env", paste(env, collapse = " "), shQuote(file.path(R.home("bin"), "Rscript")),
                   "--vanilla", shQuote(self), shQuote(r[1]), leaves, shQuote(fit), n,
                   shQuote(outs[c]), if (eval) "eval", ">", shQuote(paste0(logs[c], ".tmp")),
                   "2>/dev/null && mv", shQuote(paste0(logs[c], ".tmp")), shQuote(logs[c]),
                   "|| echo NA >", shQuote(logs[c])),
             wait = c == chains)
    while (!all(file.exists(logs))) Sys.sleep(0.05)
    secs <- vapply(logs, function(f) as.numeric(strsplit(readLines(f)[1], " ")[[1]][1]), 0)
    if (chains > 1) file.copy(outs[1], out, overwrite = TRUE)
    mean(secs)
  }
  sec <- lapply(runs, function(r) numeric(0))
  same <- lapply(runs, function(r) TRUE)
  for (rep in seq_len(reps)) {
    order <- if (rep %% 2 == 1) names(runs) else rev(names(runs))
    got <- list()
    for (key in order) {
      out <- file.path(tmp, paste0(make.names(key), ".rds"))
      sec[[key]] <- c(sec[[key]], one(key, out))
      got[[key]] <- readRDS(out)
    }
    for (key in names(runs)) same[[key]] <- same[[key]] && identical(got[[key]], got[[1]])
  }
  base <- names(runs)[1]
  cat(sprintf("%s %s n_new %s reps %d busy %d chains %d; base %s (median %.3f s)\n",
              if (eval) "eval_bases" else "prediction", leaves, n, reps, busy, chains, base,
              median(sec[[base]])))
  for (key in names(runs)[-1])
    cat(sprintf("  %-40s base/this %.3f  identical %s\n", key, median(sec[[base]] / sec[[key]]),
                same[[key]]))
}

if (length(args) && args[1] == "--pair") {
  run_pairs(args[-1])
} else {
  run_case(args[1], args[2], args[3], as.integer(args[4]), args[5], "eval" %in% args[-(1:5)])
}
