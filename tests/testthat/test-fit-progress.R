# Header and progress lines of a verbose fit.

test_that("progress lines follow warm-up, first sampling and last iteration", {
  cases <- list(
    list(burn = 0L, nd = 1L, thin = 1L, every = 100L,
         lines = "  MCMC Iteration: 0 of 1; Sampling"),
    list(burn = 3L, nd = 2L, thin = 2L, every = 2L,
         lines = c("  MCMC Iteration: 0 of 6; Warmup", "  MCMC Iteration: 2 of 6; Warmup",
                   "  MCMC Iteration: 3 of 6; Sampling", "  MCMC Iteration: 4 of 6; Sampling",
                   "  MCMC Iteration: 6 of 6; Sampling")),
    list(burn = 2L, nd = 3L, thin = 1L, every = 100L,
         lines = c("  MCMC Iteration: 0 of 5; Warmup", "  MCMC Iteration: 2 of 5; Sampling",
                   "  MCMC Iteration: 5 of 5; Sampling")),
    list(burn = 4L, nd = 1L, thin = 1L, every = 100L,
         lines = c("  MCMC Iteration: 0 of 5; Warmup", "  MCMC Iteration: 4 of 5; Sampling"))
  )
  d <- korv_sim(40)
  for (case in cases) {
    args <- korv_args(d, M = 2L, burn = case$burn, nd = case$nd, thin = case$thin,
                      verbose = TRUE, print_every = case$every)
    out <- capture.output(invisible(korv_fit(args)))
    expect_identical(out[1], "n_train = 40 n_test = 0 p_cont = 2  p_cat = 1  p_smooth = 1")
    expect_identical(out[-1], case$lines)
  }
})
