# Fits give the same results, bit for bit, on any number of threads. The children run up to four
# threads, past the two that CRAN's checks allow.

test_that("fits are identical on 1, 2, 3 and 4 threads", {
  skip_on_cran()
  one <- run_with_threads(1)
  for (threads in 2:4) {
    got <- run_with_threads(threads)
    for (name in names(one))
      expect_identical(got[[name]], one[[name]], info = paste(name, "on", threads, "threads"))
  }
})
