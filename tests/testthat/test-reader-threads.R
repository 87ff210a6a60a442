# The readers split their observations into fixed blocks and may run the blocks on threads:
# every thread count must give the same bits.

test_that("prediction, get_bases and eval_bases give identical results at 1, 2 and 4 threads", {
  # The children run four threads, past the two that CRAN's checks allow.
  skip_on_cran()
  fits <- readRDS(test_path("pinned-draws.rds"))
  cases <- pinned_reader_cases(fits, list())[c("constant", "cosine_rho1_graph")]
  # Enough points that a draw's evaluation passes the size at which threads are woken (points
  # times basis columns summed over the trees: 5 trees of 1 and of 5 columns here).
  n <- 110000
  inputs <- lapply(cases, function(case) pinned_reader_inputs(case$over, n))
  grid <- t(pinned_sim(n, 43)$z)
  job <- tempfile(fileext = ".rds")
  on.exit(unlink(job), add = TRUE)
  saveRDS(list(cases = cases, inputs = inputs, grid = grid), job)

  child <- c(
    "args <- commandArgs(TRUE)",
    "job <- readRDS(args[1])",
    "call <- function(name, ...) .Call(paste0('_Korvanith_', name), ..., PACKAGE = 'Korvanith')",
    "library(Korvanith, lib.loc = args[3])",
    "out <- Map(function(case, x) {",
    "  bases <- call('get_bases', case$trees, x$X_cont, x$X_cat, x$Z, FALSE, FALSE, 1L)",
    "  list(predict = call('predict_Korvanith', case$trees, x$X_cont, x$X_cat, x$Z,",
    "                      case$probit, FALSE, 1L),",
    "       bases = bases,",
    "       eval = call('eval_bases', bases, job$grid, case$activation, case$intercept,",
    "                   case$probit, FALSE, 1L))",
    "}, job$cases, job$inputs)",
    "saveRDS(out, args[2])")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script), add = TRUE)
  writeLines(child, script)
  lib <- dirname(find.package("Korvanith"))
  run <- function(threads) {
    out <- tempfile(fileext = ".rds")
    on.exit(unlink(out))
    status <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script, job, out, lib),
                      env = sprintf("OMP_NUM_THREADS=%d OMP_THREAD_LIMIT=%d", threads, threads))
    expect_equal(status, 0L)
    readRDS(out)
  }
  one <- run(1L)
  for (threads in c(2L, 4L)) expect_identical(run(threads), one, info = paste(threads, "threads"))
})
