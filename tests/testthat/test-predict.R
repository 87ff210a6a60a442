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
