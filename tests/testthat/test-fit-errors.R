# Failures of the Gaussian fit: the driver's own checks and what passes through from below.

test_that("a Y_train of the wrong length stops before the header line and any draw", {
  d <- korv_sim(30)
  args <- korv_args(d, Y_train = c(d$y, 0), verbose = TRUE)
  set.seed(1)
  before <- seed_now()
  out <- capture.output(expect_error(
    korv_fit(args),
    "Number of observations in Y_train does not match number of rows in training design matrices",
    fixed = TRUE
  ))
  expect_identical(out, character(0))
  expect_identical(seed_now(), before)
})

test_that("categorical inputs without a level list stop after the header, before any draw", {
  args <- korv_args(korv_sim(30), cat_levels_list = NULL, verbose = TRUE)
  set.seed(1)
  before <- seed_now()
  out <- capture.output(expect_error(korv_fit(args), "Must provide list of categorical levels!",
                                     fixed = TRUE))
  expect_identical(out, "n_train = 30 n_test = 0 p_cont = 2  p_cat = 1  p_smooth = 1")
  expect_identical(seed_now(), before)
})

test_that("every bad argument of the Gaussian fit is named before any draw", {
  d <- korv_sim(30)
  y <- d$y
  cases <- c(fit_bad_cases(d), list(
    "sigma0 zero" = list(over = list(sigma0 = 0),
                         error = "[<routine>]: sigma0 must be a finite number above 0, not 0!"),
    "lambda NA" = list(over = list(lambda = NA),
                       error = "[<routine>]: lambda must be a finite number above 0, not NA!"),
    "nu negative" = list(over = list(nu = -1),
                         error = "[<routine>]: nu must be a finite number above 0, not -1!"),
    "Y_train NA" = list(over = list(Y_train = replace(y, 3, NA)),
                        error = "[<routine>]: Y_train is NA for observation 3; outcomes must be finite numbers!"),
    "Y_train infinite" = list(over = list(Y_train = replace(y, 30, -Inf)),
                              error = "[<routine>]: Y_train is -Inf for observation 30; outcomes must be finite numbers!"),
    "Y_train squares overflow" = list(over = list(Y_train = y * 1e300),
                                      error = "[<routine>]: the squares of Y_train sum to Inf, beyond the range of a double; scale the outcomes first!"),
    "lambda overflowing nu * lambda" = list(over = list(lambda = 1e308),
                                            error = "[<routine>]: nu * lambda is Inf, beyond the range of a double; choose a smaller lambda!"),
    "sigma0 far below beta_sd" = list(over = list(sigma0 = 1e-9),
                                      error = "[<routine>]: sigma0 is 1e-09 and beta_sd 0.111803: below sigma0 = 1.52691e-08 the prior part of a leaf's posterior precision (Phi'Phi / sigma^2 + I / beta_sd^2) is lost in rounding for a leaf with fewer observations than its 4 basis functions, whose likelihood and coefficients then cannot be computed; start from a larger sigma0 (the outcomes' sd is usual) or a smaller beta_sd!"),
    "sigma0 squared underflows" = list(over = list(sigma0 = 1e-200),
                                       error = "[<routine>]: sigma0 is 1e-200, whose square 0 or its reciprocal leaves the range of a double; scale the outcomes so that sigma0 is near 1!")
  ))
  expect_refused(cases, function(over) do.call(korv_args, c(list(d), over)), korv_fit,
                 "Korvanith_fit")
})

test_that("limits the sampler relies on are checked before any draw", {
  d <- korv_sim(30)
  test <- korv_test_inputs(10)
  cases <- list(
    list(list(nd = 0L), "[Korvanith_fit]: nd must be at least 1!"),
    list(list(thin = 0L), "[Korvanith_fit]: thin must be at least 1!"),
    list(list(burn = -1L), "[Korvanith_fit]: burn must be at least 0!"),
    list(list(verbose = TRUE, print_every = 0L),
         "[Korvanith_fit]: print_every must be at least 1 when verbose!"),
    list(list(D = -1L), "[Korvanith_fit]: D must be at least 0!"),
    list(list(intercept_option = -2L, D = 1L),
         "[Korvanith_fit]: intercept_option + D must be at least 0!"),
    list(list(nd = .Machine$integer.max, thin = 2L),
         "[Korvanith_fit]: burn + (nd - 1) * thin + 1 iterations exceed the largest int!"),
    list(list(beta_mean = c(0, 0, 0, 0, 0)),
         "[Korvanith_fit]: beta_mean has 5 values but a leaf has only intercept_option + D = 4 coefficients!"),
    list(list(rho_fixed = numeric(0)),
         "[Korvanith_fit]: rho_fixed has 0 values but there are 1 smooth inputs!"),
    list(list(unif_cuts = TRUE),
         "[Korvanith_fit]: unif_cuts has 1 entries but there are 2 continuous predictors!"),
    list(list(graph_split = logical(0)),
         "[Korvanith_fit]: graph_split has 0 entries but there are 1 categorical predictors!"),
    list(c(test[c("X_cont_test", "Z_mat_test")], list(X_cat_test = korv_none(TRUE))),
         "[Korvanith_fit]: X_cat_test has 1 rows and 1 columns but needs one row per row of X_cat_train (1) and one column per test observation (10)!"),
    list(c(test[c("X_cont_test", "X_cat_test")], list(Z_mat_test = korv_none())),
         "[Korvanith_fit]: Z_mat_test has 1 rows and 1 columns but needs one row per row of Z_mat_train (1) and one column per test observation (10)!"),
    list(c(test[c("X_cat_test", "Z_mat_test")], list(X_cont_test = test$X_cont_test[1, , drop = FALSE])),
         "[Korvanith_fit]: X_cont_test has 1 rows and 10 columns but needs one row per row of X_cont_train (2) and one column per test observation (10)!"),
    list(list(M = -1L), "[Korvanith_fit]: M must be at least 0!")
  )
  set.seed(1)
  before <- seed_now()
  for (case in cases) {
    args <- do.call(korv_args, c(list(data = d), case[[1]]))
    expect_error(korv_fit(args), case[[2]], fixed = TRUE)
  }
  expect_identical(seed_now(), before)
})

test_that("failures become R conditions with the C++ class chain", {
  e <- tryCatch(korv_fit(korv_args(korv_sim(30), nd = 0L)), error = identity)
  expect_identical(class(e), c("Rcpp::exception", "C++Error", "error", "condition"))
  expect_identical(conditionMessage(e), "[Korvanith_fit]: nd must be at least 1!")

  # errors of the linear-algebra layer are standard exceptions: here a leaf whose saved
  # coefficients do not match its basis
  fit <- hand_fit()
  fit[[1]]$beta_log[[1]][["2"]] <- matrix(0, 2, 1)
  d <- hand_data()
  e <- tryCatch(predict_fit(fit, d$X_cont, d$X_cat, d$Z), error = identity)
  expect_true(all(c("C++Error", "error", "condition") %in% class(e)))
  expect_match(class(e)[1], "^std::")
})

test_that("a fit that leaves the range of a double stops, naming the observation", {
  d <- korv_sim(30)
  test <- korv_test_inputs(10)
  test$Z_mat_test[1, 2] <- 1.7e308
  expect_error(korv_fit(do.call(korv_args, c(list(d), test))),
               "[Korvanith_fit]: the fit at test observation 2 is NaN at saved draw ", fixed = TRUE)
})

test_that("uniform cutpoints warn of continuous training values outside [-1, 1]", {
  d <- korv_sim(30)
  d$x_cont[2, ] <- d$x_cont[2, ] + 10
  text <- sprintf("X_cont_train has values from %s to %s for continuous predictor 2, but unif_cuts draws its cutpoints from [-1, 1]",
                  format(signif(min(d$x_cont[2, ]), 6)), format(signif(max(d$x_cont[2, ]), 6)))
  expect_warning(korv_fit(korv_args(d)), paste0("[Korvanith_fit]: ", text), fixed = TRUE)
  expect_warning(korv_prior(korv_prior_args(d)), paste0("[drawEnsemble]: ", text), fixed = TRUE)
  # the predictor's own cutpoints need no scaling
  expect_silent(korv_fit(korv_args(d, unif_cuts = c(TRUE, FALSE),
                                   cutpoints_list = list(NULL, seq(9, 11, by = 0.1)))))
  # a warning turned into an error ends the call before any draw, and R goes on
  old <- options(warn = 2)
  on.exit(options(old))
  set.seed(1)
  before <- seed_now()
  expect_error(korv_fit(korv_args(d)), "(converted from warning)", fixed = TRUE)
  expect_identical(seed_now(), before)
  options(old)
  set.seed(2)
  expect_true(all(is.finite(korv_fit(korv_args(korv_sim(30)))$sigma)))
})
