Sys.setenv(OMP_THREAD_LIMIT = "2")
library(testthat)
library(Korvanith)
test_check("Korvanith")
