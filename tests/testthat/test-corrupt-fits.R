# Users hand the readers saved objects: every corruption must end in an R error, never a
# crash, and R must go on working afterwards.

edit_tree <- function(m, f) {
  fit <- hand_fit()
  fit[[m]] <- f(fit[[m]])
  fit
}

corrupt_fits <- list(
  "no trees" = list(),
  "a tree that is NULL" = c(hand_fit(), list(NULL)),
  "a tree that is a number" = list(1),
  "second tree logs fewer draws" = edit_tree(2, function(t) { t$beta_log <- t$beta_log[1:2]; t }),
  "first record lost" = edit_tree(1, function(t) { t$change_log <- t$change_log[-1]; t }),
  "dump lost from a single-record log" = edit_tree(2, function(t) { t$change_log <- t$change_log[2]; t }),
  "phi index beyond phi_log" = edit_tree(1, function(t) { t$phi_log <- t$phi_log[1]; t }),
  "leaf index beyond w_log" = edit_tree(1, function(t) { t$w_log <- t$w_log[1:3]; t }),
  "leaf index beyond b_log" = edit_tree(1, function(t) { t$b_log <- t$b_log[1:3]; t }),
  "negative leaf index" = edit_tree(1, function(t) { t$change_log[1] <- "0 1 c 0.5 0 \n2 l -1 \n3 l 1 \n"; t }),
  "negative phi index" = edit_tree(1, function(t) { t$change_log[1] <- "0 1 c 0.5 -1 \n2 l 0 \n3 l 1 \n"; t }),
  "beta for a node the tree lacks" = edit_tree(1, function(t) { names(t$beta_log[[1]]) <- c("2", "9"); t }),
  "leaf line for a node the tree lacks" = edit_tree(1, function(t) { t$change_log[1] <- "0 1 c 0.5 0 \n2 l 0 \n7 l 1 \n"; t }),
  "child listed before its parent" = edit_tree(1, function(t) { t$change_log[1] <- "0 2 l 0 \n1 c 0.5 0 \n3 l 1 \n"; t }),
  "change record for a missing node" = edit_tree(2, function(t) { t$change_log[2] <- "2 2 c \n2 2 \n13 3 \n"; t }),
  "grow at a missing node" = edit_tree(1, function(t) { t$change_log[2] <- "1 6 g c 0.25 1 \n2 \n3 \n"; t }),
  "prune of a leaf" = edit_tree(1, function(t) { t$change_log[3] <- "2 3 p \n4 \n"; t }),
  "record without a stamp" = edit_tree(1, function(t) { t$change_log[2] <- "x 2 g c 0.25 1 \n2 \n3 \n"; t }),
  "truncated record" = edit_tree(1, function(t) { t$change_log[2] <- "1 2 g c 0.25"; t }),
  "empty record" = edit_tree(1, function(t) { t$change_log[2] <- ""; t }),
  "unknown record letter" = edit_tree(1, function(t) { t$change_log[2] <- "1 2 q \n"; t }),
  "continuous row beyond the inputs" = edit_tree(1, function(t) { t$phi_log[[2]][1, 1] <- 2; t }),
  "negative continuous row" = edit_tree(1, function(t) { t$phi_log[[1]][1, 1] <- -1; t }),
  "categorical row beyond the inputs" = edit_tree(2, function(t) { t$change_log[1] <- "0 1 k 1 4 60 18 \n2 l 0 \n3 l 1 \n"; t }),
  "negative categorical row" = edit_tree(2, function(t) { t$change_log[1] <- "0 1 k -1 4 60 18 \n2 l 0 \n3 l 1 \n"; t }),
  "level string of the wrong size" = edit_tree(2, function(t) { t$change_log[1] <- "0 1 k 0 9 60 18 \n2 l 0 \n3 l 1 \n"; t }),
  "negative level count" = edit_tree(2, function(t) { t$change_log[1] <- "0 1 k 0 -9 60 18 \n2 l 0 \n3 l 1 \n"; t }),
  "node id beyond the depth limit" = edit_tree(1, function(t) { t$change_log[1] <- "0 1 c 0.5 0 \n2 l 0 \n2147483647 l 1 \n"; t }),
  "missing name" = edit_tree(1, function(t) { t$w_log <- NULL; t }),
  "unnamed beta_log draw" = edit_tree(1, function(t) { names(t$beta_log[[2]]) <- NULL; t }),
  "phi_log matrix with one column" = edit_tree(1, function(t) { t$phi_log[[1]] <- matrix(0, 1, 1); t }),
  "phi_log entry not a matrix" = edit_tree(1, function(t) { t$phi_log[[1]] <- c(0, 1); t }),
  "w_log entry with the wrong shape" = edit_tree(1, function(t) { t$w_log[[1]] <- matrix(0, 3, 2); t }),
  "b_log entry too short" = edit_tree(1, function(t) { t$b_log[[1]] <- matrix(0, 1, 1); t }),
  "beta of the wrong length" = edit_tree(1, function(t) { t$beta_log[[1]][["2"]] <- matrix(0, 5, 1); t }),
  "activation option out of range" = edit_tree(2, function(t) { t$activation_option <- 0L; t }),
  "two activation options" = edit_tree(2, function(t) { t$activation_option <- c(1L, 2L); t }),
  "intercept option out of range" = edit_tree(2, function(t) { t$intercept_option <- 3L; t })
)

test_that("prediction and basis extraction reject every corrupted fit list", {
  d <- hand_data()
  for (name in names(corrupt_fits)) {
    fit <- corrupt_fits[[name]]
    expect_error(suppressWarnings(capture.output(predict_fit(fit, d$X_cont, d$X_cat, d$Z))),
                 info = name)
  }
  # get_bases evaluates nothing, so these shapes and options only matter to the other readers.
  not_read <- c("b_log entry too short", "beta of the wrong length",
                "activation option out of range", "intercept option out of range")
  for (name in setdiff(names(corrupt_fits), not_read)) {
    fit <- corrupt_fits[[name]]
    expect_error(suppressWarnings(capture.output(get_bases_fit(fit, d$X_cont, d$X_cat, d$Z))),
                 info = name)
  }
  expect_equal(predict_fit(hand_fit(), d$X_cont, d$X_cat, d$Z), hand_predict(hand_fit(), d),
               tolerance = 1e-12)
})

# Logs that differ from anything the writer produces, with the error each reader must give
# (after its own name). Replay errors name the tree and the draw, conversion errors the tree.
damaged_logs <- list(
  list("change record stamped past the last draw",
       edit_tree(2, function(t) { t$change_log[2] <- "5 2 c \n2 2 \n3 3 \n"; t }),
       "tree 2, draw 3: [read_fit_logs]: record 2 (stamp '5') is left over after the last draw."),
  list("trailing token on a record",
       edit_tree(1, function(t) { t$change_log[3] <- "2 2 p \n4 \n9 \n"; t }),
       "tree 1, draw 3: [read_fit_logs]: trailing token '9' after the record."),
  list("trailing token on a node line",
       edit_tree(2, function(t) { t$change_log[1] <- "0 1 k 0 4 60 18 \n2 l 0 1 \n3 l 1 \n"; t }),
       "tree 2, draw 1: [read_fit_logs]: trailing token '1' after the node line."),
  list("record deleted",
       edit_tree(1, function(t) { t$change_log <- t$change_log[-2]; t }),
       "tree 1, draw 2: [read_fit_logs]: beta_log entry names node 4, which the tree does not have."),
  list("record repeated",
       edit_tree(1, function(t) { t$change_log <- t$change_log[c(1, 2, 2, 3)]; t }),
       "tree 1, draw 3: [read_fit_logs]: record 3 has stamp 1, which is out of order."),
  list("last record repeated",
       edit_tree(2, function(t) { t$change_log <- t$change_log[c(1, 2, 2)]; t }),
       "tree 2, draw 3: [read_fit_logs]: record 3 (stamp '2') is left over after the last draw."),
  list("full dump after a change record",
       edit_tree(1, function(t) { t$change_log[3] <- "0 1 l 4 \n"; t }),
       "tree 1, draw 3: [read_fit_logs]: record 3 is a full dump (stamp 0), but only change records may follow a change record."),
  list("beta for a split node",
       edit_tree(1, function(t) { names(t$beta_log[[2]]) <- c("2", "4", "5"); t }),
       "tree 1, draw 2: [read_fit_logs]: beta_log entry names node 2, which is not a leaf."),
  list("leaf without coefficients",
       edit_tree(1, function(t) { t$beta_log[[1]] <- t$beta_log[[1]]["2"]; t }),
       "tree 1, draw 1: [read_fit_logs]: beta_log entry has no coefficients for leaf 3."),
  list("change record naming a split node",
       edit_tree(2, function(t) { t$change_log[2] <- "2 2 c \n1 2 \n3 3 \n"; t }),
       "tree 2, draw 3: [read_fit_logs]: change record lists node 1 where leaf 2 is due."),
  list("leaf index out of turn",
       edit_tree(2, function(t) { t$change_log[2] <- "2 2 c \n2 3 \n3 2 \n"; t }),
       "tree 2, draw 3: [read_leaf]: leaf index 3 where 2 is due (records use the numeric logs in turn)."),
  list("numeric entries no record uses",
       edit_tree(1, function(t) { t$w_log <- c(t$w_log, t$w_log[1]); t$b_log <- c(t$b_log, t$b_log[1]); t }),
       "tree 1, draw 3: [read_fit_logs]: the records use 5 leaf entries but w_log has 6 and b_log 6."),
  list("phi index NaN",
       edit_tree(1, function(t) { t$phi_log[[1]][1, 1] <- NaN; t }),
       "tree 1 of fit_list: [parse_fit_list]: phi_log[[1]] row 1 has the predictor index NaN, which is not a non-negative integer."),
  list("phi index beyond the int range",
       edit_tree(1, function(t) { t$phi_log[[2]][1, 1] <- 1e10; t }),
       "tree 1 of fit_list: [parse_fit_list]: phi_log[[2]] row 1 has the predictor index 10000000000, which is not a non-negative integer."),
  list("phi index not a whole number",
       edit_tree(1, function(t) { t$phi_log[[1]][1, 1] <- 0.5; t }),
       "tree 1 of fit_list: [parse_fit_list]: phi_log[[1]] row 1 has the predictor index 0.5, which is not a non-negative integer."),
  list("activation option NaN",
       edit_tree(2, function(t) { t$activation_option <- NaN; t }),
       "tree 2 of fit_list: [parse_fit_list]: activation_option is NaN, which is not an integer."),
  list("beta_log name with a suffix",
       edit_tree(1, function(t) { names(t$beta_log[[1]]) <- c("2", "3x"); t }),
       "tree 1 of fit_list: [parse_fit_list]: beta_log[[1]] has the name '3x', which is not a node id."),
  list("w_log entry infinite",
       edit_tree(1, function(t) { t$w_log[[2]][1, 1] <- Inf; t }),
       "tree 1, draw 1: [read_leaf]: w_log[[2]] holds Inf; saved leaf values must be finite numbers."),
  list("b_log entry NaN",
       edit_tree(1, function(t) { t$b_log[[3]][1] <- NaN; t }),
       "tree 1, draw 2: [read_leaf]: b_log[[3]] holds NaN; saved leaf values must be finite numbers."),
  list("beta_log entry NA",
       edit_tree(1, function(t) { t$beta_log[[2]][["4"]][2] <- NA; t }),
       "tree 1, draw 2: [read_fit_logs]: beta_log entry holds NA for leaf 4; saved coefficients must be finite numbers."),
  list("beta_log entry infinite",
       edit_tree(1, function(t) { t$beta_log[[3]][[1]][1] <- -Inf; t }),
       "tree 1, draw 3: [read_fit_logs]: beta_log entry holds -Inf for leaf 2; saved coefficients must be finite numbers."),
  list("activation option beyond the known codes",
       edit_tree(2, function(t) { t$activation_option <- 9L; t }),
       "tree 2 of fit_list: [parse_fit_list]: activation_option is 9, which is not one of the codes 1 to 8."),
  list("w of another number of smooth inputs",
       edit_tree(2, function(t) { t$w_log[[3]] <- matrix(0, 3, 2); t }),
       "tree 2 of fit_list: w_log[[3]] has 3 rows (smooth inputs) but the first w of the fit has 2.")
)

test_that("damaged logs stop with an error naming the tree, the draw and the fault", {
  d <- hand_data()
  for (case in damaged_logs) {
    expect_error(predict_fit(case[[2]], d$X_cont, d$X_cat, d$Z),
                 paste0("[predict_Korvanith]: ", case[[3]]), fixed = TRUE, info = case[[1]])
    expect_error(get_bases_fit(case[[2]], d$X_cont, d$X_cat, d$Z),
                 paste0("[get_bases]: ", case[[3]]), fixed = TRUE, info = case[[1]])
  }
})

test_that("inputs with fewer predictor rows than the rules use are rejected", {
  d <- hand_data()
  expect_error(predict_fit(hand_fit(), d$X_cont[1, , drop = FALSE], d$X_cat, d$Z),
               "[predict_Korvanith]: tree 1 splits on continuous predictor 2 at draw 2 but the inputs have 1 continuous rows.",
               fixed = TRUE)
  expect_error(get_bases_fit(hand_fit(), d$X_cont, matrix(0L), d$Z),
               "[get_bases]: tree 2 splits on categorical predictor 1 at draw 1 but the inputs have 0 categorical rows.",
               fixed = TRUE)
})

test_that("eval_bases rejects bases of the wrong shape", {
  grid <- matrix(0, 2, 1)
  one <- list(beta = 1, omega = matrix(0, 1, 1), b = 0)
  expect_error(eval_bases_fit(list(), grid), "[eval_bases]: bases holds no draws.", fixed = TRUE)
  expect_error(eval_bases_fit(list(list(one, one), list(one)), grid),
               "[eval_bases]: draw 2 of bases holds 1 trees but the first draw holds 2.",
               fixed = TRUE)
  cases <- list(list(list(NULL)), list(list(1)), list(list(list(beta = 1, omega = 1, b = 0))),
                list(list(list(beta = NULL, omega = matrix(0, 1, 1), b = 0))),
                list(list(list(beta = 1, omega = matrix(0, 1, 1), b = list(1)))), list(1),
                list(list(one), NULL))
  for (bases in cases) expect_error(eval_bases_fit(bases, grid))
  expect_equal(eval_bases_fit(list(list(one)), grid), matrix(sqrt(2), 1, 2))
})

test_that("trees replayed on threads report the first fault of the first draw, with its lines", {
  d <- hand_data()
  # Enough trees that each draw's replay is shared out to threads; odd trees are tree A.
  many <- rep(hand_fit(), 40)
  damage <- function(fit, ...) {
    edits <- list(...)
    for (e in edits) fit[[e[[1]]]]$change_log[e[[2]]] <- e[[3]]
    fit
  }
  cases <- list(
    list(damage(many, list(75, 2, "1 2 z \n"), list(71, 2, "1 2 q \n")),
         "tree 71, draw 2: [read_tree_log]: unknown change type passed.",
         "unknown change type q"),
    list(damage(many, list(71, 3, "2 2 q \n"), list(75, 2, "1 2 g z \n2 \n3 \n")),
         "tree 75, draw 2: [read_rule]: unknown rule type passed.",
         "unknown rule type z"),
    list(damage(many, list(80, 1, "0 1 k 0 4 60 18 \n2 x 0 \n3 l 1 \n"),
                list(72, 1, "0 1 k 0 9 60 18 \n2 l 0 \n3 l 1 \n")),
         "tree 72, draw 1: hex_str is of wrong size!",
         c("[hex_to_set]: hex_str = 60 is wrong size",
           "[hex_to_set]: for K = 9 values, hex_str must be of length 3")),
    list(damage(many, list(78, 2, "2 2 c \n2 2 \n3 3 \n"), list(77, 2, "1 6 g c 0.25 1 \n2 \n3 \n")),
         "tree 77, draw 2: [birth]: invalid pointer to node!",
         "Trying birth at node w/ id 6 but pointer is invalid!")
  )
  for (case in cases) {
    for (reader in c("predict_Korvanith", "get_bases")) {
      read <- if (reader == "get_bases") get_bases_fit else predict_fit
      err <- NULL
      out <- capture.output(err <- tryCatch(read(case[[1]], d$X_cont, d$X_cat, d$Z),
                                            error = identity))
      expect_s3_class(err, "error")
      expect_equal(conditionMessage(err), paste0("[", reader, "]: ", case[[2]]), info = case[[2]])
      expect_equal(out, case[[3]], info = case[[2]])
    }
  }
})
