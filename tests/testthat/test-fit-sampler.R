# Reproducibility and statistical sanity of the Gaussian fit on simulated data.

test_that("the same seed and arguments give identical results", {
  args <- korv_args(korv_sim(60), X_cont_test = korv_test_inputs(15)$X_cont_test,
                    X_cat_test = korv_test_inputs(15)$X_cat_test,
                    Z_mat_test = korv_test_inputs(15)$Z_mat_test, save_samples = TRUE,
                    save_trees = TRUE, rule_diag = TRUE, rho_option = 1L, M = 5L, nd = 5L,
                    burn = 5L)
  set.seed(42)
  a <- korv_fit(args)
  after_a <- runif(1)
  set.seed(42)
  b <- korv_fit(args)
  after_b <- runif(1)
  expect_identical(a, b)
  expect_identical(after_a, after_b)
  set.seed(43)
  expect_false(identical(korv_fit(args)$sigma, a$sigma))
})

test_that("the fit recovers the signal and the noise level", {
  d <- korv_sim(300, sd = 0.5, seed = 7)
  args <- korv_args(d, M = 20L, nd = 150L, burn = 150L)
  set.seed(7)
  res <- korv_fit(args)
  rmse <- sqrt(mean((res$fit_train_mean[, 1] - d$f)^2))
  expect_lt(rmse, 0.4 * sd(d$f))
  sig <- res$sigma[-(1:150), 1]
  q <- quantile(sig, c(0.005, 0.995))
  expect_true(q[1] < 0.5 && 0.5 < q[2], info = paste(q, collapse = " "))
})

test_that("with no signal sigma stays near the outcome's standard deviation", {
  d <- korv_sim(300, sd = 1, seed = 8, signal = FALSE)
  set.seed(8)
  res <- korv_fit(korv_args(d, M = 20L, nd = 100L, burn = 100L))
  expect_lt(abs(mean(res$sigma[-(1:100), 1]) / sd(d$y) - 1), 0.1)
})

test_that("a categorical predictor with a single level is never split, and the fit goes on", {
  d <- korv_sim(40)
  d$x_cat[] <- 2L
  for (graph in c(FALSE, TRUE)) {
    fit <- korv_fit(korv_args(d, cat_levels_list = list(2L), graph_split = graph,
                              edge_mat_list = if (graph) list(matrix(0, 0, 2)), nd = 40L))
    expect_true(all(fit$var_count[, 3] == 0))
    expect_gt(sum(fit$var_count[, 1:2]), 0)
  }
  prior <- korv_prior(korv_prior_args(d, cat_levels_list = list(2L), M = 50L))
  expect_false(any(grepl(" k ", unlist(lapply(prior$trees, `[[`, "change_log")), fixed = TRUE)))
  expect_gt(sum(prior$num_leafs > 1), 0)
})

test_that("D = 0 leaves fit an intercept alone, in the fits and in the prior draw", {
  d <- korv_sim(40)
  set.seed(5)
  fit <- korv_fit(korv_args(d, D = 0L, beta_sd = 1 / sqrt(20), save_trees = TRUE, nd = 5L))
  expect_true(all(is.finite(fit$fit_train_mean)))
  expect_identical(dim(fit$trees[[1]]$w_log[[1]]), c(1L, 0L))
  prior <- korv_prior(korv_prior_args(d, D = 0L, M = 20L))
  expect_true(all(is.finite(prior$fit)))
  expect_identical(dim(prior$trees[[1]]$w_log[[1]]), c(1L, 0L))
})
