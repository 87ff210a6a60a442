# Keys, order and shapes of the Gaussian fit's result list.

test_that("result keys come in their fixed order and only under their conditions", {
  test <- korv_test_inputs()
  all_on <- c(test, list(save_samples = TRUE, sparse = TRUE, rule_diag = TRUE,
                         save_trees = TRUE, rho_option = 1L))
  cases <- list(
    list(over = list(),
         keys = c("fit_train_mean", "sigma", "total_accept", "tree_depths", "var_count")),
    list(over = list(save_samples = TRUE),
         keys = c("fit_train_mean", "fit_train", "sigma", "total_accept", "tree_depths",
                  "var_count")),
    list(over = test,
         keys = c("fit_train_mean", "fit_test_mean", "sigma", "total_accept", "tree_depths",
                  "var_count")),
    list(over = list(sparse = TRUE, rho_option = 2L),
         keys = c("fit_train_mean", "sigma", "total_accept", "tree_depths", "var_count",
                  "theta", "rhos")),
    list(over = all_on,
         keys = c("fit_train_mean", "fit_train", "fit_test_mean", "fit_test", "sigma",
                  "total_accept", "tree_depths", "var_count", "trees", "theta", "aa_proposed",
                  "aa_rejected", "cat_proposed", "cat_rejected", "obl_proposed",
                  "obl_rejected", "rhos"))
  )
  for (case in cases) {
    args <- do.call(korv_args, c(list(data = korv_sim(60)), case$over, M = 5L, nd = 3L,
                                 burn = 2L))
    expect_identical(names(korv_fit(args)), case$keys)
  }
})

test_that("every option on gives the right shapes and consistent summaries", {
  n <- 80; n_test <- 25; M <- 6L; nd <- 4L; burn <- 3L; thin <- 2L
  total <- burn + (nd - 1L) * thin + 1L
  args <- korv_args(korv_sim(n), X_cont_test = korv_test_inputs(n_test)$X_cont_test,
                    X_cat_test = korv_test_inputs(n_test)$X_cat_test,
                    Z_mat_test = korv_test_inputs(n_test)$Z_mat_test,
                    save_samples = TRUE, sparse = TRUE, rule_diag = TRUE, save_trees = TRUE,
                    rho_option = 1L, M = M, nd = nd, burn = burn, thin = thin)
  set.seed(11)
  res <- korv_fit(args)
  expect_equal(dim(res$fit_train_mean), c(n, 1L))
  expect_equal(dim(res$fit_train), c(nd, n))
  expect_equal(dim(res$fit_test_mean), c(n_test, 1L))
  expect_equal(dim(res$fit_test), c(nd, n_test))
  for (key in c("sigma", "total_accept", "aa_proposed", "aa_rejected", "cat_proposed",
                "cat_rejected", "obl_proposed", "obl_rejected"))
    expect_equal(dim(res[[key]]), c(total, 1L), info = key)
  expect_equal(dim(res$tree_depths), c(total, M))
  expect_equal(dim(res$var_count), c(total, 3L))
  expect_true(all(res$theta == 1 / 3))
  expect_equal(dim(res$theta), c(total, 3L))

  # means are the averages of the saved draws
  expect_equal(res$fit_train_mean[, 1], colMeans(res$fit_train))
  expect_equal(res$fit_test_mean[, 1], colMeans(res$fit_test))

  expect_true(all(res$sigma > 0))
  expect_true(all(res$total_accept >= 0 & res$total_accept <= M))
  expect_true(all(res$aa_proposed + res$cat_proposed <= M))
  expect_true(all(res$aa_rejected <= res$aa_proposed & res$cat_rejected <= res$cat_proposed))
  expect_true(all(res$obl_proposed == 0 & res$obl_rejected == 0))

  # the last iteration is the last saved draw: its split counts and its length-scale registry
  # both agree with the leaves of the final ensemble
  leaves <- sum(vapply(res$trees, function(t) length(t$beta_log[[nd]]), 1L))
  expect_equal(sum(res$var_count[total, ]), leaves - M)
  expect_length(res$rhos, 1L)
  expect_equal(ncol(res$rhos[[1]]), 2L)
  expect_equal(sum(res$rhos[[1]][, 2]), leaves)
  expect_false(is.unsorted(res$rhos[[1]][, 1], strictly = TRUE))

  expect_length(res$trees, M)
  for (t in res$trees) {
    expect_named(t, c("change_log", "phi_log", "w_log", "b_log", "beta_log",
                      "activation_option", "intercept_option"))
    expect_length(t$beta_log, nd)
  }
})

test_that("fit logs: thin = 1 logs one dump then the accepted moves; thin > 1 a dump per draw", {
  args <- korv_args(korv_sim(60), save_trees = TRUE, M = 4L, nd = 5L, burn = 3L)
  set.seed(5)
  res <- korv_fit(args)
  for (t in res$trees) {
    stamps <- as.integer(regmatches(t$change_log, regexpr("^[0-9]+", t$change_log)))
    expect_identical(stamps[1], 0L)
    expect_true(startsWith(t$change_log[1], "0 1 "))
    expect_true(all(diff(stamps) > 0) && all(stamps < 5L))
    expect_length(t$beta_log, 5L)
  }

  set.seed(5)
  res <- korv_fit(modifyList(args, list(thin = 3L)))
  for (t in res$trees) {
    expect_length(t$change_log, 5L)
    expect_true(all(startsWith(t$change_log, "0 1 ")))
    expect_length(t$beta_log, 5L)
    # a dump lists every leaf of its draw, so each draw's leaves have w and b entries
    leaves <- vapply(t$beta_log, length, 1L)
    expect_equal(length(t$w_log), sum(leaves))
  }
})

test_that("edge shapes: no smooth inputs, no trees", {
  d <- korv_sim(50)
  res <- korv_fit(korv_args(d, Z_mat_train = korv_none(), rho_fixed = numeric(0),
                            rho_option = 1L, M = 3L, nd = 2L, burn = 1L))
  expect_identical(res$rhos, list())

  res <- korv_fit(korv_args(d, M = 0L, save_trees = TRUE, save_samples = TRUE, nd = 2L,
                            burn = 1L))
  expect_equal(dim(res$tree_depths), c(3L, 0L))
  expect_true(all(res$fit_train == 0) && all(res$fit_train_mean == 0))
  expect_identical(res$trees, list())
})

test_that("one test observation of one continuous predictor is kept beside a 0-row matrix", {
  # A 1 x 1 test matrix cannot be told from the placeholder; a 0-row matrix of the kind the
  # training data lack says that the test data are there.
  d <- korv_sim(40)
  d$x_cont <- d$x_cont[1, , drop = FALSE]
  args <- korv_args(d, X_cat_train = korv_none(TRUE), unif_cuts = TRUE, cat_levels_list = NULL,
                    X_cont_test = d$x_cont[, 1, drop = FALSE], X_cat_test = matrix(0L, 0, 1),
                    Z_mat_test = d$z[, 1, drop = FALSE], verbose = TRUE)
  set.seed(6)
  out <- capture.output(res <- korv_fit(args))
  expect_identical(out[1], "n_train = 40 n_test = 1 p_cont = 1  p_cat = 0  p_smooth = 1")
  expect_equal(res$fit_test_mean[1, 1], res$fit_train_mean[1, 1], tolerance = 1e-12)
})
