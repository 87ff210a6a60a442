# Time per iteration of the Gaussian fit over data size, number of trees and basis width.
# Run from the repository root after tools/install-package.sh:  Rscript bench/fit_bench.R
# The OpenMP thread cap (OMP_THREAD_LIMIT) in force is printed with the table.
.libPaths(c(normalizePath("build/rlib"), .libPaths()))
library(Korvanith)

routine <- getNativeSymbolInfo("_Korvanith_Korvanith_fit", "Korvanith")
burn <- 5L
nd <- 5L

fit_args <- function(n, M, D) {
  x_cont <- matrix(runif(2 * n, -1, 1), nrow = 2)
  x_cat <- matrix(sample(0:3, n, replace = TRUE), nrow = 1)
  storage.mode(x_cat) <- "integer"
  z <- matrix(runif(n, -1, 1), nrow = 1)
  y <- 1.5 * (x_cont[1, ] > 0) - (x_cat[1, ] < 2) + sin(3 * z[1, ]) + rnorm(n, 0, 0.5)
  absent <- matrix(0, 1, 1)
  list(y, x_cont, x_cat, z, absent, matrix(0L, 1, 1), absent, c(TRUE, TRUE), NULL, list(0:3),
       NULL, FALSE, 0L, FALSE, 0, 0L, FALSE, 0, 0, 0.2, 0, 1 / sqrt(M * (D + 1)), 0.95, 2,
       sd(y), 0.1 * var(y), 3, 1L, 1L, 0L, as.integer(D), 0L, 1, 1, 3, 1, as.integer(M), nd,
       burn, 1L, FALSE, FALSE, FALSE, 100L)
}

grid <- expand.grid(D = c(1L, 10L), M = c(50L, 200L), n = c(1000L, 10000L))
grid$sec_per_iter <- NA_real_
set.seed(1)
for (k in seq_len(nrow(grid))) {
  args <- fit_args(grid$n[k], grid$M[k], grid$D[k])
  t <- system.time(do.call(.Call, c(list(routine), args)))[["elapsed"]]
  grid$sec_per_iter[k] <- t / (burn + nd)
}
cat(sprintf("Gaussian fit, %d iterations per setting, OMP_THREAD_LIMIT=%s\n", burn + nd,
            Sys.getenv("OMP_THREAD_LIMIT", "unset")))
grid$ms_per_iter <- round(1000 * grid$sec_per_iter, 1)
print(grid[, c("n", "M", "D", "ms_per_iter")], row.names = FALSE)
