# Fits simulated data with continuous, categorical and smooth inputs through the registered
# Gaussian fit routine, reports how well it recovers the known function and noise level, and
# predicts held-out inputs from the fit's saved trees.
.libPaths(c(normalizePath("build/rlib"), .libPaths()))
library(Korvanith)

set.seed(2024)
n <- 500
n_out <- 300                                             # held out, predicted from the saved trees
noise_sd <- 0.5
f <- function(x_cont, x_cat, z) {
  2 * (x_cont[1, ] > 0) - 1.5 * (x_cat[1, ] %in% c(0L, 3L)) + sin(3 * z[1, ]) * (1 + x_cont[2, ])
}
simulate <- function(n) {
  x_cont <- matrix(runif(2 * n, -1, 1), nrow = 2)        # one column per observation
  x_cat <- matrix(sample(0:4, n, replace = TRUE), nrow = 1)
  storage.mode(x_cat) <- "integer"
  z <- matrix(runif(n, -1, 1), nrow = 1)
  list(x_cont = x_cont, x_cat = x_cat, z = z, truth = f(x_cont, x_cat, z))
}
train <- simulate(n)
out <- simulate(n_out)
x_cont <- train$x_cont; x_cat <- train$x_cat; z <- train$z; truth <- train$truth
y <- truth + rnorm(n, 0, noise_sd)

M <- 30L; D <- 5L; nd <- 200L; burn <- 200L
absent <- matrix(0, 1, 1)
args <- list(
  y, x_cont, x_cat, z, absent, matrix(0L, 1, 1), absent,
  unif_cuts = c(TRUE, TRUE), cutpoints_list = NULL, cat_levels_list = list(0:4),
  edge_mat_list = NULL, graph_split = FALSE, graph_cut_type = 0L, rule_diag = FALSE,
  aux_real = 0, aux_int = 0L, sparse = FALSE, 0, 0, prob_change = 0.2, beta_mean = 0,
  beta_sd = 1 / sqrt(M * (D + 1)), alpha = 0.95, beta = 2, sigma0 = sd(y),
  lambda = 0.1 * var(y), nu = 3, activation_option = 1L, intercept_option = 1L,
  omega_option = 0L, D = D, rho_option = 1L, rho_fixed = 1, rho_alpha = 1, rho_nu = 3,
  rho_lambda = 1, M = M, nd = nd, burn = burn, thin = 1L, save_samples = FALSE,
  save_trees = TRUE, verbose = TRUE, print_every = 100L
)
stopifnot(length(args) == 44L)

elapsed <- system.time(
  fit <- do.call(.Call, c(list(getNativeSymbolInfo("_Korvanith_Korvanith_fit", "Korvanith")),
                          unname(args)))
)[["elapsed"]]

sampled <- seq(burn + 1, burn + nd)
cat("\n")
cat(sprintf("training RMSE against the true function: %.3f (sd of the true function %.3f)\n",
            sqrt(mean((fit$fit_train_mean[, 1] - truth)^2)), sd(truth)))
pred <- .Call(getNativeSymbolInfo("_Korvanith_predict_Korvanith", "Korvanith"), fit$trees,
              out$x_cont, out$x_cat, out$z, FALSE, FALSE, 100L)
cat(sprintf("held-out RMSE against the true function: %.3f (%d new inputs, from the trees)\n",
            sqrt(mean((colMeans(pred) - out$truth)^2)), n_out))
cat(sprintf("posterior mean of sigma: %.3f (true noise sd %.3f)\n",
            mean(fit$sigma[sampled, 1]), noise_sd))
cat(sprintf("mean accepted moves per iteration: %.2f of %d trees\n",
            mean(fit$total_accept[, 1]), M))
cat(sprintf("elapsed: %.2f s for %d iterations\n", elapsed, burn + nd))
