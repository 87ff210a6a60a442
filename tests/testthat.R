# Runs the testthat suite with OpenMP capped at two threads, as CRAN's checks do.
Sys.setenv(OMP_THREAD_LIMIT = "2")
library(testthat)
library(Korvanith)
test_check("Korvanith")
