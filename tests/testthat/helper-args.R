# Builds the 44 arguments of the Gaussian fit routine from simulated data, and calls it.

# The true regression function: a step in x1, a level effect and a smooth effect of z.
korv_truth <- function(x_cont, x_cat, z) {
  1.5 * (x_cont[1, ] > 0) - 1.5 * (x_cat[1, ] %in% c(0L, 1L)) + sin(3 * z[1, ])
}

# Simulated data: n observations with 2 continuous inputs on [-1, 1], one categorical input with
# levels 0..3 and one smooth input; `sd` is the noise level, `signal = FALSE` drops the signal.
korv_sim <- function(n = 200, sd = 0.5, seed = 1, signal = TRUE) {
  # leave the caller's random-number stream as it was
  old <- if (exists(".Random.seed", envir = globalenv())) get(".Random.seed", envir = globalenv())
  on.exit(if (!is.null(old)) assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  x_cont <- matrix(runif(2 * n, -1, 1), nrow = 2)
  x_cat <- matrix(sample(0:3, n, replace = TRUE), nrow = 1)
  storage.mode(x_cat) <- "integer"
  z <- matrix(runif(n, -1, 1), nrow = 1)
  f <- if (signal) korv_truth(x_cont, x_cat, z) else rep(0, n)
  list(y = f + rnorm(n, 0, sd), f = f, x_cont = x_cont, x_cat = x_cat, z = z, sd = sd)
}

# Placeholder for an absent input matrix.
korv_none <- function(integer = FALSE) if (integer) matrix(0L, 1, 1) else matrix(0, 1, 1)

# The full argument list in position order; every named override replaces one argument.
korv_args <- function(data = korv_sim(), ...) {
  M <- 20L
  D <- 3L
  args <- list(
    Y_train = data$y, X_cont_train = data$x_cont, X_cat_train = data$x_cat,
    Z_mat_train = data$z, X_cont_test = korv_none(), X_cat_test = korv_none(TRUE),
    Z_mat_test = korv_none(), unif_cuts = c(TRUE, TRUE), cutpoints_list = NULL,
    cat_levels_list = list(0:3), edge_mat_list = NULL, graph_split = FALSE,
    graph_cut_type = 0L, rule_diag = FALSE, aux_real = 0, aux_int = 0L, sparse = FALSE,
    spare_real_1 = 0, spare_real_2 = 0, prob_change = 0.2, beta_mean = 0,
    beta_sd = 1 / sqrt(M * (D + 1)), alpha = 0.95, beta = 2, sigma0 = sd(data$y),
    lambda = 0.1 * var(data$y), nu = 3, activation_option = 1L, intercept_option = 1L,
    omega_option = 0L, D = D, rho_option = 0L, rho_fixed = 1, rho_alpha = 1, rho_nu = 3,
    rho_lambda = 1, M = M, nd = 20L, burn = 20L, thin = 1L, save_samples = FALSE,
    save_trees = FALSE, verbose = FALSE, print_every = 100L
  )
  stopifnot(length(args) == 44L)
  korv_override(args, list(...))
}

# Replaces named arguments, keeping their positions; NULL is kept as a value.
korv_override <- function(args, over) {
  unknown <- setdiff(names(over), names(args))
  if (length(unknown)) stop("unknown argument(s): ", paste(unknown, collapse = ", "))
  for (nm in names(over)) args[nm] <- list(over[[nm]])
  args
}

# Test inputs for the same simulated design (continuous, categorical and smooth).
korv_test_inputs <- function(n = 30, seed = 2) {
  d <- korv_sim(n, seed = seed)
  list(X_cont_test = d$x_cont, X_cat_test = d$x_cat, Z_mat_test = d$z)
}

# Evaluates .Call(routine, Y_train, X_cont_train, ...) with the arguments bound by name, so that
# error conditions carry a readable call.
korv_fit <- function(args, routine = "_Korvanith_Korvanith_fit") {
  env <- list2env(args, parent = baseenv())
  assign(".routine", getNativeSymbolInfo(routine, "Korvanith"), envir = env)
  eval(as.call(c(as.name(".Call"), as.name(".routine"), lapply(names(args), as.name))), env)
}

# The 41 arguments of the probit fit: the Gaussian list without sigma0, lambda and nu, with the
# outcome turned into 0/1 (1 where the simulated outcome is positive).
korv_probit_args <- function(data = korv_sim(), ...) {
  data$y <- as.numeric(data$y > 0)
  args <- korv_args(data, ...)
  args[c("sigma0", "lambda", "nu")] <- NULL
  stopifnot(length(args) == 41L)
  args
}

korv_probit_fit <- function(args) korv_fit(args, "_Korvanith_probit_Korvanith_fit")

# The 30 arguments of the prior-draw routine for the same simulated design.
korv_prior_args <- function(data = korv_sim(), ...) {
  args <- list(
    X_cont_train = data$x_cont, X_cat_train = data$x_cat, Z_mat_train = data$z,
    unif_cuts = c(TRUE, TRUE), cutpoints_list = NULL, cat_levels_list = list(0:3),
    edge_mat_list = NULL, graph_split = FALSE, graph_cut_type = 0L, rule_diag = FALSE,
    aux_real = 0, aux_int = 0L, sparse = FALSE, spare_real_1 = 0, spare_real_2 = 0,
    beta_mean = 0, beta_var = 1, alpha = 0.95, beta = 2, activation_option = 1L,
    intercept_option = 1L, D = 3L, rho_option = 0L, rho_fixed = 1, rho_alpha = 1, rho_nu = 3,
    rho_lambda = 1, M = 10L, verbose = FALSE, print_every = 100L
  )
  stopifnot(length(args) == 30L)
  korv_override(args, list(...))
}

korv_prior <- function(args) korv_fit(args, "_Korvanith_drawEnsemble")
