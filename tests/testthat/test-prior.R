# Prior ensemble draws: the result list, the identities between its entries, replay of its
# trees by prediction, progress lines and bad input.

prior_keys <- c("fit", "trees", "tree_fits", "leaf", "num_leafs", "num_singletons", "num_empty",
                "max_leaf_size", "min_leaf_size", "kernel")

# Types and shapes of every entry, and every identity that ties the entries together.
expect_consistent_draw <- function(res, n, M) {
  expect_named(res, prior_keys)
  expect_true(is.double(res$fit) && is.null(dim(res$fit)))
  expect_length(res$fit, n)
  expect_true(is.list(res$trees))
  expect_length(res$trees, M)
  expect_true(is.double(res$tree_fits))
  expect_equal(dim(res$tree_fits), c(n, M))
  expect_true(is.integer(res$leaf))
  expect_equal(dim(res$leaf), c(n, M))
  for (key in prior_keys[5:9]) {
    expect_true(is.integer(res[[key]]) && is.null(dim(res[[key]])), info = key)
    expect_length(res[[key]], M)
  }
  expect_true(is.double(res$kernel))
  expect_equal(dim(res$kernel), c(n, n))

  expect_equal(res$fit, rowSums(res$tree_fits), tolerance = 1e-12)
  if (M == 0) return(invisible())

  # kernel(i, j): share of trees where i and j share a leaf of at least 2; diagonal likewise
  together <- matrix(0, n, n)
  for (m in seq_len(M)) {
    id <- res$leaf[, m]
    together <- together + (outer(id, id, "==") & outer(id != 0, id != 0, "&"))
  }
  expect_equal(res$kernel, together / M, tolerance = 1e-12)
  expect_true(isSymmetric(res$kernel))

  for (m in seq_len(M)) {
    id <- res$leaf[, m]
    shared <- table(id[id != 0])
    expect_true(all(shared >= 2))
    expect_equal(res$num_leafs[m],
                 res$num_singletons[m] + res$num_empty[m] + length(shared))
    expect_equal(sum(shared) + res$num_singletons[m], n)
    sizes <- c(as.integer(shared), rep(1L, res$num_singletons[m]), rep(0L, res$num_empty[m]))
    expect_equal(res$max_leaf_size[m], max(sizes))
    expect_equal(res$min_leaf_size[m], min(sizes))
    expect_equal(res$min_leaf_size[m] == 0L, res$num_empty[m] > 0L)
  }
  for (tr in res$trees) {
    expect_named(tr, c("change_log", "phi_log", "w_log", "b_log", "beta_log",
                       "activation_option", "intercept_option"))
    expect_length(tr$change_log, 1L)
    expect_length(tr$beta_log, 1L)
  }
}

path_graph <- list(rbind(c(0, 1), c(1, 2), c(2, 3)))

test_that("a draw is consistent and prediction from its trees gives its fit", {
  d <- korv_sim(60)
  z2 <- rbind(d$z, d$x_cont[1, ]^2)
  cases <- list(
    default = list(),
    one_tree = list(M = 1L),
    tanh_no_intercept = list(activation_option = 2L, intercept_option = 0L, D = 2L),
    gamma_length_scales = list(rho_option = 1L, M = 25L),
    inverse_chi_square = list(rho_option = 2L),
    two_smooth_inputs = list(Z_mat_train = z2, rho_fixed = c(1, 0.5)),
    graph_partitions = list(edge_mat_list = path_graph, graph_split = TRUE),
    given_cutpoints = list(unif_cuts = c(FALSE, FALSE),
                           cutpoints_list = list(seq(-1, 1, by = 0.1), seq(-1, 1, by = 0.5))),
    coefficient_prior = list(beta_mean = c(1, -1), beta_var = 4)
  )
  for (nm in names(cases)) {
    args <- do.call(korv_prior_args, c(list(d), cases[[nm]]))
    set.seed(21)
    res <- korv_prior(args)
    expect_consistent_draw(res, ncol(d$x_cont), args$M)
    pred <- predict_fit(res$trees, args$X_cont_train, args$X_cat_train, args$Z_mat_train)
    expect_equal(pred, matrix(res$fit, nrow = 1), tolerance = 1e-8, info = nm)
  }
  expect_true(all(korv_prior(korv_prior_args(d, M = 1L))$kernel %in% c(0, 1)))
})

test_that("the same seed gives the same draw, and the draw uses R's generator", {
  args <- korv_prior_args(korv_sim(40), rho_option = 1L)
  set.seed(3)
  a <- korv_prior(args)
  after <- runif(1)
  set.seed(3)
  expect_identical(korv_prior(args), a)
  expect_identical(runif(1), after)
  set.seed(4)
  expect_false(identical(korv_prior(args)$fit, a$fit))
})

test_that("alpha and beta set the split probability", {
  d <- korv_sim(50)
  set.seed(8)
  stump <- korv_prior(korv_prior_args(d, alpha = 0, M = 20L))
  expect_true(all(stump$num_leafs == 1L))
  expect_true(all(stump$kernel == 1))

  leaves <- function(...) {
    set.seed(9)
    mean(korv_prior(korv_prior_args(d, M = 400L, ...))$num_leafs)
  }
  default <- leaves()
  expect_lt(leaves(alpha = 0.5), default)
  expect_lt(default, leaves(beta = 0.5))
})

test_that("verbose prints one line per print_every trees, numbered from 1", {
  args <- korv_prior_args(korv_sim(20), M = 7L, verbose = TRUE, print_every = 3L)
  out <- capture.output(res <- korv_prior(args))
  expect_equal(out, c("Drawing tree 1 of 7", "Drawing tree 4 of 7", "Drawing tree 7 of 7"))
})

test_that("bad input ends the call with a clear error before any draw", {
  d <- korv_sim(20)
  cases <- list(
    list(list(verbose = TRUE, print_every = 0L),
         "[drawEnsemble]: print_every must be at least 1 when verbose!"),
    list(list(M = -1L), "[drawEnsemble]: M must be at least 1!"),
    # the kernel is a share of the trees, which no tree leaves undefined
    list(list(M = 0L), "[drawEnsemble]: M must be at least 1!"),
    list(list(beta_mean = rep(0, 5)),
         "[drawEnsemble]: beta_mean has 5 values but a leaf has only intercept_option + D = 4 coefficients!"),
    list(list(Z_mat_train = rbind(d$z, d$z)),
         "[drawEnsemble]: rho_fixed has 1 values but there are 2 smooth inputs!"),
    list(list(unif_cuts = TRUE),
         "[drawEnsemble]: unif_cuts has 1 entries but there are 2 continuous predictors!"),
    list(list(cat_levels_list = NULL), "Must provide list of categorical levels!"),
    list(list(X_cont_train = korv_none(), X_cat_train = korv_none(TRUE)),
         "[parse_training_data]: must provide non-smooth data!")
  )
  set.seed(1)
  before <- seed_now()
  for (case in cases) {
    args <- do.call(korv_prior_args, c(list(d), case[[1]]))
    expect_error(capture.output(korv_prior(args)), case[[2]], fixed = TRUE)
  }
  expect_identical(seed_now(), before)
})

test_that("every bad argument of the prior draw is named before any draw", {
  d <- korv_sim(30)
  cases <- c(shared_bad_cases(d), list(
    "beta_var zero" = list(over = list(beta_var = 0),
                           error = "[<routine>]: beta_var must be a finite number above 0, not 0!"),
    "beta_var NA" = list(over = list(beta_var = NA),
                         error = "[<routine>]: beta_var must be a finite number above 0, not NA!"),
    "split probability stays at alpha" = list(
      over = list(alpha = 0.5, beta = 0),
      error = "[<routine>]: with alpha = 0.5 and beta = 0 the split probability alpha / (1 + depth)^beta stays at alpha >= 1/2 at every depth, so the expected size of a tree is unbounded; choose beta > 0, or alpha < 0.5 with beta = 0!"),
    "split probability rises" = list(
      over = list(alpha = 0.01, beta = -2),
      error = "[<routine>]: with alpha = 0.01 and beta = -2 the split probability alpha / (1 + depth)^beta rises with depth, so the expected size of a tree is unbounded; choose beta > 0!"),
    "trees reach the depth limit" = list(
      over = list(alpha = 0.95, beta = 0.25),
      error = "[<routine>]: with alpha = 0.95 and beta = 0.25 a tree needs a split at depth 30, below which node ids run out, with probability ")
  ))
  expect_refused(cases, function(over) do.call(korv_prior_args, c(list(d), over)), korv_prior,
                 "drawEnsemble")
})

test_that("split settings whose trees stay small are drawn, however unusual", {
  d <- korv_sim(40)
  set.seed(2)
  # constant split probability below 1/2, a root that always splits, a slowly falling one
  for (over in list(list(alpha = 0.3, beta = 0), list(alpha = 1, beta = 3),
                    list(alpha = 0.95, beta = 0.35))) {
    res <- korv_prior(do.call(korv_prior_args, c(list(d, M = 30L), over)))
    expect_consistent_draw(res, 40L, 30L)
  }
  res <- korv_prior(korv_prior_args(d, alpha = 1, beta = 3, M = 30L))
  expect_true(all(res$num_leafs >= 2L))
})

test_that("a kernel too large to allocate is R's allocation error", {
  n <- 1e6
  args <- korv_prior_args(list(x_cont = matrix(0.5, 1, n), x_cat = korv_none(TRUE),
                               z = korv_none()),
                          unif_cuts = TRUE, cat_levels_list = NULL, M = 1L)
  expect_error(korv_prior(args), "cannot allocate vector of size")
  expect_length(korv_prior(korv_prior_args(korv_sim(10), M = 2L))$fit, 10L)
})
