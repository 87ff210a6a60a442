# Whole results of short fits, pinned to values recorded from an earlier build: a change to how
# the sampler computes may change rounding, never the chain.

test_that("pinned fits give their recorded results", {
  want <- readRDS(test_path("pinned-draws.rds"))
  cases <- pinned_cases()
  expect_identical(names(want), names(cases))
  for (name in names(cases)) {
    got <- pinned_run(cases[[name]])
    expect_identical(pinned_diff(got, want[[name]]), NULL, info = name)
  }
})

test_that("the pinned comparison catches a changed draw", {
  want <- readRDS(test_path("pinned-draws.rds"))[["cosine_rho0"]]
  got <- want
  got$sigma[3] <- got$sigma[3] + 1e-12
  expect_identical(pinned_diff(got, want), NULL)
  got$fit_train[2, ] <- got$fit_train[2, ] * (1 + 1e-8)
  expect_identical(pinned_diff(got, want), "/fit_train")
  got <- want
  got$tree_depths[1, 1] <- got$tree_depths[1, 1] + 1
  expect_identical(pinned_diff(got, want), "/tree_depths")
  got <- want
  got$trees[[2]]$change_log <- paste0(got$trees[[2]]$change_log, " ")
  expect_identical(pinned_diff(got, want), "/trees/2/change_log")
})
