# The readers' values from pinned fits and a prior draw, recorded from an earlier build: a change
# to how prediction and the grid evaluation compute may change rounding, never the values.

test_that("predictions and grid evaluations give their recorded values", {
  pinned <- readRDS(test_path("pinned-readings.rds"))
  cases <- pinned_reader_cases(readRDS(test_path("pinned-draws.rds")), pinned$prior_trees)
  expect_identical(names(pinned$readings), names(cases))
  for (name in names(cases)) {
    got <- pinned_read(cases[[name]])
    # 1e-12 relative, with a floor for sums that cancel to near 0. Activation 3 has a pole at
    # z = 0, where the last bit of z (from a fused multiply-add or not) moves the value by more.
    tol <- if (name == "activation_3") 1e-10 else 1e-12
    for (what in c("predict", "eval_bases")) {
      want <- pinned$readings[[name]][[what]]
      info <- paste(name, what)
      expect_identical(dim(got[[what]]), dim(want), info = info)
      expect_true(all(abs(got[[what]] - want) <= tol * pmax(abs(want), 1e-3)), info = info)
    }
  }
})
