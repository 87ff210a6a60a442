# Tables of bad arguments: each case must end the call with an error that names what is wrong,
# before any random number is drawn.

seed_now <- function() get(".Random.seed", envir = globalenv())

# Every case is list(over = overrides of the argument list, error = expected text), where
# "<routine>" in the text stands for the routine's name. `make_args(over)` builds the arguments
# and `run(args)` calls the routine; console output is swallowed.
expect_refused <- function(cases, make_args, run, routine) {
  set.seed(1)
  for (nm in names(cases)) {
    case <- cases[[nm]]
    args <- make_args(case$over)
    before <- seed_now()
    msg <- gsub("<routine>", routine, case$error, fixed = TRUE)
    expect_error(capture.output(run(args)), msg, fixed = TRUE, info = nm)
    expect_identical(seed_now(), before, info = nm)
  }
}

# m with its entry (i, j) replaced by value.
with_entry <- function(m, i, j, value) {
  m[i, j] <- value
  m
}

# Bad arguments that the two fits and the prior draw share, by name, for the design korv_sim(30).
shared_bad_cases <- function(d) {
  list(
    "D not whole" = list(over = list(D = 2.5), error = "[<routine>]: D must be a whole number, not 2.5!"),
    "M NA" = list(over = list(M = NA_integer_), error = "[<routine>]: M must be a whole number, not NA!"),
    "M NaN" = list(over = list(M = NaN), error = "[<routine>]: M must be a whole number, not NaN!"),
    "M beyond int" = list(over = list(M = 3e9),
                          error = "[<routine>]: M must be a whole number in the int range, not 3e+09!"),
    "aux_int NA" = list(over = list(aux_int = NA_real_),
                        error = "[<routine>]: aux_int must be a whole number, not NA!"),
    "rule_diag NA" = list(over = list(rule_diag = NA),
                          error = "[<routine>]: rule_diag must be TRUE or FALSE, not NA!"),
    "verbose NA" = list(over = list(verbose = NA_real_),
                        error = "[<routine>]: verbose must be TRUE or FALSE, not NA!"),
    "M of length 2" = list(over = list(M = 1:2),
                           error = "[<routine>]: argument M: Expecting a single value: [extent=2]."),
    "graph_cut_type" = list(over = list(graph_cut_type = 5L),
                            error = "[<routine>]: graph_cut_type must be one of 0 to 4, not 5!"),
    "beta_mean NaN" = list(over = list(beta_mean = c(0, NaN)),
                           error = "[<routine>]: beta_mean[2] is NaN; prior means must be finite numbers!"),
    "alpha NA" = list(over = list(alpha = NA),
                      error = "[<routine>]: alpha must be a number in [0, 1], not NA!"),
    "alpha above 1" = list(over = list(alpha = 1.5),
                           error = "[<routine>]: alpha must be a number in [0, 1], not 1.5!"),
    "alpha infinite" = list(over = list(alpha = Inf),
                            error = "[<routine>]: alpha must be a number in [0, 1], not Inf!"),
    "beta NaN" = list(over = list(beta = NaN),
                      error = "[<routine>]: beta must be a finite number, not NaN!"),
    "D negative" = list(over = list(D = -1L), error = "[<routine>]: D must be at least 0!"),
    "intercept_option" = list(over = list(intercept_option = 2L),
                              error = "[<routine>]: intercept_option must be 0 or 1, not 2!"),
    "activation_option" = list(over = list(activation_option = 9L),
                               error = "[<routine>]: activation_option must be one of 1 to 8, not 9!"),
    "D too large" = list(over = list(D = 70000L),
                         error = "[<routine>]: the leaf-coefficient prior covariance ((intercept_option + D) squared) would have 70001 x 70001 entries, more than a matrix can hold!"),
    "raw inputs with D != p_smooth" = list(
      over = list(activation_option = 4L),
      error = "[<routine>]: activation_option 4 uses the smooth inputs themselves as the basis, so D must be the number of smooth inputs (1), not 3!"),
    "constant basis with D != 1" = list(
      over = list(activation_option = 8L),
      error = "[<routine>]: activation_option 8 has a single constant basis function, so D must be 1, not 3!"),
    "rho_option" = list(over = list(rho_option = 3L),
                        error = "[<routine>]: rho_option must be one of 0 to 2, not 3!"),
    "rho_fixed zero" = list(over = list(rho_fixed = 0),
                            error = "[<routine>]: rho_fixed[1] is 0; fixed length scales must be finite numbers above 0!"),
    "rho_alpha zero" = list(over = list(rho_option = 1L, rho_alpha = 0),
                            error = "[<routine>]: rho_alpha must be a finite number above 0, not 0!"),
    "rho_nu NA" = list(over = list(rho_option = 2L, rho_nu = NA),
                       error = "[<routine>]: rho_nu must be a finite number above 0, not NA!"),
    "rho_lambda negative" = list(over = list(rho_option = 1L, rho_lambda = -1),
                                 error = "[<routine>]: rho_lambda must be a finite number above 0, not -1!"),
    "X_cont_train NaN" = list(over = list(X_cont_train = with_entry(d$x_cont, 2, 5, NaN)),
                              error = "[<routine>]: X_cont_train is NaN for observation 5, predictor 2; continuous inputs must be numbers!"),
    "Z_mat_train infinite" = list(over = list(Z_mat_train = with_entry(d$z, 1, 4, Inf)),
                                  error = "[<routine>]: Z_mat_train is Inf for observation 4, input 1; smooth inputs must be finite numbers!"),
    "X_cat_train NA" = list(over = list(X_cat_train = with_entry(d$x_cat, 1, 6, NA_integer_)),
                            error = "[<routine>]: X_cat_train is NA for observation 6, predictor 1; categorical inputs must be level codes!"),
    "X_cat_train unknown level" = list(over = list(X_cat_train = with_entry(d$x_cat, 1, 6, 7L)),
                                       error = "[<routine>]: X_cat_train has level 7 for observation 6, predictor 1, which is not among the levels in cat_levels_list[[1]]!"),
    "unif_cuts NA" = list(over = list(unif_cuts = c(TRUE, NA)),
                          error = "[<routine>]: unif_cuts is NA for predictor 2; it must be TRUE or FALSE!"),
    "graph_split NA" = list(over = list(graph_split = NA),
                            error = "[<routine>]: graph_split is NA for predictor 1; it must be TRUE or FALSE!"),
    "cutpoints needed but NULL" = list(
      over = list(unif_cuts = c(TRUE, FALSE)),
      error = "[<routine>]: unif_cuts is FALSE for continuous predictor 2, whose cutpoints must then come from cutpoints_list, but it is NULL!"),
    "graph needed but NULL" = list(
      over = list(graph_split = TRUE),
      error = "[<routine>]: graph_split is TRUE for categorical predictor 1, whose level graph must then come from edge_mat_list, but it is NULL!"),
    "cutpoint NaN" = list(over = list(unif_cuts = c(FALSE, TRUE), cutpoints_list = list(c(0, NaN, 1), NULL)),
                          error = "[parse_cutpoints]: cutpoint 2 of X_cont[,1] is NaN; cutpoints must be finite numbers!"),
    "cutpoint NA first" = list(over = list(unif_cuts = c(FALSE, TRUE), cutpoints_list = list(c(NA, 0, 1), NULL)),
                               error = "[parse_cutpoints]: cutpoint 1 of X_cont[,1] is NA; cutpoints must be finite numbers!"),
    "cutpoint infinite" = list(over = list(unif_cuts = c(TRUE, FALSE), cutpoints_list = list(NULL, c(-1, Inf))),
                               error = "[parse_cutpoints]: cutpoint 2 of X_cont[,2] is Inf; cutpoints must be finite numbers!"),
    "level NA" = list(over = list(cat_levels_list = list(c(0:3, NA))),
                      error = "[parse_cat_levels]: the levels of X_cat[,1] include NA; level codes must be whole numbers!"),
    "level beyond the hex strings" = list(
      over = list(cat_levels_list = list(c(0, 1, 2, 3, 8))),
      error = "[parse_cat_levels]: level 8 of X_cat[,1] cannot be stored in a fit log: with 5 levels supplied, codes must lie in 0 to 7 (number the levels from 0 or from 1)!"),
    "negative level" = list(
      over = list(cat_levels_list = list(-1:3)),
      error = "[parse_cat_levels]: level -1 of X_cat[,1] cannot be stored in a fit log: with 5 levels supplied, codes must lie in 0 to 7 (number the levels from 0 or from 1)!"),
    "edge vertex NaN" = list(
      over = list(graph_split = TRUE, edge_mat_list = list(rbind(c(0, 1), c(1, NaN)))),
      error = "[parse_edge_mat]: row 2 of edge_mat_list[[1]] has vertex NaN; vertices must be level codes!"),
    "edge vertex beyond int" = list(
      over = list(graph_split = TRUE, edge_mat_list = list(rbind(c(0, 1), c(1e10, 2)))),
      error = "[parse_edge_mat]: row 2 of edge_mat_list[[1]] has vertex 1e+10; vertices must be level codes!"),
    "X_cat_train not whole" = list(over = list(X_cat_train = with_entry(d$x_cat + 0, 1, 6, 1.5)),
                                   error = "[<routine>]: X_cat_train is 1.5 for observation 6, predictor 1; categorical inputs must be whole numbers (level codes)!"),
    "level not whole" = list(over = list(cat_levels_list = list(c(0, 1, 2, 3, 1.5))),
                             error = "[parse_cat_levels]: cat_levels_list[[1]] holds 1.5; level codes must be whole numbers!"),
    "edge vertex not whole" = list(
      over = list(graph_split = TRUE, edge_mat_list = list(rbind(c(0, 1), c(1, 1.7)))),
      error = "[parse_edge_mat]: row 2 of edge_mat_list[[1]] has vertex 1.7; vertices must be level codes!"),
    "edge weights all 0" = list(
      over = list(graph_split = TRUE, edge_mat_list = list(rbind(c(0, 1, 0), c(1, 2, 0), c(2, 3, 0)))),
      error = "[parse_edge_mat]: row 1 of edge_mat_list[[1]] has weight 0; weights must be finite numbers above 0 (leave out an edge rather than weigh it 0)!"),
    "edge weights too large" = list(
      over = list(graph_split = TRUE, edge_mat_list = list(rbind(c(0, 1, 1e300), c(1, 2, 1e300), c(2, 3, 1e300)))),
      error = "[parse_edge_mat]: the weights of edge_mat_list[[1]] sum to 3e+300, but graph distances must stay within the int range; scale them down!"),
    "cutpoints element of another type" = list(
      over = list(unif_cuts = c(FALSE, TRUE), cutpoints_list = list(list(0, 1), NULL)),
      error = "[parse_cutpoints]: cutpoints_list[[1]]: Not compatible with requested type: [type=list; target=double]."),
    "levels element of another type" = list(
      over = list(cat_levels_list = list(list(0, 1, 2, 3))),
      error = "[parse_cat_levels]: cat_levels_list[[1]]: Not compatible with requested type: [type=list; target=integer]."),
    "edge element of another type" = list(
      over = list(graph_split = TRUE, edge_mat_list = list("0 1")),
      error = "[parse_graphs]: edge_mat_list[[1]]: Not compatible with requested type: [type=character; target=double]."),
    "unif_cuts longer than the predictors" = list(
      over = list(unif_cuts = c(TRUE, TRUE, TRUE)),
      error = "[<routine>]: unif_cuts has 3 entries but there are 2 continuous predictors!"),
    "graph_split longer than the predictors" = list(
      over = list(graph_split = c(FALSE, FALSE)),
      error = "[<routine>]: graph_split has 2 entries but there are 1 categorical predictors!"),
    "rho_fixed longer than the smooth inputs" = list(
      over = list(rho_fixed = c(1, 1, 1)),
      error = "[<routine>]: rho_fixed has 3 values but there are 1 smooth inputs!"),
    "rho_fixed without a finite reciprocal" = list(
      over = list(rho_fixed = 1e-310),
      error = "[<routine>]: rho_fixed[1] is 1e-310, whose reciprocal is beyond the range of a double!"),
    # one observation: its 1 x 1 categorical and smooth matrices would pass for placeholders
    "one training observation" = list(
      over = list(X_cont_train = d$x_cont[, 1, drop = FALSE], X_cat_train = d$x_cat[, 1, drop = FALSE],
                  Z_mat_train = d$z[, 1, drop = FALSE]),
      error = "[<routine>]: the training data hold 1 observation; at least 2 are needed, since a 1 x 1 input matrix cannot be told from the placeholder for an absent one!"),
    "edge weight negative" = list(
      over = list(graph_split = TRUE, edge_mat_list = list(rbind(c(0, 1, 1), c(1, 2, -0.5)))),
      error = "[parse_edge_mat]: row 2 of edge_mat_list[[1]] has weight -0.5; weights must be finite numbers above 0 (leave out an edge rather than weigh it 0)!")
  )
}

# Bad arguments of both fits (the probit fit has no sigma0, lambda and nu), for korv_sim(30).
fit_bad_cases <- function(d) {
  test <- korv_test_inputs(10)
  c(shared_bad_cases(d), list(
    "nd NaN" = list(over = list(nd = NaN), error = "[<routine>]: nd must be a whole number, not NaN!"),
    "save_trees NA" = list(over = list(save_trees = NA),
                           error = "[<routine>]: save_trees must be TRUE or FALSE, not NA!"),
    "prob_change NA" = list(over = list(prob_change = NA_real_),
                            error = "[<routine>]: prob_change must be a number in [0, 1], not NA!"),
    "prob_change above 1" = list(over = list(prob_change = 1.2),
                                 error = "[<routine>]: prob_change must be a number in [0, 1], not 1.2!"),
    "beta_sd zero" = list(over = list(beta_sd = 0),
                          error = "[<routine>]: beta_sd must be a finite number above 0, not 0!"),
    "beta_sd negative" = list(over = list(beta_sd = -1),
                              error = "[<routine>]: beta_sd must be a finite number above 0, not -1!"),
    "beta_sd squared underflows" = list(
      over = list(beta_sd = 1e-200),
      error = "[<routine>]: beta_sd^2 is 0; the prior variance of the leaf coefficients must be a finite number above 0!"),
    "prior determinant overflows" = list(
      over = list(beta_sd = 1e5, D = 40L),
      error = "[<routine>]: the prior covariance of the 41 leaf coefficients (beta_sd^2 times the identity) has determinant Inf, beyond the range of a double; choose a prior variance closer to 1!"),
    "split probability 1 below the root" = list(
      over = list(alpha = 1, beta = 0),
      error = "[<routine>]: with alpha = 1 and beta = 0 the split probability alpha / (1 + depth)^beta is 1 at depth 1; below the root it must stay below 1!"),
    "split probability rising to 1" = list(
      over = list(alpha = 0.5, beta = -1),
      error = "[<routine>]: with alpha = 0.5 and beta = -1 the split probability alpha / (1 + depth)^beta is 1 at depth 1; below the root it must stay below 1!"),
    "omega_option" = list(over = list(omega_option = 2L),
                          error = "[<routine>]: omega_option must be 0 or 1, not 2!"),
    "M negative" = list(over = list(M = -1L), error = "[<routine>]: M must be at least 0!"),
    "tree_depths too large" = list(
      over = list(M = 200000000L),
      error = "[<routine>]: tree_depths (iterations x M) would have 40 x 200000000 entries, more than a matrix can hold!"),
    "fit_train too large" = list(
      over = list(save_samples = TRUE, nd = 200000000L),
      error = "[<routine>]: fit_train (nd x training observations) would have 200000000 x 30 entries, more than a matrix can hold!"),
    "X_cont_test NA" = list(
      over = modifyList(test, list(X_cont_test = with_entry(test$X_cont_test, 1, 2, NA))),
      error = "[<routine>]: X_cont_test is NA for observation 2, predictor 1; continuous inputs must be numbers!"),
    "Z_mat_test NaN" = list(
      over = modifyList(test, list(Z_mat_test = with_entry(test$Z_mat_test, 1, 9, NaN))),
      error = "[<routine>]: Z_mat_test is NaN for observation 9, input 1; smooth inputs must be finite numbers!"),
    "X_cat_test unknown level" = list(
      over = modifyList(test, list(X_cat_test = with_entry(test$X_cat_test, 1, 3, 4L))),
      error = "[<routine>]: X_cat_test has level 4 for observation 3, predictor 1, which is not among the levels in cat_levels_list[[1]]!")
  ))
}
