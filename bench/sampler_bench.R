# Sampler throughput over n x M x leaf models, and prediction from saved fits, this build
# against a reference build, in alternating processes; see sampler_bench.sh for the options.
opts <- list(lib = "build/rlib", ref = "build/ref-rlib", reps = 3L, n = c(1000L, 10000L),
             M = c(50L, 200L),
             leaves = c("constant", "constant_z", "cosine5", "cosine10", "cosine20"),
             predict = c("constant", "cosine10"), n_new = c(1000L, 10000L),
             threads = c(1L, 2L, 4L, 8L))
argv <- commandArgs(trailingOnly = TRUE)
for (a in argv) {
  kv <- strsplit(sub("^--", "", a), "=", fixed = TRUE)[[1]]
  if (length(kv) != 2 || !kv[1] %in% names(opts)) stop("unknown option: ", a)
  val <- strsplit(kv[2], ",", fixed = TRUE)[[1]]
  opts[[kv[1]]] <- if (is.numeric(opts[[kv[1]]])) as.integer(val) else val
}
if (opts$ref == "none") opts$ref <- NULL
for (o in c("leaves", "predict")) if (identical(opts[[o]], "none")) opts[[o]] <- character(0)

# Each case fits `iterations` and 3 * `iterations` iterations (sampler_case.R); the steady cost
# is the difference over 2 * `iterations`. Few enough that the slowest reference case stays
# within minutes.
# Constant leaves are cheap enough for ten times as many, which their timings need to rise
# above the clock's noise.
iterations <- function(n, leaves) {
  k <- if (n >= 10000L) 5L else 15L
  if (grepl("^constant", leaves)) 10L * k else k
}

run_case <- function(lib, n, M, leaves, out, ...) {
  line <- system2("Rscript", c("--vanilla", "bench/sampler_case.R", lib, n, M, leaves,
                               iterations(n, leaves), out, ...), stdout = TRUE,
                  env = "OMP_THREAD_LIMIT=1 OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1")
  v <- as.numeric(strsplit(trimws(tail(line, 1)), " +")[[1]])
  c(sec = v[1], whole = v[2], peak_mb = v[3] / 1024)
}

run_predict <- function(lib, leaves, fit, n_new, threads, out) {
  line <- system2("Rscript", c("--vanilla", "bench/predict_case.R", lib, leaves, fit, n_new, out),
                  stdout = TRUE,
                  env = sprintf("OMP_THREAD_LIMIT=%d OMP_NUM_THREADS=%d OPENBLAS_NUM_THREADS=1",
                                threads, threads))
  v <- as.numeric(strsplit(trimws(tail(line, 1)), " +")[[1]])
  c(sec = v[1], nd = v[2], M = v[3], n = v[4], peak_mb = v[5] / 1024)
}

# Same comparison as the pinned-draws test: 1e-9 relative, 1e-12 absolute floor.
same_draws <- function(a, b) {
  all(mapply(function(x, y) {
    identical(dim(x), dim(y)) && all(x == y | abs(x - y) <= 1e-9 * pmax(abs(y), 1e-3))
  }, a, b))
}

tmp <- tempfile("sampler_bench")
dir.create(tmp)
builds <- c(new = opts$lib, ref = opts$ref)
rows <- list()
for (n in opts$n) for (M in opts$M) for (leaves in opts$leaves) {
  sec <- list(new = numeric(0), ref = numeric(0))
  whole <- list(new = numeric(0), ref = numeric(0))
  peak <- list(new = 0, ref = 0)
  for (r in seq_len(opts$reps)) {
    # Alternate which build goes first, so drifts in the machine's load hit both alike.
    order <- if (r %% 2 == 1) names(builds) else rev(names(builds))
    for (b in order) {
      v <- run_case(builds[[b]], n, M, leaves, file.path(tmp, paste0(b, ".rds")))
      sec[[b]] <- c(sec[[b]], v[["sec"]])
      whole[[b]] <- c(whole[[b]], v[["whole"]])
      peak[[b]] <- max(peak[[b]], v[["peak_mb"]])
    }
  }
  per <- function(s, k) 1e9 * median(s) / (k * iterations(n, leaves) * M * n)
  row <- data.frame(n = n, M = M, leaves = leaves, ns_new = round(per(sec$new, 2), 1),
                    whole_new = round(per(whole$new, 3), 1), peak_mb_new = round(peak$new))
  if (!is.null(opts$ref)) {
    ratios <- sec$ref / sec$new
    row$ns_ref <- round(per(sec$ref, 2), 1)
    row$whole_ref <- round(per(whole$ref, 3), 1)
    row$peak_mb_ref <- round(peak$ref)
    row$speedup <- round(median(ratios), 2)
    row$same_draws <- same_draws(readRDS(file.path(tmp, "new.rds")),
                                 readRDS(file.path(tmp, "ref.rds")))
  }
  print(row, row.names = FALSE)
  rows[[length(rows) + 1]] <- row
}
if (length(rows)) {
  cat(sprintf(paste0("\nns per tree per observation per iteration past the start (ns_) and over",
                     " the whole fit (whole_),\nmedian of %d, one thread; speedup is the median of",
                     " the paired ref/new ratios of ns_\n"), opts$reps))
  print(do.call(rbind, rows), row.names = FALSE)
}

# Prediction at new points from the trees of one fit (n 1000, M 200) made with this build; both
# builds read the same fit. This build runs at every thread count, the reference at one; each
# repetition runs the reference and this build's thread counts in alternating order, and the
# speedup is the median of the paired ref/new ratios.
pred_rows <- list()
for (leaves in opts$predict) {
  fit <- file.path(tmp, paste0("fit-", leaves, ".rds"))
  run_case(opts$lib, 1000L, 200L, leaves, fit, "trees")
  for (n_new in opts$n_new) {
    runs <- c(list(ref = c(opts$ref, 1L))[!is.null(opts$ref)],
              setNames(lapply(opts$threads, function(t) c(opts$lib, t)),
                       paste0("new", opts$threads)))
    sec <- lapply(runs, function(r) numeric(0))
    peak <- lapply(runs, function(r) 0)
    for (r in seq_len(opts$reps)) {
      order <- if (r %% 2 == 1) names(runs) else rev(names(runs))
      for (b in order) {
        v <- run_predict(runs[[b]][1], leaves, fit, n_new, as.integer(runs[[b]][2]),
                         file.path(tmp, paste0("pred-", b, ".rds")))
        sec[[b]] <- c(sec[[b]], v[["sec"]])
        peak[[b]] <- max(peak[[b]], v[["peak_mb"]])
      }
    }
    per <- function(s) 1e9 * median(s) / (v[["nd"]] * v[["M"]] * v[["n"]])
    for (t in opts$threads) {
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
                                 readRDS(file.path(tmp, paste0("pred-new", opts$threads[1], ".rds"))))
      print(row, row.names = FALSE)
      pred_rows[[length(pred_rows) + 1]] <- row
    }
  }
}
if (length(pred_rows)) {
  cat(sprintf(paste0("\nPrediction: ns per draw per tree per observation (fastest of up to 3",
                     " calls in a process, median of %d processes); the reference at one",
                     " thread; same_values: equal to its values to 1e-12 relative; identical: the same bits as",
                     " at the first thread count\n"), opts$reps))
  print(do.call(rbind, pred_rows), row.names = FALSE)
}
unlink(tmp, recursive = TRUE)
