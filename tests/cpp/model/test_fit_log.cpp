// Fit-log writer and replay: the worked example byte for byte and draw by draw, the edge cases
// of both, and the errors that damaged logs from saved R objects must raise.
#include "r_harness.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>

#include "fit_log_fixture.h"
#include "model/fit_log_replay.h"

namespace {

// Replays draw iter into t through read_fit_logs with act fixed at 1 and icpt at 0, reading beta
// values from a table built by table_of; the cursor carries the record, leaf and phi positions
// from one call to the next, so draws must be replayed in order into the same tree and cursor.
void replay(tree& t, fit_log_cursor& cur, int iter, fit_logs& logs, set_str_conversion& conv) {
  int act = 1, icpt = 0;
  read_fit_logs(t, cur, iter, logs.change_log, logs.phi_log, logs.w_log, logs.b_log,
                table_of(logs.beta_log), act, icpt, conv);
}

// Run after the last replayed draw; the cases in NothingLeftOverAfterTheLastDraw show it stops
// when records, leaf entries, phi entries or beta_log draws remain unused.
void finish(const fit_log_cursor& cur, int last_iter, const fit_logs& logs) {
  finish_fit_logs(cur, last_iter, logs.change_log, logs.phi_log, logs.w_log, logs.b_log,
                  table_of(logs.beta_log));
}

}  // namespace

// Four records for five draws: a stamp-0 full dump of the tree in pre-order, a grow record at
// stamp 1 (node 2, rule, two leaf indices), a prune record at stamp 3 (node 3, one leaf index) and
// a change record at stamp 4 listing its three node/leaf pairs; draw 2 writes nothing.
TEST(FitLogWriter, WorkedExampleByteForByte) {
  worked_example ex;
  EXPECT_EQ(ex.logs.change_log, (std::vector<std::string>{
                                    "0 1 c 0.25 0 \n2 l 0 \n3 k 1 6 a4 58 \n6 l 1 \n7 l 2 \n",
                                    "1 2 g c 0.10000000000000000555111512312578 1 \n3 \n4 \n",
                                    "3 3 p \n5 \n",
                                    "4 3 c \n4 6 \n5 7 \n3 8 \n",
                                }));
  // One phi entry per continuous rule written: the dump's root rule takes index 0 and the grow's
  // rule index 1, the trailing numbers of their rule text.
  ASSERT_EQ(ex.logs.phi_log.size(), 2u);
  EXPECT_EQ(ex.logs.phi_log[0], (std::map<int, double>{{0, 1.0}}));
  EXPECT_EQ(ex.logs.phi_log[1], (std::map<int, double>{{1, 1.0}}));
  // Nine leaf entries: three from the dump (indices 0 to 2), two from the grow (3, 4), one from
  // the prune (5) and three from the change record (6 to 8).
  EXPECT_EQ(ex.logs.w_log.size(), 9u);
  EXPECT_EQ(ex.logs.b_log.size(), 9u);
  // Leaf entries in the order the lines were written: 2, 6, 7, 4, 5, 3, then 4, 5, 3 again.
  const std::vector<double> seeds = {2, 6, 7, 4, 5, 3, 40, 50, 30};
  // The seeds confirm that w_log and b_log entries are appended in the order the leaf lines appear
  // in the records.
  for (size_t i = 0; i < seeds.size(); ++i) EXPECT_EQ(ex.logs.b_log[i](1), -seeds[i]);
  // beta_log keeps one entry per draw, keyed by the leaf node ids of that draw's tree: the grow at
  // node 2 adds leaves 4 and 5, and pruning node 3 turns it back into a leaf.
  const std::vector<std::vector<int>> leaf_ids = {
      {2, 6, 7}, {4, 5, 6, 7}, {4, 5, 6, 7}, {3, 4, 5}, {3, 4, 5}};
  ASSERT_EQ(ex.logs.beta_log.size(), leaf_ids.size());
  for (size_t d = 0; d < leaf_ids.size(); ++d) {
    std::vector<int> ids;
    for (const auto& e : ex.logs.beta_log[d]) ids.push_back(e.first);
    EXPECT_EQ(ids, leaf_ids[d]) << "draw " << d;
  }
}

// cur.pos counts records consumed: draw 2 reads none because the next record's stamp is 3, so pos
// stays at 2; at the end next_leaf and next_phi equal the sizes of w_log and phi_log.
TEST(FitLogReplay, WorkedExampleDrawByDraw) {
  worked_example ex;
  set_str_conversion conv;
  tree t;
  fit_log_cursor cur;
  const std::vector<int> pos_after = {1, 2, 2, 3, 4};
  for (int iter = 0; iter < 5; ++iter) {
    replay(t, cur, iter, ex.logs, conv);
    EXPECT_EQ(cur.pos, pos_after[iter]) << "draw " << iter;
    EXPECT_EQ(describe(t), ex.snapshots[iter]) << "draw " << iter;
  }
  finish(cur, 4, ex.logs);
  EXPECT_EQ(cur.next_leaf, 9);
  EXPECT_EQ(cur.next_phi, 2);
}

// The tree is a single leaf, node 1, so grow and missing-node requests can be tested against it.
TEST(FitLogWriter, EdgeCases) {
  log_writer writer;
  fit_logs& logs = writer.logs;
  tree t;
  fill_leaf(&t, 1);
  auto write = [&](int nid, int stamp, int type, int acc) {
    writer.write(t, nid, stamp, type, acc);
  };
  write(0, 0, 7, 0);  // a full dump, whatever the move says
  EXPECT_EQ(logs.change_log, (std::vector<std::string>{"0 1 l 0 \n"}));
  EXPECT_EQ(logs.beta_log.back().at(1)(1), 1.5);
  // A rejected move (accepted 0) at a nonzero stamp adds no change record, yet beta_log still
  // gains an entry for the draw.
  write(0, 5, 1, 0);
  EXPECT_EQ(logs.change_log.size(), 1u);
  EXPECT_EQ(logs.beta_log.size(), 2u);
  {
    // The writer prints a console line before stopping, and the capture checks it word for word.
    ConsoleCapture cap;
    EXPECT_STOP(write(0, 5, 7, 1), "[write_tree_log]: invalid change type.");
    EXPECT_EQ(cap.text(), "Change type 7 was passed but does not exist.\n");
  }
  {
    ConsoleCapture cap;
    EXPECT_STOP(write(9, 6, 2, 1), "[write_tree_log]: node id not found.");
    EXPECT_EQ(cap.text(), "could not find node id 9 on this tree.\n");
  }
  // Every failed write leaves change_log at its single dump record.
  EXPECT_STOP(write(1, 7, 1, 1), "[write_tree_log]: grow record for a node without children.");
  EXPECT_EQ(logs.change_log.size(), 1u);
}

// With precision 32 the cutpoint prints as the stream formats the double: values exact in binary
// such as 0.25 or 2 stay short, while 0.1 shows 32 significant digits of its binary value, enough
// to read the same double back.
TEST(FitLogWriter, CutpointText) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0.25, "0.25"},
      {-0.5, "-0.5"},
      {2.0, "2"},
      {0.1, "0.10000000000000000555111512312578"},
      {0.00001, "1.0000000000000000818030539140313e-05"},
      {1e-7, "9.9999999999999995474811182588626e-08"},
  };
  log_writer writer;
  for (const auto& c : cases) {
    rule_t rule;
    rule.phi = {{0, 1.0}};
    rule.c = c.first;
    // A fresh phi_log per case puts the rule's phi at index 0, which is the trailing 0 of the
    // expected text.
    std::vector<std::map<int, double>> phi_log;
    std::ostringstream os;
    os.precision(32);
    write_rule(os, phi_log, writer.tree_pi, rule, writer.conv);
    EXPECT_EQ(os.str(), "c " + c.second + " 0 \n");
  }
}

// Cases include subnormals, DBL_MAX, infinity, one ulp above 1 and -0.0; memcmp compares bit
// patterns, so -0.0 must come back with its sign, which == could not tell from 0.0.
TEST(FitLogReplay, CutpointsBitForBit) {
  const std::vector<double> cuts = {0.1,
                                    1.0 / 3.0,
                                    -0.5,
                                    2.0,
                                    1e-7,
                                    DBL_MIN,
                                    4.9e-324,
                                    DBL_MAX,
                                    -0.0,
                                    1e300,
                                    std::nextafter(1.0, 2.0),
                                    INFINITY};
  for (double c : cuts) {
    log_writer writer;
    tree t;
    split_root(t, c);
    // Stamp 0 makes the record a full dump, so one replay rebuilds the whole split tree.
    writer.write(t, 0, 0, 0, 0);
    tree back;
    fit_log_cursor cur;
    replay(back, cur, 0, writer.logs, writer.conv);
    ASSERT_NE(back.left, nullptr);
    EXPECT_EQ(std::memcmp(&back.rule.c, &c, sizeof(double)), 0) << writer.logs.change_log[0];
    EXPECT_EQ(describe(back), writer.snapshots[0]);
  }
}

// Stamp 0 at every saved draw: each draw is a self-contained dump and replays on its own.
TEST(FitLogReplay, FullDumpAtEveryDraw) {
  // Three dumps of different trees: a single leaf, a split root, then a leaf again after death(1)
  // collapses the split.
  log_writer writer;
  tree t;
  fill_leaf(&t, 1);
  // The move reported with each dump does not matter.
  writer.write(t, 1, 0, 1, 1);
  split_root(t, 0.5);
  writer.write(t, 1, 0, 1, 1);
  t.death(1);
  fill_leaf(&t, 4);
  writer.write(t, 1, 0, 2, 1);

  tree back;
  fit_log_cursor cur;
  // Each replay consumes exactly one record, since every draw has its own stamp-0 record.
  for (int iter = 0; iter < 3; ++iter) {
    replay(back, cur, iter, writer.logs, writer.conv);
    EXPECT_EQ(cur.pos, iter + 1);
    EXPECT_EQ(describe(back), writer.snapshots[iter]) << "draw " << iter;
  }
  finish(cur, 2, writer.logs);
}

// The change record has stamp 7, so draws 1 to 6 read no record and keep the dump's leaf entry (b
// 1.0), while beta still changes at every draw from beta_log.
TEST(FitLogReplay, StampsWaitForTheirDraw) {
  fit_logs logs;
  logs.change_log = {"0 1 l 0 \n", "7 1 c \n1 1 \n"};
  logs.w_log = {arma::mat(1, 1, arma::fill::ones), arma::mat(1, 1, arma::fill::zeros)};
  logs.b_log = {arma::vec({1.0}), arma::vec({2.0})};
  // Entry d gives node 1 the value d, so the test can tell which draw's beta the leaf holds.
  for (int d = 0; d < 9; ++d) logs.beta_log.push_back({{1, arma::vec({double(d)})}});
  set_str_conversion conv;
  tree t;
  fit_log_cursor cur;
  for (int iter = 0; iter < 7; ++iter) {
    replay(t, cur, iter, logs, conv);
    EXPECT_EQ(cur.pos, 1);
    EXPECT_EQ(t.leaf.b(0), 1.0);
    EXPECT_EQ(t.leaf.beta(0), double(iter));
  }
  // Draw 7 consumes the change record, which gives node 1 leaf index 1 and so b_log's second
  // entry, 2.0.
  replay(t, cur, 7, logs, conv);
  EXPECT_EQ(cur.pos, 2);
  EXPECT_EQ(t.leaf.b(0), 2.0);
  replay(t, cur, 8, logs, conv);
  EXPECT_EQ(t.leaf.beta(0), 8.0);
  finish(cur, 8, logs);
}

// Whatever was not used by the last draw is a sign of a damaged or mismatched log.
TEST(FitLogReplay, NothingLeftOverAfterTheLastDraw) {
  // Builds logs with the given records and counts of beta_log draws, leaf entries (w_log and b_log
  // alike) and phi entries, so each case can leave exactly one kind of entry unused.
  const auto logs_of = [](std::vector<std::string> records, int draws, int leaves, int phis) {
    fit_logs logs;
    logs.change_log = std::move(records);
    logs.w_log.assign(leaves, arma::mat(1, 2, arma::fill::ones));
    logs.b_log.assign(leaves, arma::vec(2, arma::fill::ones));
    logs.phi_log.assign(phis, {{0, 1.0}});
    logs.beta_log.assign(draws, {{1, arma::vec(2)}});
    return logs;
  };
  struct left_over_case {
    fit_logs logs;
    int last_iter;
    const char* error;
  };
  // In order: a record stamped 5 that draws 0 and 1 never reach; a third beta_log draw; a second
  // leaf entry the single leaf line never uses; a phi entry no rule uses, since a leaf-only dump
  // has no rule.
  const std::vector<left_over_case> cases = {
      {logs_of({"0 1 l 0 \n", "5 1 c \n1 1 \n"}, 2, 2, 0), 1,
       "[read_fit_logs]: record 2 (stamp '5') is left over after the last draw."},
      {logs_of({"0 1 l 0 \n"}, 3, 1, 0), 1,
       "[read_fit_logs]: beta_log holds 3 draws but 2 were replayed."},
      {logs_of({"0 1 l 0 \n"}, 2, 2, 0), 1,
       "[read_fit_logs]: the records use 1 leaf entries but w_log has 2 and b_log 2."},
      {logs_of({"0 1 l 0 \n"}, 2, 1, 1), 1,
       "[read_fit_logs]: the records use 0 phi entries but phi_log has 1."},
  };
  set_str_conversion conv;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    fit_logs logs = c.logs;
    tree t;
    fit_log_cursor cur;
    // Every draw replays without error; only finish sees what is left over.
    for (int iter = 0; iter <= c.last_iter; ++iter) replay(t, cur, iter, logs, conv);
    EXPECT_STOP(finish(cur, c.last_iter, logs), c.error);
  }
}

namespace {

// One damaged log: the draws before draws - 1 replay cleanly and the last one must stop with
// error, after printing exactly console (empty when nothing is printed).
struct malformed_case {
  const char* name;
  std::vector<std::string> change_log;
  int draws;  // replayed 0 .. draws - 1; the last one must fail
  const char* error;
  const char* console;
  std::vector<std::vector<int>> leaves = {};  // beta_log ids per draw; {1} at every draw if empty
};

}  // namespace

// Logs come back from users' saved R objects: anything the writer cannot have written must stop
// cleanly, at the draw that reads it.
TEST(FitLogReplay, MalformedRecords) {
  // Errors carry the name of the function that raised them; those from birth and hex_to_set, and
  // unknown letters, print a console line before stopping.
  const std::vector<malformed_case> cases = {
      {"no stamp",
       {"x 1 l 0 \n"},
       1,
       "[read_fit_logs]: malformed record: integer stamp expected, found 'x'.",
       ""},
      {"empty record", {""}, 1, "[read_fit_logs]: truncated record: integer stamp missing.", ""},
      {"no records",
       {},
       1,
       "[read_fit_logs]: change_log ends before the full dump of this draw.",
       ""},
      {"stamp only",
       {"0"},
       1,
       "[read_fit_logs]: truncated record: full dump has no line for node 1.",
       ""},
      {"dump cut short",
       {"0 1 c 0.25 0 \n2 l 0 \n"},
       1,
       "[read_fit_logs]: truncated record: full dump has no line for node 3.",
       ""},
      {"leaf line without index",
       {"0 1 l \n"},
       1,
       "[read_leaf]: truncated record: leaf index missing.",
       ""},
      {"trailing token on a node line",
       {"0 1 l 0 5 \n"},
       1,
       "[read_fit_logs]: trailing token '5' after the node line.",
       ""},
      {"trailing token after a change record",
       {"0 1 l 0 \n", "1 1 c \n1 1 \n7 \n"},
       2,
       "[read_fit_logs]: trailing token '7' after the record.",
       ""},
      {"phi index beyond phi_log",
       {"0 1 c 0.25 2 \n2 l 0 \n3 l 1 \n"},
       1,
       "[read_rule]: phi index 2 is outside phi_log (2 entries).",
       ""},
      {"negative phi index",
       {"0 1 c 0.25 -1 \n2 l 0 \n3 l 1 \n"},
       1,
       "[read_rule]: phi index -1 is outside phi_log (2 entries).",
       ""},
      {"phi index out of turn",
       {"0 1 c 0.25 1 \n2 l 0 \n3 l 1 \n"},
       1,
       "[read_rule]: phi index 1 where 0 is due (records use the numeric logs in turn).",
       ""},
      {"leaf index beyond w_log",
       {"0 1 l 3 \n"},
       1,
       "[read_leaf]: leaf index 3 is outside w_log (3 entries).",
       ""},
      {"leaf indices swapped",
       {"0 1 c 0.25 0 \n2 l 1 \n3 l 0 \n"},
       1,
       "[read_leaf]: leaf index 1 where 0 is due (records use the numeric logs in turn).",
       ""},
      {"leaf index used twice",
       {"0 1 l 0 \n", "1 1 c \n1 0 \n"},
       2,
       "[read_leaf]: leaf index 0 where 1 is due (records use the numeric logs in turn).",
       ""},
      {"malformed cutpoint",
       {"0 1 c 0.2.5 0 \n2 l 0 \n3 l 1 \n"},
       1,
       "[read_rule]: malformed record: cutpoint expected, found '0.2.5'.",
       ""},
      {"node line after the last leaf",
       {"0 1 c 0.25 0 \n2 l 0 \n3 l 1 \n5 l 2 \n"},
       1,
       "[read_fit_logs]: full dump lists node 5 after the last node of the tree.",
       ""},
      {"leaf before its parent",
       {"0 1 c 0.25 0 \n2 l 0 \n6 l 1 \n3 c 0.5 1 \n7 l 2 \n"},
       1,
       "[read_fit_logs]: full dump lists node 6 where node 3 is due (pre-order).",
       ""},
      {"split before its parent",
       {"0 3 c 0.5 0 \n1 c 0.25 1 \n2 l 0 \n6 l 1 \n7 l 2 \n"},
       1,
       "[read_fit_logs]: full dump lists node 3 where node 1 is due (pre-order).",
       ""},
      {"leaf line for a split node",
       {"0 1 c 0.25 0 \n1 l 0 \n2 l 1 \n3 l 2 \n"},
       1,
       "[read_fit_logs]: full dump lists node 1 where node 2 is due (pre-order).",
       ""},
      {"first record not a dump",
       {"1 1 c \n1 0 \n"},
       1,
       "[read_fit_logs]: record 1 has stamp 1 where a full dump (stamp 0) is due.",
       ""},
      {"change record in a log of dumps",
       {"0 1 l 0 \n", "0 1 l 1 \n", "2 1 c \n1 2 \n"},
       3,
       "[read_fit_logs]: record 3 has stamp 2 where a full dump (stamp 0) is due.",
       ""},
      {"dump after a change record",
       {"0 1 l 0 \n", "2 1 c \n1 1 \n", "0 1 l 2 \n"},
       4,
       "[read_fit_logs]: record 3 is a full dump (stamp 0), but only change records may follow "
       "a change record.",
       ""},
      {"repeated stamp",
       {"0 1 l 0 \n", "1 1 c \n1 1 \n", "1 1 c \n1 2 \n"},
       3,
       "[read_fit_logs]: record 3 has stamp 1, which is out of order.",
       ""},
      {"stamps out of order",
       {"0 1 l 0 \n", "2 1 c \n1 1 \n", "1 1 c \n1 2 \n"},
       4,
       "[read_fit_logs]: record 3 has stamp 1, which is out of order.",
       ""},
      {"negative stamp",
       {"0 1 l 0 \n", "-1 1 c \n1 1 \n"},
       2,
       "[read_fit_logs]: record 2 has stamp -1, which is out of order.",
       ""},
      {"change record with another count",
       {"0 1 l 0 \n", "1 2 c \n1 1 \n"},
       2,
       "[read_fit_logs]: change record lists 2 leaves but the tree has 1.",
       ""},
      {"change record with no leaves",
       {"0 1 l 0 \n", "1 0 c \n"},
       2,
       "[read_fit_logs]: change record lists 0 leaves but the tree has 1.",
       ""},
      {"change record names a missing node",
       {"0 1 l 0 \n", "1 1 c \n3 1 \n"},
       2,
       "[read_fit_logs]: change record lists node 3 where leaf 1 is due.",
       ""},
      {"change record lists leaves out of order",
       {"0 1 c 0.25 0 \n2 l 0 \n3 l 1 \n", "1 2 c \n3 2 \n2 3 \n"},
       2,
       "[read_fit_logs]: change record lists node 3 where leaf 2 is due.",
       "",
       {{2, 3}}},
      {"grow record cut short",
       {"0 1 l 0 \n", "1 1 g c 0.5 0 \n1 \n"},
       2,
       "[read_leaf]: truncated record: leaf index missing.",
       ""},
      {"grow of a missing node",
       {"0 1 l 0 \n", "1 4 g c 0.5 0 \n1 \n2 \n"},
       2,
       "[birth]: invalid pointer to node!",
       "Trying birth at node w/ id 4 but pointer is invalid!\n"},
      {"prune of a leaf",
       {"0 1 l 0 \n", "1 1 p \n1 \n"},
       2,
       "[read_fit_logs]: prune record names node 1, which is a leaf.",
       ""},
      {"prune of a missing node",
       {"0 1 l 0 \n", "1 4 p \n1 \n"},
       2,
       "[read_fit_logs]: prune record names node 4, which the tree does not have.",
       ""},
      {"bad level string",
       {"0 1 k 0 6 a4 5 \n2 l 0 \n3 l 1 \n"},
       1,
       "hex_str is of wrong size!",
       "[hex_to_set]: hex_str = 5 is wrong size\n"
       "[hex_to_set]: for K = 6 values, hex_str must be of length 2\n"},
      {"overlapping level sets",
       {"0 1 k 0 6 a4 e8 \n2 l 0 \n3 l 1 \n"},
       1,
       "[read_rule]: level 0 is in both level sets of a categorical rule.",
       ""},
      {"beta for a split node",
       {"0 1 c 0.25 0 \n2 l 0 \n3 l 1 \n"},
       1,
       "[read_fit_logs]: beta_log entry names node 1, which is not a leaf.",
       "",
       {{1, 2, 3}}},
      {"leaf without coefficients",
       {"0 1 c 0.25 0 \n2 l 0 \n3 l 1 \n"},
       1,
       "[read_fit_logs]: beta_log entry has no coefficients for leaf 3.",
       "",
       {{2}}},
      {"unknown log type",
       {"0 1 q 0 \n"},
       1,
       "[read_fit_log]: unknown log type!",
       "Error: log type q unknown.\n"},
      {"unknown rule type",
       {"0 1 l 0 \n", "1 1 g x 0.5 1 \n1 \n2 \n"},
       2,
       "[read_rule]: unknown rule type passed.",
       "unknown rule type x\n"},
      {"unknown change type",
       {"0 1 l 0 \n", "1 1 z \n"},
       2,
       "[read_tree_log]: unknown change type passed.",
       "unknown change type z\n"},
  };
  set_str_conversion conv;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fit_logs logs;
    logs.change_log = c.change_log;
    // Two phi entries and three leaf entries, which is where the counts in the out-of-range
    // messages come from.
    logs.phi_log = {{{0, 1.0}}, {{1, 1.0}}};
    logs.w_log.assign(3, arma::mat(1, 2, arma::fill::ones));
    logs.b_log.assign(3, arma::vec(2, arma::fill::ones));
    for (int d = 0; d < c.draws; ++d) {
      std::map<int, arma::vec> betas;
      // A case may give the leaf ids for each draw's beta_log entry; other draws give node 1
      // alone, the single leaf of most cases' trees.
      for (int id : d < static_cast<int>(c.leaves.size()) ? c.leaves[d] : std::vector<int>{1})
        betas[id] = arma::vec(2, arma::fill::ones);
      logs.beta_log.push_back(betas);
    }
    tree t;
    fit_log_cursor cur;
    // Brings the tree and cursor to the state the failing draw reads from.
    for (int iter = 0; iter + 1 < c.draws; ++iter) replay(t, cur, iter, logs, conv);
    ConsoleCapture cap;
    EXPECT_STOP(replay(t, cur, c.draws - 1, logs, conv), c.error);
    EXPECT_EQ(cap.text(), c.console);

    // Quietly, as on a worker thread: no line and no Rcpp exception, whose stack trace is not
    // safe to record on two threads at once (the calling thread replays the tree for the error).
    tree tq;
    // Second pass from a new tree and cursor over the same logs, so the failure is reached again
    // under quiet_replay.
    fit_log_cursor cq;
    for (int iter = 0; iter + 1 < c.draws; ++iter) replay(tq, cq, iter, logs, conv);
    ConsoleCapture quiet_cap;
    try {
      // While quiet is alive, the failing draw must throw a std::exception that is not an
      // Rcpp::exception and print nothing; the Rcpp catch comes first so it sees those before the
      // std::exception handler.
      quiet_replay quiet;
      replay(tq, cq, c.draws - 1, logs, conv);
      ADD_FAILURE() << "no exception";
    } catch (const Rcpp::exception& e) {
      ADD_FAILURE() << "an Rcpp exception: " << e.what();
    } catch (const std::exception&) {
    }
    EXPECT_EQ(quiet_cap.text(), "");
  }
}

// Logs for two draws but records for one leaf only, to test the draw and index bounds checks.
TEST(FitLogReplay, IndicesOutsideTheNumericLogs) {
  set_str_conversion conv;
  fit_logs logs;
  logs.change_log = {"0 1 l 0 \n"};
  logs.w_log = {arma::mat(1, 2, arma::fill::ones)};
  logs.b_log = {arma::vec(2, arma::fill::ones)};
  logs.beta_log = {{{1, arma::vec(2)}}, {{9, arma::vec(2)}}};
  tree t;
  fit_log_cursor cur;
  // The draw index is checked against beta_log before any record is read.
  EXPECT_STOP(replay(t, cur, 2, logs, conv),
              "[read_fit_logs]: draw index 2 is beyond beta_log (2 entries).");
  // With a fresh cursor, draw 0 is due; asking for draw 1 is refused.
  EXPECT_STOP(replay(t, cur, 1, logs, conv),
              "[read_fit_logs]: draw index 1 replayed out of turn (record 1 is next).");
  replay(t, cur, 0, logs, conv);
  // Draw 1 reads no record but its beta_log entry names node 9, which the single-leaf tree lacks.
  EXPECT_STOP(replay(t, cur, 1, logs, conv),
              "[read_fit_logs]: beta_log entry names node 9, which the tree does not have.");
  // w_log and b_log of different lengths: the index must fit both.
  logs.w_log.push_back(arma::mat(1, 2));
  // w_log now has two entries and b_log one, so leaf index 1 fits w_log but must still fail on
  // b_log.
  logs.change_log = {"0 1 l 1 \n"};
  tree u;
  // A new cursor because the change log was replaced and replay starts again from draw 0.
  cur = fit_log_cursor();
  EXPECT_STOP(replay(u, cur, 0, logs, conv),
              "[read_leaf]: leaf index 1 is outside b_log (1 entries).");
}
