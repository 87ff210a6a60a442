# The fits' random draws, replayed one by one from R's own generator: the root leaves of the
# set-up, tree moves whose outcome is known, the coefficient draws, sigma and the probit latent
# values. Any reordering of the fit's draws shifts the stream and fails these tests.

two_pi <- 6.283185307179586

# One new leaf model from its prior: b, then rho, then w. `registry` lists the rho of every
# other leaf of the ensemble (the Polya urn reuses them); `reused` counts the inputs whose
# length scale came from it.
replay_leaf <- function(a, registry) {
  p <- nrow(a$Z_mat_train)
  b <- runif(a$D, 0, two_pi)
  rho <- a$rho_fixed[seq_len(p)]
  reused <- 0L
  if (a$rho_option != 0) {
    n_rho <- length(registry)
    for (j in seq_len(p)) {
      if (runif(1) < a$rho_alpha / (n_rho + a$rho_alpha)) {
        rho[j] <- if (a$rho_option == 1) {
          rgamma(1, a$rho_nu * 0.5) * ((a$rho_lambda * a$rho_nu) * 0.5)
        } else {
          (a$rho_lambda * a$rho_nu) / rchisq(1, a$rho_nu)
        }
      } else {
        # the g-th smallest registered value: one held by k leaves is taken with chance k / n
        g <- ceiling(n_rho * runif(1))
        rho[j] <- sort(vapply(registry, `[`, 0, j))[g]
        reused <- reused + 1L
      }
    }
  }
  w <- matrix(0, p, a$D)
  for (j in seq_len(p)) w[j, ] <- rnorm(a$D) / rho[j]
  list(b = matrix(b, ncol = 1), rho = rho, w = w, reused = reused)
}

# The rule proposed for a root: the kind, then the predictor, then the cutpoint on [-1, 1] or
# fair coin flips over the levels until both sides are non-empty.
replay_root_rule <- function(a) {
  p_cont <- nrow(a$X_cont_train)
  p_cat <- nrow(a$X_cat_train)
  if (p_cat / (p_cont + p_cat) > runif(1)) {
    v <- floor(runif(1) * p_cat)
    levels <- sort(unique(a$cat_levels_list[[v + 1]]))
    repeat {
      left <- runif(length(levels)) <= 0.5
      if (any(left) && any(!left)) break
    }
    return(list(is_cat = TRUE, v = v, l_vals = levels[left], r_vals = levels[!left],
                K = length(a$cat_levels_list[[v + 1]])))
  }
  v <- floor(runif(1) * p_cont)
  list(is_cat = FALSE, v = v, c = runif(1, -1, 1))
}

# Level set as written in a fit log: floor(K / 4) + 1 hex digits, level 4g the top bit of digit g.
level_hex <- function(levels, K) {
  digits <- vapply(0:(K %/% 4), function(g) sum(c(8, 4, 2, 1)[(4 * g + 0:3) %in% levels]), 0)
  paste(sprintf("%x", digits), collapse = "")
}

# Activation 1 with an intercept: [1, sqrt(2) cos(z w + b)], one row per observation.
leaf_basis <- function(z, leaf) {
  u <- t(z) %*% leaf$w
  u <- sweep(u, 2, drop(leaf$b), "+")
  cbind(1, cos(u) * 1.4142135623730951)
}

# The coefficient draw of one leaf: its posterior mean plus the normals taken through the
# Cholesky factor of the posterior precision (prior mean 0, prior sd beta_sd).
posterior_draw <- function(phi, r, sigma, beta_sd, normals) {
  P <- crossprod(phi) / sigma^2 + diag(ncol(phi)) / beta_sd^2
  U <- chol(P)
  solve(P, crossprod(phi, r) / sigma^2) + backsolve(U, normals)
}

# Standard normal conditioned on being at least a: rejection from the normal below 0, from a
# shifted exponential (exponential first, then the uniform) otherwise.
lo_trunc_std_norm <- function(a) {
  if (a < 0) {
    repeat {
      z <- rnorm(1)
      if (z >= a) return(z)
    }
  }
  alpha <- (a + sqrt(a * a + 4)) * 0.5
  repeat {
    e <- rexp(1, alpha)
    u <- runif(1)
    z <- e + a
    d <- z - alpha
    if (u <= exp((d * -0.5) * d)) return(z)
  }
}

# One pass of latent draws, observation by observation, around the current ensemble fit.
replay_latent <- function(y, fit) {
  vapply(seq_along(y), function(i) {
    mu <- fit[i]
    if (y[i] == 1) mu + lo_trunc_std_norm(0 - mu) else mu - lo_trunc_std_norm(mu - 0)
  }, 0)
}

# Replays a fit run with alpha = 0 (every grow rejected, so every tree stays its root leaf) from
# set.seed(seed), checking what the fit returned along the way. Returns the number of length
# scales reused from the urn.
replay_rooted_fit <- function(a, res, seed, probit = FALSE) {
  stopifnot(a$alpha == 0, a$burn == 0, a$thin == 1)
  set.seed(seed)
  M <- a$M
  n <- length(a$Y_train)
  k <- a$intercept_option + a$D
  reused <- 0L

  # Set-up: each root from an empty registry, all registered afterwards.
  roots <- lapply(seq_len(M), function(m) replay_leaf(a, list()))
  registry <- lapply(roots, `[[`, "rho")
  for (m in seq_len(M)) {
    t <- res$trees[[m]]
    expect_identical(t$change_log, "0 1 l 0 \n")
    expect_identical(t$b_log, list(roots[[m]]$b))
    expect_identical(t$w_log, list(roots[[m]]$w))
  }
  phi <- lapply(roots, function(leaf) leaf_basis(a$Z_mat_train, leaf))

  tree_fit <- matrix(0, n, M)
  # the set-up's latent pass, around the zero fit; iteration 1 draws its own before any tree
  if (probit) replay_latent(a$Y_train, rowSums(tree_fit))
  sigma <- if (probit) 1 else a$sigma0
  for (s in seq_len(a$nd)) {
    target <- if (probit) replay_latent(a$Y_train, rowSums(tree_fit)) else a$Y_train
    for (m in seq_len(M)) {
      runif(2)  # grow or prune, then grow: a single leaf always grows
      runif(1)  # the leaf to split, the root
      replay_root_rule(a)
      # the root's rho leaves the urn before the children draw; each child joins it at once
      others <- registry[-m]
      left <- replay_leaf(a, others)
      right <- replay_leaf(a, c(others, list(left$rho)))
      reused <- reused + left$reused + right$reused
      rexp(1)  # the acceptance test: the split probability 0 rejects whatever it draws
      beta <- res$trees[[m]]$beta_log[[s]][["1"]]
      expected <- posterior_draw(phi[[m]], target - rowSums(tree_fit[, -m, drop = FALSE]), sigma,
                                 a$beta_sd, rnorm(k))
      expect_equal(beta, expected, tolerance = 1e-12, info = paste("draw", s, "tree", m))
      tree_fit[, m] <- phi[[m]] %*% beta
    }
    if (probit) {
      expect_equal(res$fit_train[s, ], pnorm(rowSums(tree_fit)), tolerance = 1e-12)
    } else {
      expect_equal(res$fit_train[s, ], rowSums(tree_fit), tolerance = 1e-12)
      sse <- sum((a$Y_train - res$fit_train[s, ])^2)
      x <- rchisq(1, a$nu + n)
      expect_equal(res$sigma[s], sqrt((a$nu * a$lambda + sse) / x), tolerance = 1e-12,
                   info = paste("sigma of draw", s))
      sigma <- res$sigma[s]
    }
  }
  if (a$rho_option != 0) {
    # the registry ends as it began: the roots' length scales, one count each
    values <- sort(vapply(registry, `[`, 0, 1))
    expect_identical(res$rhos, list(cbind(values, 1, deparse.level = 0)))
  }
  reused
}

# Runs a rooted fit of 4 iterations from `seed`, replays it, and checks that the replay ends
# where the fit left R's generator.
check_rooted_fit <- function(rho_option, M, seed, probit = FALSE) {
  make_args <- if (probit) korv_probit_args else korv_args
  a <- make_args(korv_sim(25, seed = 4), alpha = 0, rho_option = rho_option, rho_alpha = 1,
                 M = M, nd = 4L, burn = 0L, save_samples = TRUE, save_trees = TRUE)
  set.seed(seed)
  res <- if (probit) korv_probit_fit(a) else korv_fit(a)
  after <- .Random.seed
  reused <- replay_rooted_fit(a, res, seed, probit)
  expect_identical(.Random.seed, after, info = paste("rho_option", rho_option))
  # with M >= 2 the urn must have handed out registered values, or its branch went untested
  if (rho_option != 0) expect_gt(reused, 0)
}

test_that("a rooted Gaussian fit draws leaves, moves, coefficients and sigma in a fixed order", {
  check_rooted_fit(rho_option = 0L, M = 2L, seed = 21)
  check_rooted_fit(rho_option = 1L, M = 3L, seed = 22)
})

test_that("a rooted probit fit draws one latent pass per iteration after the set-up pass", {
  check_rooted_fit(rho_option = 0L, M = 1L, seed = 23, probit = TRUE)
  check_rooted_fit(rho_option = 2L, M = 3L, seed = 24, probit = TRUE)
})

test_that("an accepted grow gives its rule and the left child the draws before the right's", {
  a <- korv_args(korv_sim(40, sd = 0.1, seed = 5), rho_option = 1L, rho_alpha = 1, M = 1L,
                 nd = 1L, burn = 0L, save_samples = TRUE, save_trees = TRUE)
  for (kind in c("c", "k")) {
    # the first seed whose single grow is accepted (its dump has three nodes), with this kind
    # of rule
    for (seed in 1:60) {
      set.seed(seed)
      res <- korv_fit(a)
      if (startsWith(res$trees[[1]]$change_log, paste("0 1", kind))) break
    }
    expect_true(startsWith(res$trees[[1]]$change_log, paste("0 1", kind)), info = kind)
    after <- .Random.seed

    set.seed(seed)
    replay_leaf(a, list())  # the root
    runif(3)  # grow, grow, the root
    rule <- replay_root_rule(a)
    left <- replay_leaf(a, list())  # the root's rho has left the urn
    right <- replay_leaf(a, list(left$rho))
    rexp(1)
    k <- a$intercept_option + a$D
    normals <- list(rnorm(k), rnorm(k))  # leaf 2, then leaf 3
    x <- rchisq(1, a$nu + length(a$Y_train))

    t <- res$trees[[1]]
    if (rule$is_cat) {
      go_left <- a$X_cat_train[rule$v + 1, ] %in% rule$l_vals
      rule_part <- paste("k", rule$v, rule$K, level_hex(rule$l_vals, rule$K),
                         level_hex(rule$r_vals, rule$K))
      expect_identical(t$phi_log, list())
    } else {
      go_left <- a$X_cont_train[rule$v + 1, ] < rule$c
      rule_part <- paste("c", sprintf("%.32g", rule$c), 0)
      expect_identical(t$phi_log, list(matrix(c(rule$v, 1), 1, 2)))
    }
    expect_identical(t$change_log, paste0("0 1 ", rule_part, " \n2 l 0 \n3 l 1 \n"))
    expect_identical(t$b_log, list(left$b, right$b))
    expect_identical(t$w_log, list(left$w, right$w))
    runs <- rle(sort(c(left$rho, right$rho)))
    expect_identical(res$rhos, list(cbind(runs$values, as.numeric(runs$lengths),
                                          deparse.level = 0)))

    # coefficients from each child's posterior, leaf 2's normals first
    fit <- numeric(length(a$Y_train))
    for (side in 1:2) {
      obs <- if (side == 1) go_left else !go_left
      leaf <- if (side == 1) left else right
      phi <- leaf_basis(a$Z_mat_train[, obs, drop = FALSE], leaf)
      expected <- posterior_draw(phi, a$Y_train[obs], a$sigma0, a$beta_sd, normals[[side]])
      expect_equal(t$beta_log[[1]][[as.character(side + 1)]], expected, tolerance = 1e-12)
      fit[obs] <- phi %*% expected
    }
    expect_equal(res$fit_train[1, ], fit, tolerance = 1e-12)
    sse <- sum((a$Y_train - res$fit_train[1, ])^2)
    expect_equal(res$sigma[1], sqrt((a$nu * a$lambda + sse) / x), tolerance = 1e-12)
    expect_identical(.Random.seed, after, info = kind)
  }
})
