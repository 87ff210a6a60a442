# Short fits whose whole results are pinned to values recorded from an earlier build
# (pinned-draws.rds, written by tools/record-pinned-draws.R): any change to the sampler's
# arithmetic must leave its chain, and so these results, as they were.

# Three smooth inputs, so that w has several rows and the length scales several entries.
pinned_sim <- function(n, seed) {
  d <- korv_sim(n, seed = seed)
  old <- if (exists(".Random.seed", envir = globalenv())) get(".Random.seed", envir = globalenv())
  on.exit(if (!is.null(old)) assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed + 100)
  d$z <- rbind(d$z, matrix(runif(2 * n, -1, 1), nrow = 2))
  d
}

# Each case: the routine, the seed and the overrides of korv_args / korv_probit_args.
pinned_cases <- function() {
  d <- pinned_sim(80, 21)
  te <- korv_test_inputs(20, seed = 22)
  te$Z_mat_test <- rbind(te$Z_mat_test, matrix(seq(-1, 1, length.out = 40), nrow = 2))
  cycle <- matrix(c(0, 1, 1, 2, 2, 3, 3, 0), ncol = 2, byrow = TRUE)
  no_smooth <- list(Z_mat_train = korv_none(), Z_mat_test = korv_none())
  saved <- list(save_samples = TRUE, save_trees = TRUE, rule_diag = TRUE, rho_fixed = c(1, 1, 1),
                M = 5L, nd = 6L, burn = 6L)
  base <- c(list(data = d), te, saved)
  # base with the given arguments replaced or added (NULL kept as a value)
  with <- function(...) {
    out <- base
    over <- c(...)
    for (nm in names(over)) out[nm] <- list(over[[nm]])
    out
  }
  cases <- list(
    constant = list(probit = FALSE, seed = 1, over = with(list(
      activation_option = 8L, intercept_option = 0L, D = 1L, rho_option = 0L))),
    constant_no_smooth = list(probit = TRUE, seed = 2, over = with(list(
      activation_option = 8L, intercept_option = 0L, D = 1L, thin = 3L), no_smooth)),
    constant_intercept = list(probit = FALSE, seed = 3, over = with(list(
      activation_option = 8L, intercept_option = 1L, D = 1L, prob_change = 0.5))),
    linear = list(probit = FALSE, seed = 4, over = with(list(
      activation_option = 4L, intercept_option = 1L, D = 3L, rho_option = 1L, thin = 3L))),
    cosine_rho0 = list(probit = FALSE, seed = 5, over = with(list(
      activation_option = 1L, intercept_option = 1L, D = 4L, rho_option = 0L,
      rho_fixed = c(0.5, 1, 2), omega_option = 1L))),
    cosine_rho1_graph = list(probit = TRUE, seed = 6, over = with(list(
      activation_option = 1L, intercept_option = 1L, D = 4L, rho_option = 1L,
      X_cont_train = korv_none(), X_cont_test = korv_none(), unif_cuts = logical(0),
      edge_mat_list = list(cycle), graph_split = TRUE, graph_cut_type = 0L))),
    cosine_rho1_thin = list(probit = FALSE, seed = 7, over = with(list(
      activation_option = 1L, intercept_option = 0L, D = 6L, rho_option = 1L,
      rho_lambda = 0.05, thin = 3L, prob_change = 0.4))),
    cosine_rho2_probit = list(probit = TRUE, seed = 8, over = with(list(
      activation_option = 1L, intercept_option = 1L, D = 3L, rho_option = 2L, thin = 3L,
      X_cat_train = korv_none(TRUE), X_cat_test = korv_none(TRUE), cat_levels_list = NULL)))
  )
  # The other activations, each in a short fit of its own.
  for (act in c(2L, 3L, 5L, 6L, 7L)) {
    cases[[paste0("activation_", act)]] <- list(probit = FALSE, seed = 10 + act, over = with(list(
      activation_option = act, intercept_option = 1L, D = 3L, rho_option = 1L)))
  }
  cases
}

pinned_run <- function(case) {
  set.seed(case$seed)
  if (case$probit) korv_probit_fit(do.call(korv_probit_args, case$over))
  else korv_fit(do.call(korv_args, case$over))
}

# Differences between two results: numbers to 1e-9 relative (with a floor of 1e-12 for values
# that rounding leaves near 0), everything else exactly. Returns the paths that differ.
pinned_diff <- function(got, want, path = "") {
  if (is.list(want)) {
    if (!is.list(got) || !identical(names(got), names(want)) || length(got) != length(want))
      return(path)
    return(unlist(lapply(seq_along(want), function(k) {
      pinned_diff(got[[k]], want[[k]], paste0(path, "/", if (is.null(names(want))) k else names(want)[k]))
    })))
  }
  if (is.double(want)) {
    if (!is.double(got) || !identical(dim(got), dim(want)) || length(got) != length(want))
      return(path)
    same_na <- identical(is.na(got), is.na(want))
    ok <- is.na(want) | (got == want) |
      abs(got - want) <= 1e-9 * pmax(abs(want), 1e-3)
    if (!same_na || !all(ok[!is.na(want)])) return(path)
    return(NULL)
  }
  if (!identical(got, want)) path else NULL
}

# The readers' values from the pinned fits' trees and from one deep prior draw, recorded by
# tools/record-pinned-readings.R into pinned-readings.rds: a change to how prediction or the
# grid evaluation computes may change rounding, never the values.

# New points of the kinds of input a case was fitted on, enough for several blocks of them.
pinned_reader_inputs <- function(over, n = 300) {
  d <- pinned_sim(n, 41)
  absent <- function(x) !is.null(x) && length(x) == 1
  list(X_cont = if (absent(over$X_cont_train)) korv_none() else d$x_cont,
       X_cat = if (absent(over$X_cat_train)) korv_none(TRUE) else d$x_cat,
       Z = if (absent(over$Z_mat_train)) korv_none() else d$z)
}

# A prior draw whose trees grow deep, with oblique and categorical rules.
pinned_prior_trees <- function() {
  set.seed(9)
  korv_prior(korv_prior_args(pinned_sim(80, 21), M = 10L, alpha = 0.99, beta = 0.5, D = 5L,
                             rho_fixed = c(1, 0.5, 2), rule_diag = TRUE))$trees
}

# Each case's trees and how to read them: the pinned fits' (from pinned-draws.rds) and the
# prior draw's (recorded with the readings).
pinned_reader_cases <- function(fits, prior_trees) {
  cases <- lapply(pinned_cases(), function(case) {
    list(over = case$over, probit = case$probit, activation = case$over$activation_option,
         intercept = case$over$intercept_option)
  })
  for (name in names(cases)) cases[[name]]$trees <- fits[[name]]$trees
  cases$prior <- list(over = list(), probit = FALSE, activation = 1L, intercept = 1L,
                      trees = prior_trees)
  cases
}

# Prediction at the new points, and eval_bases over a grid of 40 of them of the bases that
# get_bases reports at the first.
pinned_read <- function(case) {
  x <- pinned_reader_inputs(case$over)
  bases <- get_bases_fit(case$trees, x$X_cont, x$X_cat, x$Z)
  grid <- t(pinned_sim(40, 43)$z)
  list(predict = predict_fit(case$trees, x$X_cont, x$X_cat, x$Z, probit = case$probit),
       eval_bases = eval_bases_fit(bases, grid, case$activation, case$intercept, case$probit))
}
