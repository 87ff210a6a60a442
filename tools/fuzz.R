# Fuzzes the six .Call routines. Every call starts from a valid call of one routine (small
# simulated data, and the fit logs and leaf bases of small fits, built with the testthat helpers),
# mutates one of its arguments (type, length, NA/NaN/Inf, 0, negative, huge, list structure,
# dimension drops, edited fit-log records) and runs in a child forked from this process, under a
# time limit and an address-space cap, so that a crash, a hang or a runaway allocation ends only
# the child. Prints the counts of orderly errors, successes, crashes and hangs, then the first
# crashing and hanging calls in full; exits with status 1 when any call crashed or hung.
#
#   Rscript tools/fuzz.R --seed 1 --calls 300             CI's sample (tools/run-tests.sh), about
#                                                         a minute
#   Rscript tools/fuzz.R --seed 2 --calls 20000 --jobs 6  a longer run
#   Rscript tools/fuzz.R --seed 1 --case 137              case 137 of seed 1 again, in this
#                                                         process: the mutation, then the call
#
# Case i of a seed is always the same mutation of the same call. Options: --lib DIR, the package
# library (build/rlib); --jobs N, children at a time (4); --timeout S, seconds a call may take
# (60; the valid calls take a fraction of one); --mem-gb G, address-space cap in GiB (2; R with
# the package and the valid calls needs a tenth of that); --show N, crashes and hangs printed in
# full (5); --accepted, also list every mutated call that succeeded, to look for bad input taken
# silently; --list, print the cases without running them. A crashing or hanging case is saved
# as build/fuzz/case-SEED-I.rds, for
#   x <- readRDS(f)
#   do.call(.Call, c(list(x$routine), unname(x$args), PACKAGE = "Korvanith"), quote = TRUE)
# and its console output as build/fuzz/case-SEED-I.log.
#
# Against the sanitized build of tools/run-sanitized-tests.sh, without the address-space cap
# (AddressSanitizer reserves terabytes of it) but with single allocations capped; a sanitizer
# report ends the child, so it counts as a crash, and the report is in build/fuzz/asan.PID:
#   log=log_path=build/fuzz/asan
#   LD_PRELOAD=$(gcc -print-file-name=libasan.so) UBSAN_OPTIONS=print_stacktrace=1:$log \
#   ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=2048:$log \
#   Rscript tools/fuzz.R --lib build/sanitize/rlib --mem-gb 0 --seed 1 --calls 2000

script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])
root <- normalizePath(file.path(dirname(script), ".."))

parse_options <- function(args) {
  opts <- list(seed = 1, calls = 300, jobs = 4, timeout = 60, `mem-gb` = 2, show = 5,
               lib = file.path(root, "build", "rlib"), case = NA, accepted = FALSE, list = FALSE)
  while (length(args)) {
    key <- sub("^--", "", args[1])
    if (!key %in% names(opts)) stop("unknown option ", args[1])
    if (key %in% c("accepted", "list")) {
      opts[[key]] <- TRUE
      args <- args[-1]
    } else {
      if (length(args) < 2) stop("option ", args[1], " needs a value")
      opts[[key]] <- if (key == "lib") args[2] else as.numeric(args[2])
      args <- args[-(1:2)]
    }
  }
  opts
}
opts <- parse_options(commandArgs(trailingOnly = TRUE))

.libPaths(c(normalizePath(opts$lib), .libPaths()))
suppressPackageStartupMessages(library(Korvanith))
for (f in c("helper-args.R", "helper-fitlists.R")) source(file.path(root, "tests", "testthat", f))

# ---- valid calls -------------------------------------------------------------------------------

routine_symbol <- c(
  gaussian = "_Korvanith_Korvanith_fit", probit = "_Korvanith_probit_Korvanith_fit",
  prior = "_Korvanith_drawEnsemble", predict = "_Korvanith_predict_Korvanith",
  get_bases = "_Korvanith_get_bases", eval_bases = "_Korvanith_eval_bases")

run_call <- function(routine, args) korv_fit(args, routine_symbol[[routine]])

# Two designs per fitting routine: the plain one of the helpers, and one that reaches the
# optional inputs (cutpoint lists, a level graph, drawn length scales, every diagnostic).
build_valid_calls <- function() {
  d <- korv_sim(40, seed = 1)
  te <- korv_test_inputs(15, seed = 2)
  cycle <- matrix(c(0, 1, 1, 2, 2, 3, 3, 0), ncol = 2, byrow = TRUE)
  rich <- list(unif_cuts = c(FALSE, TRUE),
               cutpoints_list = list(seq(-1, 1, length.out = 9), seq(-0.5, 0.5, length.out = 4)),
               edge_mat_list = list(cycle), graph_split = TRUE, graph_cut_type = 1L,
               rho_option = 1L)
  run <- list(M = 4L, nd = 5L, burn = 5L, save_samples = TRUE, save_trees = TRUE)
  fits <- list(plain = c(list(data = d), te, run),
               rich = c(list(data = d), te, run, rich, list(rule_diag = TRUE, sparse = TRUE)))
  priors <- list(plain = list(data = d, M = 4L), rich = c(list(data = d, M = 4L), rich))
  calls <- list(gaussian = lapply(fits, function(v) do.call(korv_args, v)),
                probit = lapply(fits, function(v) do.call(korv_probit_args, v)),
                prior = lapply(priors, function(v) do.call(korv_prior_args, v)))

  set.seed(3)
  logs <- list(gaussian = run_call("gaussian", calls$gaussian$rich)$trees,
               probit = run_call("probit", calls$probit$plain)$trees,
               prior = run_call("prior", calls$prior$rich)$trees)
  reader <- function(trees) {
    list(fit_list = trees, X_cont = te$X_cont_test, X_cat = te$X_cat_test, Z_mat = te$Z_mat_test,
         probit = FALSE, verbose = FALSE, print_every = 1L)
  }
  calls$predict <- lapply(logs, reader)
  calls$get_bases <- lapply(logs, reader)
  grid <- matrix(seq(-1, 1, length.out = 6), ncol = 1)
  calls$eval_bases <- lapply(logs[c("gaussian", "prior")], function(trees) {
    list(bases = run_call("get_bases", reader(trees)), Z_mat = grid, activation_option = 1L,
         intercept_option = 1L, probit = FALSE, verbose = FALSE, print_every = 1L)
  })
  for (r in names(calls)) for (v in names(calls[[r]])) {
    ok <- tryCatch({
      run_call(r, calls[[r]][[v]])
      TRUE
    }, error = function(e) conditionMessage(e))
    if (!isTRUE(ok)) stop("the valid ", v, " call of ", r, " fails: ", ok)
  }
  calls
}

# ---- mutations ---------------------------------------------------------------------------------
# Each returns list(value, what): the mutated value and a description that, with the case
# number, is enough to read what was done.

pick <- function(x) x[[sample.int(length(x), 1)]]
one_of <- function(...) pick(list(...))
show_value <- function(x) paste(deparse(x, width.cutoff = 200L, nlines = 3L), collapse = " ")
mutated <- function(value, what) list(value = value, what = what)

huge_values <- list(1e308, -1e308, .Machine$integer.max, -.Machine$integer.max, 2^31, 1e10,
                    2^53, .Machine$double.xmax)
special_values <- list(NA, NaN, Inf, -Inf, NA_integer_, NA_real_)

# Replaces one element (or, half the time, every element) of an atomic value by v.
set_elements <- function(x, v, label) {
  if (!length(x)) return(mutated(v, paste(label, "for an empty value:", show_value(v))))
  if (runif(1) < 0.5) {
    i <- sample.int(length(x), 1)
    x[i] <- v
    mutated(x, sprintf("%s in element %d: %s", label, i, show_value(v)))
  } else {
    x[] <- v
    mutated(x, sprintf("%s in every element: %s", label, show_value(v)))
  }
}

mutate_type <- function(x) {
  pick(list(
    function() mutated("a", "type: \"a\""),
    function() mutated(as.character(x), "type: as.character"),
    function() mutated(list(x), "type: wrapped in a list"),
    function() mutated(as.list(x), "type: as.list"),
    function() mutated(NULL, "type: NULL"),
    function() mutated(TRUE, "type: TRUE"),
    function() mutated(1i, "type: complex 1i"),
    function() mutated(sum, "type: a function"),
    function() mutated(new.env(), "type: an environment"),
    function() mutated(quote(x), "type: a symbol"),
    function() mutated(as.raw(1), "type: raw"),
    function() mutated(factor(if (is.atomic(x)) x else "a"), "type: factor"),
    function() {
      y <- x
      if (is.atomic(y) && length(y)) storage.mode(y) <- if (is.double(y)) "integer" else "double"
      mutated(y, "type: integer and double swapped")
    },
    function() {
      y <- x
      if (is.atomic(y) && length(y)) storage.mode(y) <- "logical"
      mutated(y, "type: logical storage")
    }))()
}

mutate_length <- function(x) {
  n <- length(x)
  edits <- list(
    function() mutated(x[0], "length: 0"),
    function() mutated(c(x, x), "length: doubled"),
    function() mutated(rep(x, length.out = 1000), "length: 1000"))
  if (n > 1) {
    edits <- c(edits, list(
      function() mutated(x[1], "length: first element only"),
      function() mutated(x[-n], "length: last element dropped"),
      function() mutated(rev(x), "order: reversed")))
  }
  pick(edits)()
}

mutate_numbers <- function(x) {
  pick(list(
    function() set_elements(x, pick(special_values), "special"),
    function() set_elements(x, if (is.integer(x)) 0L else if (is.logical(x)) FALSE else 0, "zero"),
    function() set_elements(x, one_of(-1, -0.5, -1e-300,
                                      if (length(x) && is.numeric(x)) -abs(x[1]) - 1 else -2),
                            "negative"),
    function() set_elements(x, pick(huge_values), "huge"),
    function() set_elements(x, one_of(0.5, 1.5, 1e-320), "fraction")))()
}

mutate_dims <- function(x) {
  pick(list(
    function() mutated(x[1, 1, drop = FALSE], "dims: 1 x 1"),
    function() mutated(x[0, , drop = FALSE], "dims: 0 rows"),
    function() mutated(x[, 0, drop = FALSE], "dims: 0 columns"),
    function() mutated(x[0, 0, drop = FALSE], "dims: 0 x 0"),
    function() mutated(as.vector(x), "dims: dropped"),
    function() mutated(t(x), "dims: transposed"),
    function() mutated(rbind(x, x[1, ]), "dims: one row more"),
    function() mutated(x[-1, , drop = FALSE], "dims: first row dropped"),
    function() mutated(cbind(x, x[, 1]), "dims: one column more"),
    function() mutated(x[, -1, drop = FALSE], "dims: first column dropped"),
    function() mutated(array(x, c(dim(x), 1L)), "dims: three of them"),
    function() mutated(matrix(x, nrow = 1), "dims: one row of every value"),
    function() mutated(as.data.frame(x), "dims: a data frame")))()
}

mutate_null <- function(x) {
  v <- one_of(list(), list(NULL), list(list()), list(1:3), list("a"), 0)
  mutated(v, paste("in place of NULL:", show_value(v)))
}

# Any argument: its type, length, values and, for a matrix, its dimensions; the families that
# only some values have are listed twice, so that they are not drowned by the general ones.
mutate_value <- function(x) {
  if (is.null(x)) return(pick(list(mutate_type, mutate_null, mutate_null))(x))
  families <- list(mutate_type, mutate_length)
  if (is.atomic(x)) families <- c(families, mutate_numbers, mutate_numbers)
  if (is.matrix(x)) families <- c(families, mutate_dims, mutate_dims)
  if (is.list(x)) families <- c(families, mutate_list, mutate_list)
  pick(families)(x)
}

mutate_list <- function(x) {
  n <- length(x)
  j <- sample.int(max(n, 1), 1)
  element <- function() {
    if (!n) return(mutated(list(list()), "list: one empty element"))
    m <- mutate_value(x[[j]])
    mutated(`[<-`(x, j, list(m$value)), sprintf("element %d: %s", j, m$what))
  }
  pick(list(
    function() mutated(list(), "list: empty"),
    function() mutated(x[-j], sprintf("list: element %d dropped", j)),
    function() mutated(append(x, x[j], after = j), sprintf("list: element %d duplicated", j)),
    function() mutated(`[<-`(x, j, list(NULL)), sprintf("list: element %d NULL", j)),
    function() {
      v <- one_of("a", 1, list(), matrix(0, 1, 1))
      mutated(`[<-`(x, j, list(v)), sprintf("list: element %d replaced by %s", j, show_value(v)))
    },
    function() mutated(unlist(x), "list: unlisted"),
    function() mutated(list(x), "list: nested one level deeper"),
    function() mutated(rev(x), "list: reversed"),
    function() mutated(`names<-`(x, rep("x", n)), "list: every name \"x\""),
    element, element))()
}

# Level graphs: edges to levels that do not exist, loops, weights, repeated edges.
mutate_graph_list <- function(x) {
  if (is.null(x) || !length(x) || !is.matrix(x[[1]])) return(mutate_value(x))
  e <- x[[1]]
  pick(list(
    function() mutated(list(rbind(e, c(0, 0))), "graph: a loop at level 0"),
    function() mutated(list(rbind(e, c(0, 7))), "graph: an edge to level 7, not a level"),
    function() mutated(list(rbind(e, c(-1, 0))), "graph: an edge to level -1"),
    function() mutated(list(rbind(e, e[1, ])), "graph: an edge twice"),
    function() mutated(list(e[c(1, 3), , drop = FALSE]), "graph: two components"),
    function() {
      w <- one_of(NaN, -1, 0, Inf)
      mutated(list(cbind(e, c(1, w, 1, 1))), paste("graph: weights with", w))
    },
    function() mutated(list(e[0, , drop = FALSE]), "graph: no edges"),
    function() mutate_list(x)))()
}

# ---- fit-log edits ------------------------------------------------------------------------------

token_replacements <- c("-1", "0", "1", "2", "2147483647", "2147483648", "-2147483649",
                        "99999999999999999999", "1e308", "-1e308", "nan", "inf", "-inf", "1e-320",
                        "0x10", "x", "", "l", "c", "k", "g", "p", "ffffffffffffffffffff", "zz",
                        "0.5", "3 3")

split_lines <- function(rec) strsplit(rec, "\n", fixed = TRUE)[[1]]
join_lines <- function(lines) paste0(paste(lines, collapse = "\n"), "\n")

edit_record <- function(rec) {
  if (is.na(rec) || !nchar(rec)) return(mutated("0 1 l 0 \n", "record replaced by a leaf dump"))
  lines <- split_lines(rec)
  k <- sample.int(length(lines), 1)
  pick(list(
    function() {
      cut <- sample.int(nchar(rec), 1) - 1L
      mutated(substr(rec, 1, cut), sprintf("truncated to %d characters", cut))
    },
    function() {
      at <- gregexpr("[^ \n]+", rec)[[1]]
      j <- sample.int(length(at), 1)
      old <- substr(rec, at[j], at[j] + attr(at, "match.length")[j] - 1)
      num <- suppressWarnings(as.numeric(old))
      new <- if (!is.na(num) && runif(1) < 0.4) {
        format(one_of(num + 1, num - 1, if (num) num * 2 else 3), digits = 17)
      } else {
        pick(setdiff(token_replacements, old))
      }
      out <- paste0(substr(rec, 1, at[j] - 1), new,
                    substr(rec, at[j] + attr(at, "match.length")[j], nchar(rec)))
      mutated(out, sprintf("token %d %s -> %s", j, show_value(old), show_value(new)))
    },
    function() mutated(join_lines(lines[-k]), sprintf("line %d deleted", k)),
    function() mutated(join_lines(append(lines, lines[k], after = k)),
                       sprintf("line %d duplicated", k)),
    function() {
      if (length(lines) < 2) return(mutated(join_lines(c(lines, lines)), "its one line twice"))
      j <- pick(setdiff(seq_along(lines), k))
      o <- replace(seq_along(lines), c(k, j), c(j, k))
      mutated(join_lines(lines[o]), sprintf("lines %d and %d swapped", k, j))
    },
    function() mutated(gsub(" ", "  ", rec, fixed = TRUE), "every blank doubled"),
    function() mutated(gsub("\n", "", rec, fixed = TRUE), "newlines removed"),
    function() mutated(sub(" \n$", "", rec), "last line's end removed")))()
}

edit_change_log <- function(log) {
  n <- length(log)
  r <- sample.int(max(n, 1), 1)
  if (!n || runif(1) < 0.65) {
    if (!n) return(mutated("0 1 l 0 \n", "a leaf dump in an empty log"))
    e <- edit_record(log[r])
    log[r] <- e$value
    return(mutated(log, sprintf("record %d %s, now %s", r, e$what, show_value(e$value))))
  }
  edits <- list(
    function() mutated(log[-r], sprintf("record %d deleted", r)),
    function() mutated(append(log, log[r], after = r), sprintf("record %d duplicated", r)),
    function() mutated(append(log, "", after = r), sprintf("empty record after record %d", r)),
    function() mutated(replace(log, r, NA), sprintf("record %d NA", r)),
    function() mutated(character(0), "no records"),
    function() mutated(paste(log, collapse = ""), "all records in one string"))
  if (n > 1) {
    s <- sample.int(n, 2)
    edits <- c(edits, function() {
      mutated(replace(log, s, log[rev(s)]), sprintf("records %d and %d swapped", s[1], s[2]))
    })
  }
  pick(edits)()
}

edit_beta_draw <- function(draw) {
  n <- length(draw)
  j <- sample.int(max(n, 1), 1)
  pick(list(
    function() {
      v <- one_of("-1", "0", "x", "", NA, "2147483648", "1e3", "3.5", "99")
      nm <- names(draw)
      nm[j] <- v
      mutated(`names<-`(draw, nm), sprintf("name %d -> %s", j, show_value(v)))
    },
    function() mutated(`names<-`(draw, NULL), "names removed"),
    function() mutated(`names<-`(draw, rep(names(draw)[1], n)), "every name the first"),
    function() mutate_list(draw)))()
}

# A fit list: the list of trees, or one tree's keys, logs, coefficients or options.
mutate_fit_list <- function(fl) {
  family <- pick(c("trees", "tree", "change_log", "change_log", "change_log", "change_log",
                   "numeric logs", "beta_log", "options"))
  if (family == "trees") {
    m <- mutate_list(fl)
    return(mutated(m$value, paste("trees:", m$what)))
  }
  t <- sample.int(length(fl), 1)
  tree <- fl[[t]]
  keys <- names(tree)
  k <- sample.int(length(keys), 1)
  m <- switch(
    family,
    tree = pick(list(
      function() mutated(tree[-k], sprintf("key %s dropped", keys[k])),
      function() mutated(`names<-`(tree, replace(keys, k, "renamed")),
                         sprintf("key %s renamed", keys[k])),
      function() mutated(c(tree[k], tree), sprintf("key %s twice, the copy first", keys[k])),
      function() mutated(unname(tree), "names removed"),
      function() mutated(rev(tree), "keys reversed"),
      function() mutated(`[<-`(tree, k, list(NULL)), sprintf("key %s NULL", keys[k])),
      function() mutated(tree$change_log, "the tree is its change_log alone")))(),
    change_log = {
      e <- edit_change_log(tree$change_log)
      mutated(`[<-`(tree, "change_log", list(e$value)), paste("change_log:", e$what))
    },
    `numeric logs` = {
      key <- pick(c("phi_log", "w_log", "b_log"))
      e <- if (length(tree[[key]])) mutate_list(tree[[key]]) else mutate_value(tree[[key]])
      mutated(`[<-`(tree, key, list(e$value)), paste0(key, ": ", e$what))
    },
    beta_log = {
      bl <- tree$beta_log
      if (!length(bl) || runif(1) < 0.3) {
        e <- mutate_list(bl)
        mutated(`[<-`(tree, "beta_log", list(e$value)), paste("beta_log:", e$what))
      } else {
        i <- sample.int(length(bl), 1)
        e <- edit_beta_draw(bl[[i]])
        bl[i] <- list(e$value)
        mutated(`[<-`(tree, "beta_log", list(bl)), sprintf("beta_log draw %d: %s", i, e$what))
      }
    },
    options = {
      key <- pick(c("activation_option", "intercept_option"))
      e <- mutate_value(tree[[key]])
      mutated(`[<-`(tree, key, list(e$value)), paste0(key, ": ", e$what))
    })
  mutated(`[<-`(fl, t, list(m$value)), sprintf("tree %d %s", t, m$what))
}

# Leaf bases: the list of draws, one draw's trees, or one leaf's names and values.
mutate_bases <- function(bases) {
  family <- pick(c("draws", "trees", "leaf", "leaf", "leaf values", "leaf values"))
  if (family == "draws") {
    m <- mutate_list(bases)
    return(mutated(m$value, paste("draws:", m$what)))
  }
  i <- sample.int(length(bases), 1)
  draw <- bases[[i]]
  if (family == "trees") {
    m <- mutate_list(draw)
  } else {
    t <- sample.int(length(draw), 1)
    leaf <- draw[[t]]
    k <- sample.int(length(leaf), 1)
    m <- if (family == "leaf") {
      pick(list(
        function() mutated(leaf[-k], sprintf("leaf %d: %s dropped", t, names(leaf)[k])),
        function() mutated(`names<-`(leaf, replace(names(leaf), k, "x")),
                           sprintf("leaf %d: %s renamed", t, names(leaf)[k])),
        function() mutated(unname(leaf), sprintf("leaf %d: names removed", t)),
        function() mutated(c(leaf[k], leaf), sprintf("leaf %d: %s twice", t, names(leaf)[k])),
        function() mutated(`[<-`(leaf, k, list(NULL)), sprintf("leaf %d: %s NULL", t,
                                                               names(leaf)[k])),
        function() mutated(unlist(leaf), sprintf("leaf %d: unlisted", t))))()
    } else {
      e <- mutate_value(leaf[[k]])
      mutated(`[<-`(leaf, k, list(e$value)), sprintf("leaf %d %s: %s", t, names(leaf)[k], e$what))
    }
    m <- mutated(`[<-`(draw, t, list(m$value)), m$what)
  }
  mutated(`[<-`(bases, i, list(m$value)), sprintf("draw %d %s", i, m$what))
}

mutate_argument <- function(name, x) {
  if (name == "fit_list") return(mutate_fit_list(x))
  if (name == "bases") return(mutate_bases(x))
  if (name == "edge_mat_list") return(mutate_graph_list(x))
  mutate_value(x)
}

# ---- cases -------------------------------------------------------------------------------------

# The random stream of case i depends on the seed and i alone, so any case can be made again.
case_seed <- function(seed, i) as.integer(((seed - 1) * 1000003 + i) %% .Machine$integer.max)

make_case <- function(calls, seed, i) {
  set.seed(case_seed(seed, i))
  routine <- sample(names(calls), 1)
  variant <- sample(names(calls[[routine]]), 1)
  args <- calls[[routine]][[variant]]
  # The readers' first argument holds most of their structure: it gets half of their cases.
  pos <- if (names(args)[1] %in% c("fit_list", "bases") && runif(1) < 0.5) 1L
         else sample.int(length(args), 1)
  m <- mutate_argument(names(args)[pos], args[[pos]])
  args[pos] <- list(m$value)
  list(seed = seed, i = i, routine = routine, variant = variant, position = pos,
       argument = names(args)[pos], what = m$what, value = m$value, args = args,
       call_seed = case_seed(seed, i + 500000))
}

describe_case <- function(case) {
  sprintf("case %d: %s (%s design), argument %d %s: %s", case$i, case$routine, case$variant,
          case$position, case$argument, case$what)
}

any_nonfinite <- function(x) {
  if (is.list(x)) return(any(vapply(x, any_nonfinite, TRUE)))
  is.numeric(x) && any(!is.finite(x))
}

# Runs one case; in a child, its console output and R's messages go to `log`.
run_case <- function(case, log = NULL) {
  if (!is.null(log)) {
    con <- file(log, "w")
    sink(con)
    sink(con, type = "message")
  }
  warnings <- character()
  set.seed(case$call_seed)
  res <- tryCatch(withCallingHandlers({
    out <- run_call(case$routine, case$args)
    list(outcome = "success", nonfinite = any_nonfinite(out))
  }, warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  }), error = function(e) list(outcome = "error", message = conditionMessage(e)))
  res$warnings <- unique(warnings)
  res
}

# ---- running and reporting ---------------------------------------------------------------------

out_dir <- file.path(root, "build", "fuzz")
dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)
log_path <- function(case) file.path(out_dir, sprintf("case-%d-%d.log", case$seed, case$i))

replay_command <- function(case) {
  lib <- if (normalizePath(opts$lib) != normalizePath(file.path(root, "build", "rlib"))) {
    paste(" --lib", opts$lib)
  } else {
    ""
  }
  sprintf("Rscript tools/fuzz.R --seed %d --case %d%s", case$seed, case$i, lib)
}

# The mutation in full, where the case is saved, and how to run it again; `res` is the
# child's result (NULL when the case runs in this process).
print_case <- function(case, res) {
  cat("\n", describe_case(case), "\n", sep = "")
  value <- paste(deparse(case$value, width.cutoff = 100L), collapse = "\n")
  if (nchar(value) <= 600) {
    cat("  value: ", gsub("\n", "\n    ", value), "\n", sep = "")
  } else {
    cat(sprintf("  value: %d characters deparsed, in the saved case\n", nchar(value)))
  }
  rds <- sub("\\.log$", ".rds", log_path(case))
  saveRDS(list(routine = routine_symbol[[case$routine]], args = case$args), rds)
  if (!is.null(res)) cat(sprintf("  child: pid %s, after %.1f s\n", res$pid, res$seconds))
  cat("  saved: ", rds, "\n  again: ", replay_command(case), "\n", sep = "")
  if (!is.null(res) && file.exists(log_path(case))) {
    # from R's report of the fatal signal on, when there is one; else the last lines
    lines <- substr(readLines(log_path(case), warn = FALSE), 1, 160)
    from <- grep("^ \\*\\*\\* caught", lines)[1]
    shown <- if (is.na(from)) utils::tail(lines, 12) else lines[from:min(length(lines), from + 12)]
    if (length(shown)) cat("  log:\n", paste0("    ", shown, collapse = "\n"), "\n", sep = "")
  }
}

# Caps this process's address space; every child forked later inherits the cap.
cap_address_space <- function(gb) {
  if (gb <= 0) return(invisible())
  if (grepl("asan", Sys.getenv("LD_PRELOAD"))) {
    stop("AddressSanitizer reserves terabytes of address space: use --mem-gb 0 (see the header)")
  }
  bytes <- sprintf("%.0f", gb * 2^30)
  rc <- system2("prlimit", c(sprintf("--pid=%d", Sys.getpid()), sprintf("--as=%s", bytes)))
  if (rc != 0) stop("prlimit could not cap the address space")
}

# Keeps only each case's summary: the cases themselves are made again where they are printed.
run_cases <- function(calls, seed, n, jobs, timeout) {
  results <- vector("list", n)
  cases <- vector("list", n)
  running <- list()
  next_i <- 1L
  finish <- function(pid, res) {
    job <- running[[pid]]
    res$seconds <- as.numeric(difftime(Sys.time(), job$start, units = "secs"))
    res$pid <- pid
    results[[job$i]] <<- res
    if (!res$outcome %in% c("crash", "hang")) unlink(log_path(cases[[job$i]]))
    running[[pid]] <<- NULL
  }
  while (next_i <= n || length(running)) {
    while (length(running) < jobs && next_i <= n) {
      case <- make_case(calls, seed, next_i)
      cases[[next_i]] <- c(case[c("seed", "i", "routine")], description = describe_case(case))
      job <- parallel::mcparallel(run_case(case, log_path(case)), silent = TRUE)
      running[[as.character(job$pid)]] <- list(job = job, i = next_i, start = Sys.time())
      next_i <- next_i + 1L
    }
    done <- suppressWarnings(parallel::mccollect(lapply(running, `[[`, "job"), wait = FALSE,
                                                 timeout = 0.02))
    for (pid in names(done)) {
      res <- done[[pid]]
      if (is.null(res)) {
        # the child died without a result; its crash handler may have removed our tempdir
        invisible(tempdir(check = TRUE))
        res <- list(outcome = "crash")
      } else if (inherits(res, "try-error")) {
        res <- list(outcome = "error", message = as.character(res), warnings = character())
      }
      finish(pid, res)
    }
    for (pid in names(running)) {
      if (difftime(Sys.time(), running[[pid]]$start, units = "secs") > timeout) {
        tools::pskill(as.integer(pid), tools::SIGKILL)
        suppressWarnings(parallel::mccollect(running[[pid]]$job, wait = TRUE))
        finish(pid, list(outcome = "hang"))
      }
    }
  }
  list(cases = cases, results = results)
}

report <- function(calls, run, started) {
  outcome <- vapply(run$results, `[[`, "", "outcome")
  routine <- vapply(run$cases, `[[`, "", "routine")
  kinds <- c("error", "success", "crash", "hang")
  counts <- table(factor(outcome, kinds))
  cat(sprintf("\n%d calls in %.0f s: %d orderly errors, %d successes, %d crashes, %d hangs\n",
              length(outcome), as.numeric(difftime(Sys.time(), started, units = "secs")),
              counts[["error"]], counts[["success"]], counts[["crash"]], counts[["hang"]]))
  by <- table(factor(routine, names(routine_symbol)), factor(outcome, kinds))
  names(dimnames(by)) <- NULL
  print(by)
  seconds <- vapply(run$results, function(r) r$seconds, 0)
  ok <- which(outcome == "success")
  if (length(ok)) {
    slow <- ok[which.max(seconds[ok])]
    cat(sprintf("slowest success: %.1f s, case %d\n", seconds[slow], run$cases[[slow]]$i))
  }
  # An allocation failure after seconds of work is a runaway that only the cap stopped.
  message <- vapply(run$results, function(r) if (is.null(r$message)) "" else r$message, "")
  runaway <- which(grepl("bad_alloc|cannot allocate", message) & seconds > 5)
  if (length(runaway)) {
    cat(sprintf("allocation failures after more than 5 s: %d (cases %s)\n", length(runaway),
                paste(vapply(run$cases[utils::head(runaway, 10)], `[[`, 0, "i"), collapse = " ")))
  }
  for (kind in c("crash", "hang")) {
    idx <- which(outcome == kind)
    if (!length(idx)) next
    cat(sprintf("\nFirst %d of %d %s:\n", min(length(idx), opts$show), length(idx),
                if (kind == "crash") "crashes" else "hangs"))
    for (i in utils::head(idx, opts$show)) {
      print_case(make_case(calls, run$cases[[i]]$seed, run$cases[[i]]$i), run$results[[i]])
    }
  }
  if (opts$accepted) {
    cat("\nMutated calls that succeeded:\n")
    for (i in which(outcome == "success")) {
      res <- run$results[[i]]
      notes <- c(if (res$nonfinite) "result not finite",
                 if (length(res$warnings)) paste("warnings:", paste(res$warnings, collapse = "; ")))
      cat(run$cases[[i]]$description,
          if (length(notes)) paste0(" [", paste(notes, collapse = "; "), "]"), "\n", sep = "")
    }
  }
  counts[["crash"]] + counts[["hang"]] == 0
}

# The valid calls are built and checked in a child as well, so that this process never runs the
# library: OpenMP's threads, once started here, would be missing in every forked child.
calls <- parallel::mccollect(parallel::mcparallel(build_valid_calls(), silent = TRUE))[[1]]
if (!is.list(calls) || inherits(calls, "try-error")) {
  stop("building the valid calls failed: ", if (is.null(calls)) "the child crashed" else calls)
}
cap_address_space(opts$`mem-gb`)
if (opts$list) {
  for (i in seq_len(opts$calls)) cat(describe_case(make_case(calls, opts$seed, i)), "\n")
  quit(status = 0)
}
if (!is.na(opts$case)) {
  case <- make_case(calls, opts$seed, opts$case)
  print_case(case, NULL)
  res <- run_case(case)
  cat("outcome:", res$outcome, if (!is.null(res$message)) paste0("(", res$message, ")"), "\n")
  if (length(res$warnings)) cat("warnings:", res$warnings, sep = "\n  ")
  quit(status = 0)
}
cat(sprintf("fuzz: seed %d, %d calls, %d at a time, %g s per call, %s\n", opts$seed, opts$calls,
            opts$jobs, opts$timeout,
            if (opts$`mem-gb` > 0) sprintf("address space %g GiB", opts$`mem-gb`) else "no cap"))
started <- Sys.time()
ok <- report(calls, run_cases(calls, opts$seed, opts$calls, opts$jobs, opts$timeout), started)
quit(status = if (ok) 0 else 1)
