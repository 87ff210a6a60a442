# Hand-built fit logs with known answers, and direct R evaluations of them, so the readers
# can be checked without running the sampler.

call_routine <- function(name, ...) .Call(paste0("_Korvanith_", name), ..., PACKAGE = "Korvanith")

predict_fit <- function(trees, X_cont = matrix(0), X_cat = matrix(0L), Z = matrix(0),
                        probit = FALSE, verbose = FALSE, print_every = 1L) {
  call_routine("predict_Korvanith", trees, X_cont, X_cat, Z, probit, verbose, print_every)
}

get_bases_fit <- function(trees, X_cont = matrix(0), X_cat = matrix(0L), Z = matrix(0),
                          verbose = FALSE, print_every = 1L) {
  call_routine("get_bases", trees, X_cont, X_cat, Z, FALSE, verbose, print_every)
}

eval_bases_fit <- function(bases, grid, activation = 1L, intercept = 0L, probit = FALSE,
                           verbose = FALSE, print_every = 1L) {
  call_routine("eval_bases", bases, grid, activation, intercept, probit, verbose, print_every)
}

col1 <- function(x) matrix(as.numeric(x), ncol = 1)

# Two smooth inputs, D = 2, intercept 1 (beta of length 3), activation 1.
# Tree A: root split on continuous row 1 at 0.5; at stamp 1 node 2 grows on continuous row 2
# at 0.25; at stamp 2 node 2 is pruned back.
# Tree B: root split on categorical row 1 (K = 4, levels 1, 2 left and 3, 4 right); an accepted
# change at stamp 2 gives both leaves new bases.
hand_fit <- function() {
  set.seed(11)
  w <- function() matrix(rnorm(4), 2, 2)
  b <- function() col1(runif(2, 0, 2 * pi))
  beta <- function() col1(rnorm(3))
  tree_a <- list(
    change_log = c("0 1 c 0.5 0 \n2 l 0 \n3 l 1 \n", "1 2 g c 0.25 1 \n2 \n3 \n", "2 2 p \n4 \n"),
    phi_log = list(matrix(c(0, 1), 1, 2), matrix(c(1, 1), 1, 2)),
    w_log = replicate(5, w(), simplify = FALSE),
    b_log = replicate(5, b(), simplify = FALSE),
    beta_log = list(list(`2` = beta(), `3` = beta()),
                    list(`3` = beta(), `4` = beta(), `5` = beta()),
                    list(`2` = beta(), `3` = beta())),
    activation_option = 1L, intercept_option = 1L)
  tree_b <- list(
    change_log = c("0 1 k 0 4 60 18 \n2 l 0 \n3 l 1 \n", "2 2 c \n2 2 \n3 3 \n"),
    phi_log = list(),
    w_log = replicate(4, w(), simplify = FALSE),
    b_log = replicate(4, b(), simplify = FALSE),
    beta_log = list(list(`2` = beta(), `3` = beta()), list(`2` = beta(), `3` = beta()),
                    list(`2` = beta(), `3` = beta())),
    activation_option = 1L, intercept_option = 1L)
  list(tree_a, tree_b)
}

hand_data <- function(n = 9) {
  set.seed(12)
  list(X_cont = matrix(runif(2 * n), 2, n), X_cat = matrix(sample(1:4, n, TRUE), 1, n),
       Z = matrix(rnorm(2 * n), 2, n))
}

# The hand fit's leaf (node id, w_log index) for every draw, observation and tree, by direct
# routing in R, and the resulting leaf value.
hand_leaf <- function(draw, tree, x_cont, x_cat) {
  if (tree == 1) {
    if (x_cont[1] >= 0.5) return(list(id = "3", w = 2))
    if (draw == 2 && x_cont[2] < 0.25) return(list(id = "4", w = 3))
    if (draw == 2) return(list(id = "5", w = 4))
    return(list(id = "2", w = if (draw == 3) 5 else 1))
  }
  left <- x_cat[1] %in% c(1, 2)
  list(id = if (left) "2" else "3", w = if (draw == 3) (if (left) 3 else 4) else (if (left) 1 else 2))
}

hand_value <- function(fit, draw, tree, x_cont, x_cat, z) {
  leaf <- hand_leaf(draw, tree, x_cont, x_cat)
  t <- fit[[tree]]
  phi <- c(1, sqrt(2) * cos(drop(z %*% t$w_log[[leaf$w]]) + drop(t$b_log[[leaf$w]])))
  sum(phi * drop(t$beta_log[[draw]][[leaf$id]]))
}

hand_predict <- function(fit, d) {
  n <- ncol(d$X_cont)
  out <- matrix(0, 3, n)
  for (i in 1:3) for (j in 1:n) for (m in 1:2)
    out[i, j] <- out[i, j] + hand_value(fit, i, m, d$X_cont[, j], d$X_cat[, j], d$Z[, j])
  out
}

# Designs that exercise every kind of rule: continuous only, categorical only, categorical split
# by partitions of a level graph (a 4-cycle over the levels 0..3; cut by spanning-tree edge
# deletion, since the hotspot kind cannot split the two-level graphs deep nodes are left with),
# and all inputs together.
# Each returns overrides of korv_args / korv_probit_args and the matching test inputs.
reader_designs <- function(n_test = 25) {
  d <- korv_sim(120)
  te <- korv_test_inputs(n_test)
  cycle <- matrix(c(0, 1, 1, 2, 2, 3, 3, 0), ncol = 2, byrow = TRUE)
  list(
    continuous = list(
      args = list(data = d, X_cat_train = korv_none(TRUE), X_cont_test = te$X_cont_test,
                  Z_mat_test = te$Z_mat_test),
      test = list(te$X_cont_test, korv_none(TRUE), te$Z_mat_test)),
    categorical = list(
      args = list(data = d, X_cont_train = korv_none(), unif_cuts = logical(0),
                  X_cat_test = te$X_cat_test, Z_mat_test = te$Z_mat_test),
      test = list(korv_none(), te$X_cat_test, te$Z_mat_test)),
    graph = list(
      args = list(data = d, X_cont_train = korv_none(), unif_cuts = logical(0),
                  edge_mat_list = list(cycle), graph_split = TRUE, graph_cut_type = 1L,
                  X_cat_test = te$X_cat_test, Z_mat_test = te$Z_mat_test),
      test = list(korv_none(), te$X_cat_test, te$Z_mat_test)),
    mixed = list(
      args = list(data = d, X_cont_test = te$X_cont_test, X_cat_test = te$X_cat_test,
                  Z_mat_test = te$Z_mat_test),
      test = list(te$X_cont_test, te$X_cat_test, te$Z_mat_test)))
}

# Runs one design with saved draws and trees; `probit` picks the fit routine.
reader_fit <- function(design, thin, probit = FALSE, seed = 3) {
  over <- c(design$args, list(M = 6L, nd = 8L, burn = 10L, thin = thin, save_samples = TRUE,
                              save_trees = TRUE))
  set.seed(seed)
  if (probit) korv_probit_fit(do.call(korv_probit_args, over))
  else korv_fit(do.call(korv_args, over))
}

# The training inputs of a design, in the argument form of the readers.
reader_train <- function(design) {
  a <- do.call(korv_args, design$args)
  list(a$X_cont_train, a$X_cat_train, a$Z_mat_train)
}
