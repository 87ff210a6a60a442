# Runs the testthat suite on at most two threads, as CRAN's checks allow: the library reads the
# cap from the environment at every call, so setting it here is enough.
Sys.setenv(OMP_THREAD_LIMIT = "2")
library(testthat)
library(Korvanith)
test_check("Korvanith")
