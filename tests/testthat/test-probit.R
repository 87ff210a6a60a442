# The probit fit: the Gaussian driver on latent outcomes, fits on the probability scale.

test_that("the probit result has the Gaussian keys, zero sigma and probabilities", {
  test <- korv_test_inputs()
  for (over in list(list(), c(test, list(save_samples = TRUE, sparse = TRUE, rule_diag = TRUE,
                                         save_trees = TRUE, rho_option = 1L)))) {
    common <- c(list(data = korv_sim(60)), over, M = 5L, nd = 3L, burn = 2L, thin = 2L)
    set.seed(4)
    gauss <- korv_fit(do.call(korv_args, common))
    set.seed(4)
    probit <- korv_probit_fit(do.call(korv_probit_args, common))
    expect_identical(names(probit), names(gauss))
    expect_identical(probit$sigma, matrix(0, 7, 1))
    for (key in intersect(names(probit), c("fit_train_mean", "fit_train", "fit_test_mean",
                                           "fit_test"))) {
      expect_identical(dim(probit[[key]]), dim(gauss[[key]]))
      expect_true(all(probit[[key]] >= 0 & probit[[key]] <= 1), info = key)
    }
  }
})

test_that("without trees every latent draw is around 0 and every fit is 0.5", {
  args <- korv_probit_args(korv_sim(30), M = 0L, nd = 4L, burn = 1L, save_samples = TRUE,
                           X_cont_test = korv_test_inputs(5)$X_cont_test,
                           X_cat_test = korv_test_inputs(5)$X_cat_test,
                           Z_mat_test = korv_test_inputs(5)$Z_mat_test)
  res <- korv_probit_fit(args)
  expect_identical(res$fit_train, matrix(0.5, 4, 30))
  expect_identical(res$fit_test_mean, matrix(0.5, 5, 1))
})

test_that("outcomes other than 0 and 1 stop before any draw, showing the first", {
  d <- korv_sim(3)
  cases <- list(list(y = c(0, 1, 2), line = " Outcome for observation i = 3 is 2"),
                list(y = c(0.5, 1, 0), line = " Outcome for observation i = 1 is 0.5"),
                list(y = c(1, NA, 0), line = " Outcome for observation i = 2 is nan"))
  for (case in cases) {
    args <- korv_probit_args(d, M = 2L)
    args$Y_train <- case$y
    set.seed(5)
    before <- seed_now()
    out <- capture.output(expect_error(korv_probit_fit(args),
                                       "For probit regression, all outcomes must be 1 or 0.",
                                       fixed = TRUE))
    expect_identical(out, case$line)
    expect_identical(seed_now(), before)
  }
  args <- korv_probit_args(d)
  args$Y_train <- c(TRUE, FALSE, TRUE)
  expect_silent(korv_probit_fit(args))
})

test_that("every bad argument of the probit fit is named before any draw", {
  d <- korv_sim(30)
  cases <- c(fit_bad_cases(d), list(
    "beta_sd far above the error scale 1" = list(over = list(beta_sd = 1e9),
                                                 error = "[<routine>]: beta_sd is 1e+09: with the probit's error scale 1, above beta_sd = 7.32218e+06 the prior part of a leaf's posterior precision (Phi'Phi / sigma^2 + I / beta_sd^2) is lost in rounding for a leaf with fewer observations than its 4 basis functions, whose likelihood and coefficients then cannot be computed; choose a smaller beta_sd!")
  ))
  expect_refused(cases, function(over) do.call(korv_probit_args, c(list(d), over)),
                 korv_probit_fit, "probit_Korvanith_fit")
})

test_that("the same seed gives the same probit fit, and the fit finds the signal", {
  d <- korv_sim(200, sd = 0.3)
  args <- korv_probit_args(d, M = 20L, nd = 30L, burn = 30L, save_samples = TRUE)
  set.seed(6)
  a <- korv_probit_fit(args)
  set.seed(6)
  expect_identical(korv_probit_fit(args), a)
  expect_gt(mean((a$fit_train_mean > 0.5) == (d$f > 0)), 0.85)
  expect_gt(mean(a$total_accept), 0)
})
