# Sampler throughput over n x M x leaf models, and prediction from saved fits, this build
# against a reference build, in alternating processes; see sampler_bench.sh for the options.
opts <- list(lib = "build/rlib", ref = "build/ref-rlib", reps = 3L, n = c(1000L, 10000L),
             M = c(50L, 200L),
             leaves = c("constant", "constant_z", "cosine5", "cosine10", "cosine20"),
             predict = c("constant", "cosine10"), n_new = c(1000L, 10000L),
             threads = c("1", "2", "4", "8"), threads_ref = "1", setting = "realistic",
             burn = 100L, yardstick = "none", clock = "elapsed", busy = 0L, chains = 1L,
             iters = 0L)
argv <- commandArgs(trailingOnly = TRUE)
for (a in argv) {
  kv <- strsplit(sub("^--", "", a), "=", fixed = TRUE)[[1]]
  if (length(kv) != 2 || !kv[1] %in% names(opts)) stop("unknown option: ", a)
  val <- strsplit(kv[2], ",", fixed = TRUE)[[1]]
  opts[[kv[1]]] <- if (is.numeric(opts[[kv[1]]])) as.integer(val) else val
}
if (opts$ref == "none") opts$ref <- NULL
for (o in c("leaves", "predict")) if (identical(opts[[o]], "none")) opts[[o]] <- character(0)

# Iterations timed per fit (sampler_case.R): past a burn-in of opts$burn in the realistic
# setting, past the first few in the legacy one (which times 2 * `iterations`). Few enough that
# the slowest reference case stays within minutes; constant leaves are cheap enough for more,
# which their timings need to rise above the clock's noise.
iterations <- function(n, leaves) {
  if (opts$iters > 0) return(opts$iters)
  if (opts$setting == "legacy") {
    k <- if (n >= 10000L) 5L else 15L
    return(if (grepl("^constant", leaves)) 10L * k else k)
  }
  k <- if (n >= 10000L) 50L else 200L
  if (grepl("^constant", leaves)) 2L * k else k
}
case_flags <- c(if (opts$setting == "legacy") "legacy" else paste0("burn=", opts$burn),
                if (opts$clock == "cpu") "cpu")

# OMP_NUM_THREADS sets the threads, with OMP_DYNAMIC=false; "default" sets neither, as a user
# who has set nothing runs.
thread_env <- function(threads) {
  c("OPENBLAS_NUM_THREADS=1",
    if (threads != "default") paste0(c("OMP_NUM_THREADS=", "OMP_DYNAMIC="), c(threads, "false")))
}

# Loaded mode: opts$busy processes that spin beside the measured runs, each bounded by timeout
# and ended by its own PID once the runs are done.
start_busy <- function(k) {
  if (k < 1) return(integer(0))
  vapply(seq_len(k), function(i) {
    as.integer(system("timeout 900 sh -c 'while :; do :; done' >/dev/null 2>&1 & echo $!",
                      intern = TRUE))
  }, integer(1))
}
stop_busy <- function(pids) for (p in pids) tools::pskill(p)

# Runs one process of `args` (a script and its arguments) at `threads`, or, in the
# parallel-chains mode, opts$chains of them at once, each with its own output file, beside the
# busy processes; returns the numbers each printed last, averaged over the chains.
run_group <- function(args, out, threads) {
  busy <- start_busy(opts$busy)
  on.exit(stop_busy(busy))
  one <- function(i) {
    o <- if (opts$chains > 1) sub("\\.rds$", paste0("-chain", i, ".rds"), out) else out
    a <- args
    a[a == "OUT"] <- o
    line <- system2("Rscript", c("--vanilla", a), stdout = TRUE, env = thread_env(threads))
    # the last line of numbers (the sampler's row counts follow its own, labelled)
    as.numeric(strsplit(trimws(tail(line[grepl("^ *[-0-9.]", line)], 1)), " +")[[1]])
  }
  v <- if (opts$chains > 1) {
    parallel::mclapply(seq_len(opts$chains), one, mc.cores = opts$chains)
  } else list(one(1))
  if (opts$chains > 1) file.copy(sub("\\.rds$", "-chain1.rds", out), out, overwrite = TRUE)
  Reduce(`+`, v) / length(v)
}

run_case <- function(lib, n, M, leaves, threads, out, ...) {
  v <- run_group(c("bench/sampler_case.R", lib, n, M, leaves, iterations(n, leaves), "OUT", ...,
                   case_flags), out, threads)
  # ns per tree, observation and iteration, of the timed iterations and of the whole longer fit
  c(ns = 1e9 * v[1] / (v[2] * M * n), whole = 1e9 * v[3] / (v[4] * M * n), peak_mb = v[5] / 1024)
}

run_predict <- function(lib, leaves, fit, n_new, threads, out) {
  v <- run_group(c("bench/predict_case.R", lib, leaves, fit, n_new, "OUT"), out, threads)
  c(sec = v[1], nd = v[2], M = v[3], n = v[4], peak_mb = v[5] / 1024)
}

# Same comparison as the pinned-draws test: 1e-9 relative, 1e-12 absolute floor.
same_draws <- function(a, b) {
  all(mapply(function(x, y) {
    identical(dim(x), dim(y)) && all(x == y | abs(x - y) <= 1e-9 * pmax(abs(y), 1e-3))
  }, a, b))
}

mode_note <- function() {
  sprintf("Each time is the mean of %d concurrent fit(s), beside %d busy process(es).",
          opts$chains, opts$busy)
}

tmp <- tempfile("sampler_bench")
dir.create(tmp)
builds <- c(new = opts$lib, ref = opts$ref)
threads <- opts$threads
rows <- list()
for (n in opts$n) for (M in opts$M) for (leaves in opts$leaves) {
  # ns[[build]][[threads]]: one figure per repetition. Each repetition runs every thread count
  # and build, alternating both orders, so that drifts in the machine's load hit all alike. The
  # yardstick (the reference's constant leaves at the same n and M, one thread) runs in the same
  # alternation, so its ratios are paired too.
  ns <- whole <- peak <- list()
  for (b in names(builds)) {
    ns[[b]] <- whole[[b]] <- setNames(rep(list(numeric(0)), length(threads)), threads)
    peak[[b]] <- setNames(rep(0, length(threads)), threads)
  }
  yard <- numeric(0)
  for (r in seq_len(opts$reps)) {
    t_order <- if (r %% 2 == 1) threads else rev(threads)
    for (t in t_order) {
      order <- if (r %% 2 == 1) names(builds) else rev(names(builds))
      if (t == threads[1] && !is.null(opts$ref) && opts$yardstick != "none")
        order <- if (r %% 2 == 1) c(order, "yard") else c("yard", order)
      # The reference only at its own thread counts (its Armadillo loops make more threads slow).
      for (b in order[order %in% c("new", "yard") | t %in% opts$threads_ref]) {
        if (b == "yard") {
          yard <- c(yard, run_case(opts$ref, n, M, opts$yardstick, "1",
                                   file.path(tmp, "yard.rds"))[["ns"]])
          next
        }
        out <- file.path(tmp, paste0(b, "_", t, ".rds"))
        v <- run_case(builds[[b]], n, M, leaves, t, out)
        ns[[b]][[t]] <- c(ns[[b]][[t]], v[["ns"]])
        whole[[b]][[t]] <- c(whole[[b]][[t]], v[["whole"]])
        peak[[b]][[t]] <- max(peak[[b]][[t]], v[["peak_mb"]])
      }
    }
  }
  one <- threads[1]
  for (t in threads) {
    row <- data.frame(n = n, M = M, leaves = leaves, threads = t,
                      ns_new = round(median(ns$new[[t]]), 1),
                      whole_new = round(median(whole$new[[t]]), 1),
                      peak_mb_new = round(peak$new[[t]]),
                      vs_1 = round(median(ns$new[[one]] / ns$new[[t]]), 2),
                      same_as_1 = identical(readRDS(file.path(tmp, paste0("new_", t, ".rds"))),
                                            readRDS(file.path(tmp, paste0("new_", one, ".rds")))))
    if (!is.null(opts$ref)) {
      has_ref <- t %in% opts$threads_ref
      ref_one <- opts$threads_ref[1]
      row$ns_ref <- if (has_ref) round(median(ns$ref[[t]]), 1) else NA
      row$vs_ref <- if (has_ref) round(median(ns$ref[[t]] / ns$new[[t]]), 2) else NA
      row$vs_ref_1 <- round(median(ns$ref[[ref_one]] / ns$new[[t]]), 2)
      row$same_draws <- same_draws(readRDS(file.path(tmp, paste0("new_", t, ".rds"))),
                                   readRDS(file.path(tmp, paste0("ref_", ref_one, ".rds"))))
      if (length(yard) && t == one) {
        row$ns_yard <- round(median(yard), 1)
        row$new_vs_yard <- round(median(ns$new[[t]] / yard), 2)
        if (has_ref) row$ref_vs_yard <- round(median(ns$ref[[t]] / yard), 2)
      }
    }
    print(row, row.names = FALSE)
    rows[[length(rows) + 1]] <- row
  }
}
if (length(rows)) {
  cat(sprintf(paste0("\nSetting %s; ns per tree per observation per iteration of the timed",
                   " iterations (ns_) and over the whole fit (whole_), median of %d;\nvs_1:",
                   " median of the paired ratios of this build's time on %s thread(s) to its",
                   " time here; same_as_1: its saved\ndraws identical to those; vs_ref: paired",
                   " ref/new ratios at the same threads, vs_ref_1: against the reference on",
                   " %s;\nsame_draws: the builds agree to 1e-9 relative; new_vs_yard, ref_vs_yard:",
                   " paired ratios to the reference's %s leaves. %s Load (uptime) at the end: %s\n"),
            opts$setting, opts$reps, one, opts$threads_ref[1], opts$yardstick, mode_note(),
            paste(readLines("/proc/loadavg"), collapse = " ")))
  print(do.call(rbind, lapply(rows, function(r) {
    r[setdiff(c("ns_yard", "new_vs_yard", "ref_vs_yard"), names(r))] <- NA
    r
  })), row.names = FALSE)
}

# Prediction at new points from the trees of one fit (n 1000, M 200) made with this build; both
# builds read the same fit. This build runs at every thread count, the reference at one; each
# repetition runs the reference and this build's thread counts in alternating order, and the
# speedup is the median of the paired ref/new ratios.
pred_rows <- list()
pred_threads <- threads
for (leaves in opts$predict) {
  fit <- file.path(tmp, paste0("fit-", leaves, ".rds"))
  run_case(opts$lib, 1000L, 200L, leaves, "1", fit, "trees")
  for (n_new in opts$n_new) {
    runs <- c(list(ref = c(opts$ref, "1"))[!is.null(opts$ref)],
              setNames(lapply(pred_threads, function(t) c(opts$lib, t)),
                       paste0("new", pred_threads)))
    sec <- lapply(runs, function(r) numeric(0))
    peak <- lapply(runs, function(r) 0)
    for (r in seq_len(opts$reps)) {
      order <- if (r %% 2 == 1) names(runs) else rev(names(runs))
      for (b in order) {
        v <- run_predict(runs[[b]][1], leaves, fit, n_new, runs[[b]][2],
                         file.path(tmp, paste0("pred-", b, ".rds")))
        sec[[b]] <- c(sec[[b]], v[["sec"]])
        peak[[b]] <- max(peak[[b]], v[["peak_mb"]])
      }
    }
    per <- function(s) 1e9 * median(s) / (v[["nd"]] * v[["M"]] * v[["n"]])
    for (t in pred_threads) {
      b <- paste0("new", t)
      row <- data.frame(leaves = leaves, M = v[["M"]], n_new = n_new, nd = v[["nd"]],
                        threads = t, ns_new = round(per(sec[[b]]), 1),
                        peak_mb_new = round(peak[[b]]))
      if (!is.null(opts$ref)) {
        got <- readRDS(file.path(tmp, paste0("pred-", b, ".rds")))
        want <- readRDS(file.path(tmp, "pred-ref.rds"))
        row$ns_ref <- round(per(sec$ref), 1)
        row$peak_mb_ref <- round(peak$ref)
        row$speedup <- round(median(sec$ref / sec[[b]]), 2)
        row$same_values <- identical(dim(got), dim(want)) &&
          all(abs(got - want) <= 1e-12 * pmax(abs(want), 1e-3))
      }
      # Every thread count must give the same bits as the first.
      row$identical <- identical(readRDS(file.path(tmp, paste0("pred-", b, ".rds"))),
                                 readRDS(file.path(tmp, paste0("pred-new", pred_threads[1], ".rds"))))
      print(row, row.names = FALSE)
      pred_rows[[length(pred_rows) + 1]] <- row
    }
  }
}
if (length(pred_rows)) {
  cat(sprintf(paste0("\nPrediction: ns per draw per tree per observation (fastest of up to 3",
                     " calls in a process, median of %d processes); the reference at one",
                     " thread; same_values: equal to its values to 1e-12 relative; identical: the same bits as",
                     " at the first thread count. %s\n"), opts$reps, mode_note()))
  print(do.call(rbind, pred_rows), row.names = FALSE)
}
unlink(tmp, recursive = TRUE)
