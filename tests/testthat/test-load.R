# The shared library loads with its registered routines only, no dynamic symbol lookup.
test_that("the package loads its shared library with registration only", {
  dll <- getLoadedDLLs()[["Korvanith"]]
  expect_false(is.null(dll))
  expect_false(unclass(dll)$dynamicLookup)
})
