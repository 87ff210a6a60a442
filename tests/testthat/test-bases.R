# Leaf bases from saved fits: get_bases at an observation, and eval_bases of them over a grid.
test_that("get_bases reports the leaf that the first observation reaches", {
  fit <- hand_fit()
  d <- hand_data()
  bases <- get_bases_fit(fit, d$X_cont, d$X_cat, d$Z)
  expect_length(bases, 3)
  for (i in 1:3) {
    expect_length(bases[[i]], 2)
    for (m in 1:2) {
      leaf <- hand_leaf(i, m, d$X_cont[, 1], d$X_cat[, 1])
      got <- bases[[i]][[m]]
      expect_named(got, c("beta", "omega", "b"))
      expect_identical(got$beta, fit[[m]]$beta_log[[i]][[leaf$id]])
      expect_identical(got$omega, fit[[m]]$w_log[[leaf$w]])
      expect_identical(got$b, fit[[m]]$b_log[[leaf$w]])
    }
  }
  # Intercept 1 with D = 2: beta one longer than b.
  expect_equal(dim(bases[[1]][[1]]$beta), c(3L, 1L))
  expect_equal(dim(bases[[1]][[1]]$b), c(2L, 1L))
})

test_that("eval_bases at the first observation's smooth inputs gives its predictions", {
  fit <- hand_fit()
  d <- hand_data()
  bases <- get_bases_fit(fit, d$X_cont, d$X_cat, d$Z)
  pred <- predict_fit(fit, d$X_cont, d$X_cat, d$Z)
  grid <- matrix(d$Z[, 1], nrow = 1)
  expect_equal(eval_bases_fit(bases, grid, 1L, 1L), pred[, 1, drop = FALSE], tolerance = 1e-12)
  expect_equal(eval_bases_fit(bases, grid, 1L, 1L, probit = TRUE), pnorm(pred[, 1, drop = FALSE]),
               tolerance = 1e-12)
})

leaf <- function(beta, omega = matrix(0, 2, 1), b = matrix(0, 1, 1)) {
  list(beta = beta, omega = omega, b = b)
}

test_that("eval_bases evaluates each leaf regression over the grid", {
  grid <- matrix(c(0.1, 0.2, 0.3, -1, 0, 2), 3, 2)
  w <- matrix(c(1, 2, -1, 0.5), 2, 2)
  b <- c(0.3, -0.2)
  # Activation 1 with intercept, several trees and draws; a later draw's extra tree is ignored.
  bases <- list(list(leaf(c(1, 2, 3), w, b), leaf(c(0, 1, 0), w, b)),
                list(leaf(c(2, 0, 0), w, b), leaf(c(1, 0, 0), w, b), leaf(c(9, 9, 9), w, b)))
  phi <- cbind(1, sqrt(2) * cos(sweep(grid %*% w, 2, b, "+")))
  want <- rbind(drop(phi %*% (c(1, 2, 3) + c(0, 1, 0))), rep(3, 3))
  expect_equal(eval_bases_fit(bases, grid, 1L, 1L), want, tolerance = 1e-12)
  # Activation 4: the grid itself; 8: constants; "omega" and "b" still present.
  expect_equal(eval_bases_fit(list(list(leaf(c(2, -1)))), grid, 4L, 0L),
               matrix(drop(grid %*% c(2, -1)), 1))
  expect_equal(eval_bases_fit(list(list(leaf(c(0.5, 0.25)))), grid, 8L, 1L), matrix(0.75, 1, 3))
  # A first draw without trees gives zeros (0.5 on the probability scale).
  expect_equal(eval_bases_fit(list(list(), bases[[1]]), grid, 1L, 1L), matrix(0, 2, 3))
  expect_equal(eval_bases_fit(list(list()), grid, probit = TRUE), matrix(0.5, 1, 3))
})

test_that("eval_bases rejects malformed leaves with R errors naming the fault", {
  grid <- matrix(0, 2, 2)
  cases <- list(
    list(list(1, 2, 3), "Object was created without names."),
    list(list(beta = 1, omega = matrix(0, 2, 1)), "Index out of bounds: [index='b']."),
    list(list(omega = matrix(0, 2, 1), b = 0), "Index out of bounds: [index='beta']."),
    list(leaf(1, omega = c(0, 0)), "Not a matrix."),
    list(leaf("a"), "Not compatible with requested type: [type=character; target=double]."),
    list(leaf(c(1, 2)),
         "[eval_bases]: the beta of tree 1 at draw 1 has 2 coefficients but with intercept_option 0 and activation_option 1 its basis has 1; both options must be those of the fit."))
  for (case in cases)
    expect_error(eval_bases_fit(list(list(case[[1]])), grid), case[[2]], fixed = TRUE)
  expect_output(expect_error(eval_bases_fit(list(list(leaf(1))), grid, 0L),
                            "[get_phi]: invalid activation option.", fixed = TRUE),
                "'0' passed as activation option.", fixed = TRUE)
})

test_that("eval_bases checks the grid against the leaves it evaluates", {
  expect_error(eval_bases_fit(list(list(leaf(1))), matrix(0, 2, 3)),
               "[eval_bases]: Z_mat has 3 columns (smooth inputs) but the omega of tree 1 at draw 1 has 2 rows.",
               fixed = TRUE)
  expect_error(eval_bases_fit(list(list(leaf(1))), matrix(c(0, NaN, 0, 0), 2, 2)),
               "[eval_bases]: Z_mat has NA/NaN at grid point 2, smooth input 1.", fixed = TRUE)
  expect_error(eval_bases_fit(list(list(leaf(1))), matrix(c(0, 0, 0, -Inf), 2, 2)),
               "[eval_bases]: Z_mat has -Inf at grid point 2, smooth input 2; grid values must be finite numbers.",
               fixed = TRUE)
  # A constant basis reads no grid values.
  expect_equal(eval_bases_fit(list(list(leaf(2))), matrix(NaN, 2, 3), 8L), matrix(2, 1, 2))
})

test_that("eval_bases prints its progress lines", {
  bases <- rep(list(list(leaf(1))), 7)
  out <- capture.output(v <- eval_bases_fit(bases, matrix(0, 1, 2), verbose = TRUE,
                                             print_every = 3L))
  expect_equal(out, c("Starting bases evaluations", "  Iteration: 0 of 7", "  Iteration: 3 of 7",
                      "  Iteration: 6 of 7"))
})

test_that("eval_bases on get_bases of an observation gives its predictions draw by draw", {
  for (name in c("continuous", "graph", "mixed")) {
    design <- reader_designs()[[name]]
    fit <- reader_fit(design, 1L)
    train <- reader_train(design)
    # Move observation j to the front: get_bases looks at the first column only.
    j <- 17
    first <- lapply(train, function(x) if (length(x) > 1) x[, c(j, seq_len(ncol(x))[-j]),
                                                            drop = FALSE] else x)
    bases <- do.call(get_bases_fit, c(list(fit$trees), first))
    expect_length(bases, 8)
    expect_length(bases[[1]], 6)
    grid <- matrix(train[[3]][, j], nrow = 1)
    expect_equal(eval_bases_fit(bases, grid, 1L, 1L), fit$fit_train[, j, drop = FALSE],
                 tolerance = 1e-8, info = name)
  }
})
