// Edits of writer-made change logs: every edited log must be refused or replay to the trees that
// were written. Truncations, token edits and record edits are enumerated, so the run is fixed.
#include "r_harness.h"

#include <functional>
#include <string>
#include <vector>

#include "fit_log_fixture.h"
#include "model/fit_log_replay.h"

namespace {

// Ten draws of the worked example's first tree with every kind of record: continuous,
// categorical and oblique rules, grows, prunes, changes and rejected moves. `dumps` logs a full
// dump at every draw instead, as a fit with thinning does.
fit_logs chain_logs(bool dumps, std::vector<std::string>& snapshots) {
  log_writer writer({4, 6});
  tree t;
  first_tree(t);
  double seed = 10;
  const auto refill = [&](int id) { fill_leaf(t.get_ptr(id), seed++); };
  const std::vector<std::function<void()>> moves = {
      [] {},
      [&] {
        rule_t grow;
        grow.phi = {{1, 1.0}};
        grow.c = 0.1;
        t.birth(2, grow);
        refill(4);
        refill(5);
      },
      [] {},
      [&] {
        t.death(3);
        refill(3);
      },
      [&] {
        for (int id : {4, 5, 3}) refill(id);
      },
      [] {},
      [&] {
        for (int id : {4, 5, 3}) refill(id);
      },
      [&] {
        rule_t grow;
        grow.is_cat = true;
        grow.v_cat = 0;
        grow.l_vals = {1};
        grow.r_vals = {0, 2, 3};
        t.birth(3, grow);
        refill(6);
        refill(7);
      },
      [] {},
      [&] {
        rule_t grow;
        grow.phi = {{0, 0.5}, {1, -1.5}};
        grow.c = -0.75;
        t.birth(4, grow);
        refill(8);
        refill(9);
      },
  };
  // (node, change type, accepted) as the sampler reports them with each draw.
  const std::vector<std::vector<int>> reports = {{0, 0, 0}, {2, 1, 1}, {4, 2, 0}, {3, 2, 1},
                                                 {0, 3, 1}, {6, 1, 0}, {0, 3, 1}, {3, 1, 1},
                                                 {3, 2, 0}, {4, 1, 1}};
  for (size_t d = 0; d < moves.size(); ++d) {
    moves[d]();
    new_betas(t, 0.125 * (d + 1));
    const int stamp = dumps ? 0 : static_cast<int>(d);
    writer.write(t, reports[d][0], stamp, reports[d][1], reports[d][2]);
  }
  snapshots = writer.snapshots;
  return writer.logs;
}

enum class role { stamp, nid, count, letter, leaf, phi, cut, vcat, levels, hex };

struct token {
  size_t begin, end;
  role kind;
};

// The tokens of one record with what each one is, following the writer's grammar.
std::vector<token> tokens_of(const std::string& record) {
  std::vector<token> toks;
  size_t i = 0;
  while (true) {
    i = record.find_first_not_of(" \n", i);
    if (i == std::string::npos) break;
    size_t e = record.find_first_of(" \n", i);
    if (e == std::string::npos) e = record.size();
    toks.push_back({i, e, role::stamp});
    i = e;
  }
  const auto text = [&](size_t k) {
    return record.substr(toks[k].begin, toks[k].end - toks[k].begin);
  };
  size_t k = 0;
  const auto tag = [&](role r) { toks.at(k++).kind = r; };
  const auto rule_part = [&](const std::string& type) {
    if (type == "c") {
      tag(role::cut);
      tag(role::phi);
    } else {
      tag(role::vcat);
      tag(role::levels);
      tag(role::hex);
      tag(role::hex);
    }
  };
  tag(role::stamp);
  if (text(0) == "0") {
    while (k < toks.size()) {
      tag(role::nid);
      const std::string type = text(k);
      tag(role::letter);
      if (type == "l") {
        tag(role::leaf);
      } else {
        rule_part(type);
      }
    }
    return toks;
  }
  const int first = std::stoi(text(1));
  tag(role::nid);
  const std::string type = text(k);
  tag(role::letter);
  if (type == "g") {
    const std::string rule_type = text(k);
    tag(role::letter);
    rule_part(rule_type);
    tag(role::leaf);
    tag(role::leaf);
  } else if (type == "p") {
    tag(role::leaf);
  } else {
    toks[1].kind = role::count;
    for (int n = 0; n < first; ++n) {
      tag(role::nid);
      tag(role::leaf);
    }
  }
  return toks;
}

struct edit {
  std::string name;
  std::vector<std::string> change_log;
};

// Truncations at every character, token deletions, copies, junk, letter swaps and off-by-one
// numbers, and deleted, copied and swapped records. Cutpoints, level strings, level counts and
// predictor indices are left alone: any value there is a valid rule, and the log holds nothing
// to check it against. So is a change record moved to an empty draw between its neighbours,
// which another chain could have written.
std::vector<edit> edits_of(const std::vector<std::string>& log) {
  std::vector<edit> out;
  const auto with = [&](std::string name, size_t r, std::string record) {
    std::vector<std::string> changed = log;
    changed[r] = std::move(record);
    out.push_back({std::move(name), std::move(changed)});
  };
  const int nd = 10;
  for (size_t r = 0; r < log.size(); ++r) {
    const std::string& rec = log[r];
    const std::string at = "record " + std::to_string(r + 1);
    for (size_t len = 0; len < rec.size(); ++len)
      with(at + " cut to " + std::to_string(len), r, rec.substr(0, len));
    with(at + " with a token appended", r, rec + "7 \n");

    const std::vector<token> toks = tokens_of(rec);
    for (size_t k = 0; k < toks.size(); ++k) {
      const token& tk = toks[k];
      const std::string word = rec.substr(tk.begin, tk.end - tk.begin);
      const auto replaced = [&](const std::string& by) {
        return rec.substr(0, tk.begin) + by + rec.substr(tk.end);
      };
      const std::string name = at + " token " + std::to_string(k + 1) + " '" + word + "'";
      with(name + " deleted", r, replaced(""));
      with(name + " doubled", r, replaced(word + " " + word));
      with(name + " replaced by x", r, replaced("x"));
      if (tk.kind == role::letter) {
        for (const char* letter : {"l", "c", "k", "g", "p"})
          if (word != letter) with(name + " replaced by " + letter, r, replaced(letter));
      }
      const bool counted = tk.kind == role::stamp || tk.kind == role::nid ||
                           tk.kind == role::count || tk.kind == role::leaf || tk.kind == role::phi;
      if (!counted) continue;
      for (int step : {-1, 1}) {
        const int value = std::stoi(word) + step;
        if (tk.kind == role::stamp && word != "0" && rec.substr(toks[2].begin, 1) == "c") {
          const int prev = std::stoi(log[r - 1].substr(0, log[r - 1].find(' ')));
          const int next = r + 1 < log.size() ? std::stoi(log[r + 1]) : nd;
          if (prev < value && value < next) continue;
        }
        with(name + (step < 0 ? " minus 1" : " plus 1"), r, replaced(std::to_string(value)));
      }
    }
  }
  for (size_t r = 0; r < log.size(); ++r) {
    std::vector<std::string> deleted = log, doubled = log;
    deleted.erase(deleted.begin() + r);
    doubled.insert(doubled.begin() + r, log[r]);
    out.push_back({"record " + std::to_string(r + 1) + " deleted", deleted});
    out.push_back({"record " + std::to_string(r + 1) + " doubled", doubled});
    if (r + 1 < log.size()) {
      std::vector<std::string> swapped = log;
      std::swap(swapped[r], swapped[r + 1]);
      out.push_back(
          {"records " + std::to_string(r + 1) + " and " + std::to_string(r + 2) + " swapped",
           swapped});
    }
  }
  return out;
}

// Replays every draw and the final check; returns false when the logs were refused.
bool replays(fit_logs& logs, std::vector<std::string>& trees) {
  set_str_conversion conv;
  tree t;
  fit_log_cursor cur;
  int act = 1, icpt = 0;
  trees.clear();
  const beta_table betas = table_of(logs.beta_log);
  try {
    for (int iter = 0; iter < static_cast<int>(betas.size()); ++iter) {
      read_fit_logs(t, cur, iter, logs.change_log, logs.phi_log, logs.w_log, logs.b_log, betas,
                    act, icpt, conv);
      trees.push_back(describe(t));
    }
    finish_fit_logs(cur, static_cast<int>(betas.size()) - 1, logs.change_log, logs.phi_log,
                    logs.w_log, logs.b_log, betas);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void expect_edits_refused(bool dumps) {
  std::vector<std::string> snapshots;
  const fit_logs written = chain_logs(dumps, snapshots);
  fit_logs logs = written;
  std::vector<std::string> trees;
  ASSERT_TRUE(replays(logs, trees));
  ASSERT_EQ(trees, snapshots);

  int refused = 0;
  const std::vector<edit> edits = edits_of(written.change_log);
  for (const edit& e : edits) {
    if (e.change_log == written.change_log) continue;
    logs.change_log = e.change_log;
    ConsoleCapture quiet;  // unknown letters print a line before their error
    if (!replays(logs, trees)) {
      ++refused;
    } else {
      EXPECT_EQ(trees, snapshots) << e.name << " was accepted and replays other trees";
    }
  }
  EXPECT_GT(refused, 0);
}

}  // namespace

TEST(FitLogFuzz, EditsOfChangeRecordsAreRefused) { expect_edits_refused(false); }

TEST(FitLogFuzz, EditsOfDumpsAtEveryDrawAreRefused) { expect_edits_refused(true); }
