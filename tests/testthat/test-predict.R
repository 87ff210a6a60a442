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

test_that("the first tree's beta_log fixes the number of draws, which every tree must log", {
  fit <- hand_fit()
  d <- hand_data()
  longer <- fit
  longer[[2]]$beta_log <- c(fit[[2]]$beta_log, fit[[2]]$beta_log[3])
  expect_error(predict_fit(longer, d$X_cont, d$X_cat, d$Z),
               "[predict_Korvanith]: tree 2 of fit_list logs 4 draws but the first tree logs 3.",
               fixed = TRUE)
  shorter <- fit
  shorter[[1]]$beta_log <- fit[[1]]$beta_log[1:2]
  expect_error(predict_fit(shorter, d$X_cont, d$X_cat, d$Z),
               "[predict_Korvanith]: tree 2 of fit_list logs 3 draws but the first tree logs 2.",
               fixed = TRUE)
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

# One tree on continuous row 1 at 0.5 with one smooth input and two draws; two basis columns
# (two features, or the constant with an intercept).
one_input_fit <- function(activation = 1L) {
  list(list(change_log = "0 1 c 0.5 0 \n2 l 0 \n3 l 1 \n", phi_log = list(matrix(c(0, 1), 1, 2)),
            w_log = list(matrix(c(1, -2), 1, 2), matrix(c(0.5, 3), 1, 2)),
            b_log = list(col1(c(0.1, 0.2)), col1(c(-1, 2))),
            beta_log = list(list(`2` = col1(c(1, 2)), `3` = col1(c(-1, 0.5))),
                            list(`2` = col1(c(0.3, 1)), `3` = col1(c(2, -2)))),
            activation_option = activation, intercept_option = as.integer(activation == 8L)))
}

test_that("a 1 x 1 input is one observation where the trees need that kind of input", {
  x <- c(0.2, 0.7, 0.4)
  z <- c(-0.3, 0.8, 0.1)
  all <- predict_fit(one_input_fit(), matrix(x, 1), Z = matrix(z, 1))
  for (j in 1:3)
    expect_equal(predict_fit(one_input_fit(), matrix(x[j]), Z = matrix(z[j])), all[, j, drop = FALSE])
  expect_identical(get_bases_fit(one_input_fit(), matrix(x[2])),
                   get_bases_fit(one_input_fit(), matrix(x[c(2, 1, 3)], 1)))
  # The one categorical row of the hand fit, for one observation.
  d <- hand_data()
  j <- 4
  expect_equal(predict_fit(hand_fit(), d$X_cont[, j, drop = FALSE], matrix(d$X_cat[1, j]),
                           d$Z[, j, drop = FALSE]),
               hand_predict(hand_fit(), d)[, j, drop = FALSE], tolerance = 1e-12)
  # Where the trees do not use that kind, a 1 x 1 matrix stays a placeholder.
  expect_equal(predict_fit(one_input_fit(), matrix(x, 1), matrix(5L), matrix(z, 1)), all)
  expect_equal(dim(predict_fit(one_input_fit(8L), matrix(x, 1), Z = matrix(0))), c(2L, 3L))
  # Beside inputs of several observations it cannot be one either.
  expect_error(predict_fit(one_input_fit(), matrix(x[1]), Z = matrix(z, 1)),
               "[parse_training_data]: must provide non-smooth data!", fixed = TRUE)
  expect_error(predict_fit(one_input_fit(), matrix(x, 1), Z = matrix(z[1])),
               "[predict_Korvanith]: Z_mat is absent but the fit's trees use 1 smooth inputs.",
               fixed = TRUE)
})

test_that("smooth inputs must match the trees' w", {
  fit <- hand_fit()
  d <- hand_data()
  cases <- list(
    list(predict_fit, d$Z[1, , drop = FALSE],
         "[predict_Korvanith]: Z_mat holds 1 smooth inputs (rows) but the fit's trees use 2."),
    list(get_bases_fit, rbind(d$Z, 0),
         "[get_bases]: Z_mat holds 3 smooth inputs (rows) but the fit's trees use 2."),
    list(predict_fit, matrix(0),
         "[predict_Korvanith]: Z_mat is absent but the fit's trees use 2 smooth inputs."))
  for (case in cases)
    expect_error(case[[1]](fit, d$X_cont, d$X_cat, case[[2]]), case[[3]], fixed = TRUE)
  # get_bases evaluates no leaf, so it needs no smooth inputs.
  expect_identical(get_bases_fit(fit, d$X_cont, d$X_cat), get_bases_fit(fit, d$X_cont, d$X_cat, d$Z))
})

test_that("NA and NaN where the trees route or evaluate, and levels no rule places, are named", {
  fit <- hand_fit()
  d <- hand_data()
  j <- which(d$X_cont[1, ] < 0.5)[1]  # reaches tree 1's rule on row 2 at draw 2
  k <- which(d$X_cont[1, ] >= 0.5)[1]  # never does
  edit <- function(what, col, value, row = 1) {
    e <- d
    e[[what]][row, col] <- value
    e
  }
  e <- edit("X_cont", j, NaN, 2)
  expect_error(predict_fit(fit, e$X_cont, e$X_cat, e$Z), sprintf(
    "[predict_Korvanith]: X_cont has NA/NaN for continuous predictor 2 of observation %d, which tree 1 splits on at draw 2.",
    j), fixed = TRUE)
  # Both readers route the first observation.
  cases <- list(
    list(edit("X_cont", 1, NA), "X_cont has NA/NaN for continuous predictor 1 of observation 1, which tree 1 splits on at draw 1."),
    list(edit("X_cat", 1, NA), "X_cat has NA for categorical predictor 1 of observation 1, which tree 2 splits on at draw 1."),
    list(edit("X_cat", 1, 7L), "X_cat has level 7 for categorical predictor 1 of observation 1, which the rule of tree 2 at node 1 cannot place at draw 1."))
  for (case in cases) {
    e <- case[[1]]
    expect_error(predict_fit(fit, e$X_cont, e$X_cat, e$Z), paste0("[predict_Korvanith]: ", case[[2]]),
                 fixed = TRUE)
    expect_error(get_bases_fit(fit, e$X_cont, e$X_cat, e$Z), paste0("[get_bases]: ", case[[2]]),
                 fixed = TRUE)
  }
  # Past the first blocks of observations the first one that cannot be placed is named.
  big <- hand_data(1300)
  left <- which(big$X_cont[1, ] < 0.5)
  late <- c(left[left > 1100][1], left[left > 600 & left < 1000][1])
  big$X_cont[2, late] <- NaN
  expect_error(predict_fit(fit, big$X_cont, big$X_cat, big$Z), sprintf(
    "[predict_Korvanith]: X_cont has NA/NaN for continuous predictor 2 of observation %d, which tree 1 splits on at draw 2.",
    late[2]), fixed = TRUE)
  e <- edit("Z", 3, NaN, 2)
  expect_error(predict_fit(fit, e$X_cont, e$X_cat, e$Z),
               "[predict_Korvanith]: Z_mat has NA/NaN for smooth input 2 of observation 3.", fixed = TRUE)
  e <- edit("Z", 4, Inf, 1)
  expect_error(predict_fit(fit, e$X_cont, e$X_cat, e$Z),
               "[predict_Korvanith]: Z_mat has Inf for smooth input 1 of observation 4; smooth inputs must be finite numbers.",
               fixed = TRUE)
  expect_identical(get_bases_fit(fit, e$X_cont, e$X_cat, e$Z), get_bases_fit(fit, d$X_cont, d$X_cat, d$Z))
  # Values no rule reads change nothing: a NaN on a path the observation never takes, a row
  # no rule uses.
  e <- edit("X_cont", k, NaN, 2)
  expect_equal(predict_fit(fit, e$X_cont, e$X_cat, e$Z), hand_predict(fit, d), tolerance = 1e-12)
  expect_equal(predict_fit(fit, rbind(d$X_cont, NA), d$X_cat, d$Z), hand_predict(fit, d),
               tolerance = 1e-12)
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
