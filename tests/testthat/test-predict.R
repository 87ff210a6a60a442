# Prediction from saved fit logs: hand-written logs, the number of draws, and a fit's own trees.
test_that("prediction replays hand-written logs draw by draw", {
  fit <- hand_fit()
  d <- hand_data()
  want <- hand_predict(fit, d)
  got <- predict_fit(fit, d$X_cont, d$X_cat, d$Z)
  expect_equal(dim(got), c(3L, ncol(d$X_cont)))
  expect_equal(got, want, tolerance = 1e-12)
  expect_equal(predict_fit(fit, d$X_cont, d$X_cat, d$Z, probit = TRUE), pnorm(want),
               tolerance = 1e-12)
})

test_that("the first tree's beta_log fixes the number of draws", {
  fit <- hand_fit()
  d <- hand_data()
  fit[[2]]$beta_log <- c(fit[[2]]$beta_log, fit[[2]]$beta_log[3])
  expect_equal(nrow(predict_fit(fit, d$X_cont, d$X_cat, d$Z)), 3L)
  fit[[1]]$beta_log <- fit[[1]]$beta_log[1:2]
  expect_equal(predict_fit(fit, d$X_cont, d$X_cat, d$Z), hand_predict(hand_fit(), d)[1:2, ],
               tolerance = 1e-12)
})

single_leaf_fit <- function(draws) {
  list(list(change_log = "0 1 l 0 \n", phi_log = list(), w_log = list(matrix(1, 1, 1)),
            b_log = list(matrix(0, 1, 1)),
            beta_log = lapply(seq_len(draws), function(i) list(`1` = matrix(i, 1, 1))),
            activation_option = 8L, intercept_option = 0L))
}

test_that("a single dump gives one row and verbose prints its progress lines", {
  x <- matrix(runif(6), 2, 3)
  expect_equal(predict_fit(single_leaf_fit(1), x), matrix(1, 1, 3))
  out <- capture.output(p <- predict_fit(single_leaf_fit(7), x, verbose = TRUE, print_every = 3L))
  expect_equal(p, matrix(1:7, 7, 3))
  expect_equal(out, c("nd = 7 M = 1 n = 3 p_cont = 2 p_cat = 0 p_smooth = 0",
                      "  Iteration: 0 of 7", "  Iteration: 3 of 7", "  Iteration: 6 of 7"))
})

test_that("prediction from a fit's trees reproduces its saved fits", {
  for (name in names(reader_designs())) {
    design <- reader_designs()[[name]]
    train <- reader_train(design)
    for (thin in c(1L, 3L)) for (probit in c(FALSE, TRUE)) {
      fit <- reader_fit(design, thin, probit)
      info <- paste(name, "thin", thin, if (probit) "probit" else "gaussian")
      expect_true(any(fit$tree_depths > 0), info = info)
      got <- do.call(predict_fit, c(list(fit$trees), train, probit = probit))
      expect_equal(got, fit$fit_train, tolerance = 1e-8, info = info)
      got <- do.call(predict_fit, c(list(fit$trees), design$test, probit = probit))
      expect_equal(got, fit$fit_test, tolerance = 1e-8, info = info)
    }
  }
})

test_that("level codes a fit log cannot store are refused; codes it can store predict", {
  d <- korv_sim(80)
  base <- list(data = d, X_cont_train = korv_none(), unif_cuts = logical(0), M = 6L, nd = 5L,
               burn = 10L, save_samples = TRUE, save_trees = TRUE)
  # a factor that lost its level 3: codes 1, 2, 5 of three levels, of which 5 has no bit
  lost <- d$x_cat
  lost[] <- c(1L, 2L, 5L, 5L)[d$x_cat + 1L]
  msg <- paste("[parse_cat_levels]: level 5 of X_cat[,1] cannot be stored in a fit log: with 3",
               "levels supplied, codes must lie in 0 to 3 (number the levels from 0 or from 1)!")
  refused <- c(base, list(X_cat_train = lost, cat_levels_list = list(c(1L, 2L, 5L))))
  expect_error(korv_fit(do.call(korv_args, refused)), msg, fixed = TRUE)
  expect_error(korv_prior(korv_prior_args(d, X_cat_train = lost,
                                          cat_levels_list = list(c(1L, 2L, 5L)))),
               msg, fixed = TRUE)

  # codes with a gap that the four-level strings still hold (0 to 7): every saved rule keeps
  # every level, so the saved trees route every observation as the sampler did
  gap <- d$x_cat
  gap[] <- c(0L, 1L, 2L, 7L)[d$x_cat + 1L]
  kept <- c(base, list(X_cat_train = gap, cat_levels_list = list(c(0L, 1L, 2L, 7L))))
  set.seed(7)
  fit <- korv_fit(do.call(korv_args, kept))
  expect_true(any(fit$var_count > 0))
  expect_equal(predict_fit(fit$trees, korv_none(), gap, d$z), fit$fit_train, tolerance = 1e-8)
})
