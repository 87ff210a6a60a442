# The .Call table and the conversions of the routine frame.

test_that("only .Call routines are registered, in table order with their argument counts", {
  table <- c(`_Korvanith_eval_bases` = 7L, `_Korvanith_get_bases` = 7L,
             `_Korvanith_predict_Korvanith` = 7L, `_Korvanith_probit_Korvanith_fit` = 41L,
             `_Korvanith_Korvanith_fit` = 44L, `_Korvanith_drawEnsemble` = 30L)
  reg <- getDLLRegisteredRoutines("Korvanith")
  expect_length(reg$.C, 0L)
  expect_length(reg$.Fortran, 0L)
  expect_length(reg$.External, 0L)
  calls <- vapply(reg$.Call, function(r) r$numParameters, 1L)
  expect_true("_Korvanith_Korvanith_fit" %in% names(calls))
  expect_identical(calls, table[names(table) %in% names(calls)])
})

test_that("R refuses a call with the wrong number of arguments", {
  args <- unname(korv_args())
  expect_error(do.call(.Call, c(list(Korvanith:::`_Korvanith_Korvanith_fit`), args[-44])),
               "Incorrect number of arguments (43), expecting 44", fixed = TRUE)
})

test_that("arguments are converted from the last to the first", {
  d <- korv_sim(30)
  expect_error(korv_fit(korv_args(d, M = 1:2)), "Expecting a single value: [extent=2].",
               fixed = TRUE)
  # two malformed arguments: the higher position (44) is reported
  expect_error(korv_fit(korv_args(d, D = 1:2, print_every = 1:3)),
               "Expecting a single value: [extent=3].", fixed = TRUE)
  expect_error(korv_fit(korv_args(d, X_cont_train = as.vector(d$x_cont))), "Not a matrix.",
               fixed = TRUE)
  expect_error(korv_fit(korv_args(d, X_cont_train = as.vector(d$x_cont), print_every = 1:2)),
               "Expecting a single value: [extent=2].", fixed = TRUE)
  expect_error(korv_fit(korv_args(d, nd = "a")), "Not compatible with requested type",
               fixed = TRUE)
})

test_that("an integer or logical argument that is NA, fractional or out of range is named", {
  fit <- hand_fit()
  h <- hand_data()
  cases <- list(
    list(quote(predict_fit(fit, h$X_cont, h$X_cat, h$Z, print_every = NA_integer_)),
         "[predict_Korvanith]: print_every must be a whole number, not NA!"),
    list(quote(predict_fit(fit, h$X_cont, h$X_cat, h$Z, verbose = NA)),
         "[predict_Korvanith]: verbose must be TRUE or FALSE, not NA!"),
    list(quote(get_bases_fit(fit, h$X_cont, h$X_cat, h$Z, print_every = 1.5)),
         "[get_bases]: print_every must be a whole number, not 1.5!"),
    list(quote(eval_bases_fit(list(), h$Z, activation = -Inf)),
         "[eval_bases]: activation_option must be a whole number in the int range, not -Inf!"),
    list(quote(eval_bases_fit(list(), h$Z, probit = NaN)),
         "[eval_bases]: probit must be TRUE or FALSE, not NA!"),
    list(quote(predict_fit(fit, as.vector(h$X_cont), h$X_cat, h$Z)),
         "[predict_Korvanith]: argument X_cont: Not a matrix.")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  # whole doubles and logicals are the numbers they stand for
  expect_identical(predict_fit(fit, h$X_cont, h$X_cat, h$Z, print_every = 2),
                   predict_fit(fit, h$X_cont, h$X_cat, h$Z, print_every = 2L))
})

test_that("lists given as other R values are converted by as.list", {
  d <- korv_sim(40)
  cuts <- list(seq(-1, 1, by = 0.1), seq(-1, 1, by = 0.1))
  args <- korv_args(d, unif_cuts = c(FALSE, FALSE), cutpoints_list = cuts, M = 3L, nd = 2L,
                    burn = 2L)
  set.seed(4)
  as_list <- korv_fit(args)
  for (other in list(as.data.frame(cuts), as.pairlist(cuts))) {
    args$cutpoints_list <- other
    set.seed(4)
    expect_identical(korv_fit(args), as_list)
  }
})

test_that("errors carry the .Call expression that was evaluated", {
  d <- korv_sim(30)
  dot_call <- function(args) {
    as.call(c(as.name(".Call"), as.name(".routine"), lapply(names(args), as.name)))
  }
  # a conversion error, then one raised by the working function
  for (args in list(korv_args(d, M = 1:2), korv_args(d, nd = 0L))) {
    err <- tryCatch(korv_fit(args), error = identity)
    expect_s3_class(err, "C++Error")
    expect_identical(conditionCall(err), dot_call(args))
  }
  err <- tryCatch(predict_fit(list()), error = identity)
  expect_identical(conditionCall(err),
                   quote(.Call(paste0("_Korvanith_", name), ..., PACKAGE = "Korvanith")))
  # through do.call the .Call holds the values themselves: the call is the one do.call built
  args <- unname(korv_args(d, nd = 0L))
  routine <- getNativeSymbolInfo("_Korvanith_Korvanith_fit", "Korvanith")
  err <- tryCatch(do.call(.Call, c(list(routine), args)), error = identity)
  expect_identical(conditionCall(err), as.call(c(list(.Call, routine), args)))
  err <- tryCatch(do.call(".Call", c(list(routine), args)), error = identity)
  expect_identical(conditionCall(err), as.call(c(list(as.name(".Call"), routine), args)))
  # another routine's .Call in the body of the function that forces this one is passed over
  force_it <- function(x) {
    if (FALSE) .Call("_Korvanith_get_bases", 1, 2, 3, 4, 5, 6, 7)
    x
  }
  err <- tryCatch(force_it(.Call("_Korvanith_predict_Korvanith", list(), 1, 2, 3, 4, 5, 6)),
                  error = identity)
  expect_identical(conditionCall(err),
                   quote(.Call("_Korvanith_predict_Korvanith", list(), 1, 2, 3, 4, 5, 6)))
})

test_that("an elapsed time limit ends a long fit, verbose or not, and R goes on", {
  d <- korv_sim(60)
  for (verbose in c(FALSE, TRUE)) {
    # far more iterations than the limit leaves time for
    args <- korv_args(d, M = 5L, nd = 100000L, burn = 0L, verbose = verbose, print_every = 1L)
    out <- capture.output(err <- tryCatch({
      setTimeLimit(elapsed = 0.5, transient = TRUE)
      korv_fit(args)
    }, error = identity, finally = setTimeLimit()))
    expect_match(conditionMessage(err), "reached elapsed time limit", fixed = TRUE)
    # a fit run to its end prints a line for every iteration
    if (verbose) expect_lt(length(out), 100000L)
  }
  args <- korv_args(d, M = 2L, nd = 2L, burn = 1L)
  set.seed(3)
  first <- korv_fit(args)
  set.seed(3)
  expect_identical(korv_fit(args), first)
})
