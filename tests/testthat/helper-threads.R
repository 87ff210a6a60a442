# Fits for the thread-invariance test, and a runner that makes them in a child R process with a
# given thread cap, so that the test session itself stays within its two threads. The data are
# large enough (past 64k observations) that the passes over leaves and observations and the
# sigma step's sum all share their work out to threads.

thread_cases <- function() {
  d <- korv_sim(70000, seed = 31)
  te <- korv_test_inputs(5000, seed = 32)
  base <- c(list(data = d), te,
            list(M = 4L, nd = 3L, burn = 3L, save_samples = TRUE, save_trees = TRUE))
  # base with the given arguments replaced or added (NULL kept as a value)
  with <- function(...) {
    out <- base
    over <- c(...)
    for (nm in names(over)) out[nm] <- list(over[[nm]])
    out
  }
  no_smooth <- list(Z_mat_train = korv_none(), Z_mat_test = korv_none())
  graph <- list(X_cont_train = korv_none(), X_cont_test = korv_none(), unif_cuts = logical(0),
                edge_mat_list = list(matrix(c(0, 1, 1, 2, 2, 3), ncol = 2, byrow = TRUE)),
                graph_split = TRUE)
  list(
    constant = list(probit = FALSE, seed = 1, over = with(no_smooth, list(
      activation_option = 8L, intercept_option = 0L, D = 1L))),
    cosine_rho1 = list(probit = FALSE, seed = 2, over = with(list(
      rho_option = 1L, prob_change = 0.5))),
    categorical_graph = list(probit = FALSE, seed = 3, over = with(graph)),
    probit = list(probit = TRUE, seed = 4, over = with(list(rho_option = 1L)))
  )
}

thread_run <- function(case) {
  set.seed(case$seed)
  if (case$probit) korv_probit_fit(do.call(korv_probit_args, case$over))
  else korv_fit(do.call(korv_args, case$over))
}

# Every case of thread_cases() fitted in a child R process on `threads` threads.
run_with_threads <- function(threads) {
  out <- tempfile(fileext = ".rds")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(c(out, script)))
  lib <- dirname(find.package("Korvanith"))
  helpers <- normalizePath(test_path(c("helper-args.R", "helper-threads.R")))
  writeLines(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
    "library(Korvanith)",
    sprintf("for (f in %s) source(f)", paste(deparse(helpers), collapse = "")),
    sprintf("saveRDS(lapply(thread_cases(), thread_run), %s)", deparse(out))
  ), script)
  env <- paste0(c("OMP_NUM_THREADS=", "OMP_THREAD_LIMIT="), threads)
  status <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), env = env)
  if (status != 0) stop("the fits on ", threads, " threads failed")
  readRDS(out)
}
