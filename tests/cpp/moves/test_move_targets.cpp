// Chains of tree updates against the laws they must sample: the tree prior when no observation
// informs the leaves, the length-scale urn over an ensemble, and the exact posterior of a few
// observations under a constant leaf basis. A wrong acceptance ratio shifts these laws, where
// the formula tests of the single moves would not notice it.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fixtures.h"
#include "leaves/leaf_draws.h"
#include "leaves/suff_stat.h"
#include "model/tree.h"
#include "moves/tree_update.h"
#include "r_harness.h"
#include "rules/proposal_support.h"

namespace {

// ---- Exact laws ----

// A law over the number of leaves, as a polynomial: entry l is the mass of l leaves, the last
// entry collects `size() - 1` leaves or more.
using leaf_poly = std::vector<double>;

leaf_poly times(const leaf_poly& a, const leaf_poly& b) {
  const std::size_t cap = a.size() - 1;
  leaf_poly out(a.size(), 0.0);
  for (std::size_t i = 0; i <= cap; ++i)
    for (std::size_t j = 0; j <= cap; ++j) out[std::min(i + j, cap)] += a[i] * b[j];
  return out;
}

double split_probability(double alpha, double beta, int depth) {
  return alpha / std::pow(depth + 1.0, beta);
}

// Tree prior over (leaves, depth). A node at depth d is a leaf with probability 1 - p(d), else it
// has two independent subtrees at depth d + 1; so the leaf-count polynomial of the subtrees of a
// node at depth d that reach at most k levels below it is
//   G(d, 0) = (1 - p(d)) x,   G(d, k) = (1 - p(d)) x + p(d) G(d + 1, k - 1)^2,
// and G(0, k) gives P(leaves = l, depth <= k). Rules do not enter: at every split draw_rule's
// law sums to one. Returns G(0, k) for k = 0 .. max_depth.
std::vector<leaf_poly> tree_prior(double alpha, double beta, int max_depth, int leaf_cap) {
  std::vector<leaf_poly> by_depth;
  for (int k = 0; k <= max_depth; ++k) {
    leaf_poly g(leaf_cap + 1, 0.0);  // G(k, 0), then up the levels to G(0, k)
    g[1] = 1.0 - split_probability(alpha, beta, k);
    for (int d = k - 1; d >= 0; --d) {
      const double p = split_probability(alpha, beta, d);
      leaf_poly up = times(g, g);
      for (double& m : up) m *= p;
      up[1] += 1.0 - p;
      g = up;
    }
    by_depth.push_back(g);
  }
  return by_depth;
}

double total(const leaf_poly& g) {
  double s = 0.0;
  for (double m : g) s += m;
  return s;
}

// The leaf-count law of the tree prior, entries 0 .. cap (the last one cap or more), and the
// depth law, bins 0 .. depth_cap (the last one depth_cap or more).
leaf_poly prior_leaf_poly(double alpha, double beta, int cap) {
  leaf_poly g = tree_prior(alpha, beta, 40, cap).back();
  g.back() = 1.0 - (total(g) - g.back());  // the mass deeper than 40 levels goes to the top
  return g;
}

std::vector<double> prior_depth_law(double alpha, double beta, int depth_cap) {
  const std::vector<leaf_poly> g = tree_prior(alpha, beta, depth_cap - 1, 1);
  std::vector<double> law;
  double below = 0.0;
  for (const leaf_poly& gk : g) {
    law.push_back(total(gk) - below);
    below = total(gk);
  }
  law.push_back(1.0 - below);
  return law;
}

// Chinese-restaurant law of the number of distinct values among L draws from a Polya urn with
// concentration a: the l-th draw is new with probability a / (a + l - 1), which gives
// P(K = k | L) = |s(L, k)| a^k / (a (a + 1) ... (a + L - 1)) with s the Stirling numbers of the
// first kind. Entry k of the result, for k = 0 .. L.
std::vector<double> crp_law(double a, int L) {
  std::vector<double> law(L + 1, 0.0);
  law[0] = 1.0;
  for (int l = 1; l <= L; ++l) {
    const double p_new = a / (a + l - 1.0);
    for (int k = l; k >= 1; --k) law[k] = law[k] * (1.0 - p_new) + law[k - 1] * p_new;
    law[0] *= 1.0 - p_new;
  }
  return law;
}

// Log marginal likelihood of a constant-basis leaf, without the terms that every tree shares:
// with n observations summing to s, P = n / sigma^2 + 1 / tau2, theta = s / sigma^2 + mu / tau2,
//   lil - Kbeta = theta^2 / (2 P) - log(P) / 2 - (log tau2 + mu^2 / tau2) / 2,
// which is 0 for a leaf without observations.
double leaf_evidence(int n, double s, double sigma, double mu, double tau2) {
  const double P = n / (sigma * sigma) + 1.0 / tau2;
  const double theta = s / (sigma * sigma) + mu / tau2;
  return theta * theta / (2.0 * P) - 0.5 * std::log(P) - 0.5 * (std::log(tau2) + mu * mu / tau2);
}

// The range a node's ancestors leave for the one predictor: the raw bounds of get_rg_aa for a
// continuous one, or the level set of the nearest categorical split above.
struct region {
  double lo = 0.0, hi = 0.0;
  std::set<int> levels;
  bool operator<(const region& o) const {
    return std::tie(lo, hi, levels) < std::tie(o.lo, o.hi, o.levels);
  }
};

// One rule that draw_rule can give at a node, with its probability, the children's regions and
// observations (bit i for observation i), and a label that identifies the rule in a tree.
struct split_option {
  double q;
  region left, right;
  unsigned obs_left, obs_right;
  double label;
};

// draw_cont_rule on the only predictor, with the cutpoint set S: the range narrowed by the
// ancestors (all of S again when it is empty) and c uniform over the cutpoints strictly inside
// it, or over all of S when none is. Observation i goes left when x[i] < c.
std::vector<split_option> cut_options(const region& at, unsigned obs, const std::set<double>& S,
                                      const std::vector<double>& x) {
  double lo = at.lo, hi = at.hi;
  if (lo >= hi) lo = *S.begin(), hi = *S.rbegin();
  std::vector<double> cand;
  for (double s : S)
    if (lo < s && s < hi) cand.push_back(s);
  if (cand.empty()) cand.assign(S.begin(), S.end());
  std::vector<split_option> out;
  for (double c : cand) {
    split_option o{1.0 / cand.size(), at, at, 0u, 0u, c};
    o.left.hi = std::min(at.hi, c);
    o.right.lo = std::max(at.lo, c);
    for (std::size_t i = 0; i < x.size(); ++i)
      if (obs >> i & 1u) (x[i] < c ? o.obs_left : o.obs_right) |= 1u << i;
    out.push_back(o);
  }
  return out;
}

// Bit l of the label of a level split is set when level l goes left.
double level_label(const std::set<int>& left) {
  double label = 0.0;
  for (int l : left) label += std::ldexp(1.0, l);
  return label;
}

// draw_cat_rule by coin flips on the only predictor: the levels the nearest split above sends
// here (all levels when fewer than two) are flipped left or right until both sides are taken, so
// each of the 2^m - 2 ordered splits of the m levels has probability 1 / (2^m - 2).
std::vector<split_option> level_options(const region& at, unsigned obs,
                                        const std::set<int>& all_levels,
                                        const std::vector<int>& level) {
  const std::set<int>& avail_set = at.levels.size() < 2 ? all_levels : at.levels;
  const std::vector<int> avail(avail_set.begin(), avail_set.end());
  const unsigned m = avail.size();
  std::vector<split_option> out;
  for (unsigned mask = 1; mask + 1 < (1u << m); ++mask) {
    split_option o{1.0 / ((1u << m) - 2.0), at, at, 0u, 0u, 0.0};
    o.left.levels.clear();
    o.right.levels.clear();
    for (unsigned k = 0; k < m; ++k) (mask >> k & 1u ? o.left : o.right).levels.insert(avail[k]);
    o.label = level_label(o.left.levels);
    for (std::size_t i = 0; i < level.size(); ++i)
      if (obs >> i & 1u) (o.left.levels.count(level[i]) ? o.obs_left : o.obs_right) |= 1u << i;
    out.push_back(o);
  }
  return out;
}

// Exact posterior over trees for fixed residuals r and sigma under a constant leaf basis:
//   p(T | r) ∝ p(T) prod_leaves exp(lil - Kbeta),
// where p(T) carries the rule probabilities of draw_rule (the rule prior). Rules may send every
// observation to one side, so trees are unbounded; the recursion over nodes
//   W(d, region, obs) = (1 - p(d)) exp(lil(obs) - Kbeta) x
//                       + p(d) sum_rules q(rule) W(d + 1, left) W(d + 1, right)
// is cut at max_depth, where nodes are leaves: with alpha 0.95 and beta 2 the prior mass of
// the trees that split at depth 9 or deeper is about 2e-11.
class exact_posterior {
 public:
  // The rules draw_rule can give at a node, from its region and observations.
  using option_fn = std::function<std::vector<split_option>(const region&, unsigned)>;

  exact_posterior(double alpha, double beta, std::vector<double> r, double sigma, double mu,
                  double tau2, option_fn options, int max_depth = 9, int leaf_cap = 8)
      : alpha_(alpha),
        beta_(beta),
        r_(std::move(r)),
        sigma_(sigma),
        mu_(mu),
        tau2_(tau2),
        options_(std::move(options)),
        max_depth_(max_depth),
        leaf_cap_(leaf_cap) {}

  // Law of the root: entry 0 a single leaf, entry 1 + k the k-th root option.
  std::vector<double> root_law(const region& root) const {
    const unsigned obs = (1u << r_.size()) - 1u;
    const double z = total(W(0, root, obs));
    std::vector<double> law = {(1.0 - split_probability(alpha_, beta_, 0)) * evidence(obs) / z};
    for (const split_option& o : options_(root, obs))
      law.push_back(split_probability(alpha_, beta_, 0) * o.q *
                    total(times(W(1, o.left, o.obs_left), W(1, o.right, o.obs_right))) / z);
    return law;
  }

  // Law of the number of leaves, bins 1 .. leaf_cap (the last one leaf_cap or more).
  std::vector<double> leaf_law(const region& root) const {
    const leaf_poly w = W(0, root, (1u << r_.size()) - 1u);
    std::vector<double> law(w.begin() + 1, w.end());
    for (double& m : law) m /= total(w);
    return law;
  }

 private:
  double evidence(unsigned obs) const {
    int n = 0;
    double s = 0.0;
    for (std::size_t i = 0; i < r_.size(); ++i)
      if (obs >> i & 1u) ++n, s += r_[i];
    return std::exp(leaf_evidence(n, s, sigma_, mu_, tau2_));
  }

  const leaf_poly& W(int d, const region& at, unsigned obs) const {
    const auto key = std::make_tuple(d, at, obs);
    auto found = memo_.find(key);
    if (found != memo_.end()) return found->second;
    const double p = d < max_depth_ ? split_probability(alpha_, beta_, d) : 0.0;
    leaf_poly w(leaf_cap_ + 1, 0.0);
    w[1] = (1.0 - p) * evidence(obs);
    if (p > 0.0)
      for (const split_option& o : options_(at, obs)) {
        const leaf_poly both = times(W(d + 1, o.left, o.obs_left), W(d + 1, o.right, o.obs_right));
        for (int l = 0; l <= leaf_cap_; ++l) w[l] += p * o.q * both[l];
      }
    return memo_[key] = w;
  }

  double alpha_, beta_;
  std::vector<double> r_;
  double sigma_, mu_, tau2_;
  option_fn options_;
  int max_depth_, leaf_cap_;
  mutable std::map<std::tuple<int, region, unsigned>, leaf_poly> memo_;
};

// ---- Chain frequencies against a law ----

// The chain's frequency of every state against its exact probability. Successive states are
// correlated, so each frequency's standard error comes from the means of 50 consecutive
// batches, floored at the binomial error of independent draws; every frequency must lie within
// z_max standard errors. Over many seeds the chains below stay within 5; the faults they are
// meant to catch move some frequency by 15 or more.
const double z_max = 6.0;

void expect_frequencies(const std::vector<int>& states, const std::vector<double>& exact,
                        const std::string& what) {
  const int n_batches = 50;
  const std::size_t batch = states.size() / n_batches;
  for (std::size_t s = 0; s < exact.size(); ++s) {
    double sum = 0.0, sum_sq = 0.0;
    for (int b = 0; b < n_batches; ++b) {
      const double f =
          std::count(states.begin() + b * batch, states.begin() + (b + 1) * batch, int(s)) /
          double(batch);
      sum += f;
      sum_sq += f * f;
    }
    const double freq = sum / n_batches;
    const double var_batch = (sum_sq - n_batches * freq * freq) / (n_batches - 1.0) / n_batches;
    const double var_iid = exact[s] * (1.0 - exact[s]) / (n_batches * batch);
    const double se = std::sqrt(std::max(var_batch, var_iid));
    EXPECT_LE(std::abs(freq - exact[s]), z_max * se)
        << what << " state " << s << ": chain " << freq << ", exact " << exact[s] << " (z "
        << (freq - exact[s]) / se << ")";
  }
}

int bin(int value, int lo, int cap) { return std::min(value, cap) - lo; }

// ---- The chain ----

// M trees with their maps, the data they see and the prior record, set up as the fit driver
// does: single-leaf roots with models from the prior, every leaf registered in the length-scale
// registry, then the trees updated in turn. The leaves have a constant basis (one coefficient),
// so only their observations' residuals and the coefficient prior N(mu, tau2) enter the ratios.
struct tree_chain : prior_storage {
  test_data train, test;
  tree_prior_info tpi;
  std::vector<tree> trees;
  std::vector<suff_stat_map> ss_train, ss_test;
  std::vector<rho_counts> sampled_rhos;
  int n_rho = 0;
  rule_diag_t rule_diag{};
  double sigma = 1.0;
  int nid = 0, accepted = 0, move = 0;
  RNG gen;

  tree_chain(int n, int p_cont, int p_cat, int p_smooth)
      : train(n, p_cont, p_cat, p_smooth), test(0, p_cont, p_cat, p_smooth) {
    activation = 8;
    rho_fixed.assign(p_smooth, 1.0);
    var_count.assign(p_cont + p_cat, 0);
    prob_cat = p_cat / double(p_cont + p_cat);
    unif_cuts.assign(p_cont, 1);
    graph_split.assign(p_cat, 0);
    edges.resize(p_cat);
    tpi.intercept_option = 0;
    tpi.D = 1;
    tpi.graph_cut_type = 1;
  }

  void set_leaf_prior(double mu, double tau2) {
    set_beta_prior(tpi, arma::vec{mu}, arma::mat{tau2});
  }

  // Call once every setting is in place (wire reads the vectors' storage). The roots' models
  // are drawn as the driver draws them and registered once all are drawn.
  void start(int M, int seed) {
    wire(tpi);
    set_seed(seed);
    sampled_rhos.assign(rho_option != 0 ? train.di.p_smooth : 0, {});
    trees = std::vector<tree>(M);
    ss_train.assign(M, {});
    ss_test.assign(M, {});
    for (int m = 0; m < M; ++m) {
      leaf_ft& root = trees[m].leaf;
      std::set<int> vars;
      draw_b_into(root.b, tpi, gen);
      draw_rho_into(root.rho, sampled_rhos, n_rho, train.di, tpi, gen);
      draw_omega_into(root.w, root.rho, vars, train.di, tpi, gen);
      root.activation_option = activation;
      root.intercept_option = tpi.intercept_option;
      tree_traversal(ss_train[m], trees[m], train.di);
    }
    if (rho_option != 0)
      for (tree& t : trees) add_rho(sampled_rhos, t.leaf.rho, n_rho, train.di);
  }

  void update(int m) {
    update_tree(trees[m], ss_train[m], ss_test[m], sampled_rhos, n_rho, nid, accepted, move,
                rule_diag, sigma, train.di, test.di, tpi, gen);
  }
};

// ---- A. The tree prior, recovered on no observations ----

// Every leaf likelihood is flat, so a chain of updates on one tree must sample the tree prior,
// whatever the move probabilities and the kind of rules. The coefficient prior has
// Kbeta = 0.41, so a Kbeta term of the wrong sign in a ratio would tilt the law by
// e^(2 Kbeta) = 2.3 per split.
TEST(MoveTargets, EmptyDataChainSamplesTreePrior) {
  enum predictor { uniform_cuts, cutpoint_set, coin_levels, graph_levels, mixed };
  struct Case {
    const char* name;
    double prob_bd, prob_b;
    predictor kind;
  };
  const Case cases[] = {
      {"uniform cutpoints, grow/prune only", 1.0, 0.5, uniform_cuts},
      {"uniform cutpoints, with change", 0.5, 0.5, uniform_cuts},
      {"cutpoint set", 0.5, 0.6, cutpoint_set},
      {"coin-flip levels", 0.7, 0.4, coin_levels},
      {"graph levels", 0.5, 0.5, graph_levels},
      {"continuous and categorical", 1.0, 0.6, mixed},
  };
  const double alpha = 0.8, beta = 1.0;
  const int leaf_cap = 8, depth_cap = 6, n_updates = 100000;
  const leaf_poly prior = prior_leaf_poly(alpha, beta, leaf_cap);
  const std::vector<double> leaf_law(prior.begin() + 1, prior.end());
  const std::vector<double> depth_law = prior_depth_law(alpha, beta, depth_cap);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int p_cont = c.kind == uniform_cuts || c.kind == cutpoint_set || c.kind == mixed;
    const int p_cat = c.kind == coin_levels || c.kind == graph_levels || c.kind == mixed;
    tree_chain ch(0, p_cont, p_cat, 1);
    set_split_prior(ch.tpi, alpha, beta);
    ch.tpi.prob_bd = c.prob_bd;
    ch.tpi.prob_b = c.prob_b;
    ch.set_leaf_prior(0.5, 2.0);
    if (c.kind == cutpoint_set) {
      ch.unif_cuts = {0};
      ch.cutpoints = {{-0.5, 0.0, 0.5}};
    }
    if (p_cat == 1) ch.cat_levels = {{1, 2, 3, 4}};
    if (c.kind == graph_levels) {
      ch.graph_split = {1};
      ch.edges = {{E(1, 2), E(2, 3), E(3, 4)}};
    }
    ch.start(1, 101);

    std::vector<int> leaves, depths;
    for (int k = 0; k < n_updates; ++k) {
      ch.update(0);
      leaves.push_back(bin(ch.trees[0].get_nbots(), 1, leaf_cap));
      depths.push_back(bin(ch.trees[0].get_tree_depth(), 0, depth_cap));
    }
    expect_frequencies(leaves, leaf_law, "leaves");
    expect_frequencies(depths, depth_law, "depth");
  }
}

// ---- B. The length-scale urn over an ensemble, on no observations ----

// Length scales follow a Polya urn over all leaves of the ensemble, per smooth input. With flat
// likelihoods the ensemble's total leaf count L is the sum of M independent tree-prior draws,
// and given L the number K of distinct values of one input follows the Chinese-restaurant law.
// The moves keep this only if every new rho is drawn from the urn of all the other leaves.
TEST(MoveTargets, EmptyDataEnsembleSamplesLengthScaleUrn) {
  const int M = 3, p_smooth = 2, leaf_cap = 9, n_sweeps = 100000;
  const double alpha = 0.6, beta = 1.0, a = 1.0;
  tree_chain ch(0, 1, 0, p_smooth);
  set_split_prior(ch.tpi, alpha, beta);
  ch.tpi.prob_bd = 0.5;
  ch.tpi.prob_b = 0.5;
  ch.set_leaf_prior(0.5, 2.0);
  ch.rho_option = 1;
  ch.rho_alpha = a;
  ch.start(M, 202);

  // Joint law of (L, K): one bin for each L below leaf_cap and K = 1 .. L, then one for
  // L >= leaf_cap.
  const leaf_poly one_tree = prior_leaf_poly(alpha, beta, leaf_cap);
  leaf_poly ensemble = one_tree;
  for (int m = 1; m < M; ++m) ensemble = times(ensemble, one_tree);
  std::map<std::pair<int, int>, int> bin_of;
  std::vector<double> joint;
  for (int L = M; L < leaf_cap; ++L) {
    const std::vector<double> crp = crp_law(a, L);
    for (int k = 1; k <= L; ++k) {
      bin_of[{L, k}] = joint.size();
      joint.push_back(ensemble[L] * crp[k]);
    }
  }
  joint.push_back(ensemble[leaf_cap]);

  std::vector<std::vector<int>> states(p_smooth);
  for (int sweep = 0; sweep < n_sweeps; ++sweep) {
    for (int m = 0; m < M; ++m) ch.update(m);
    std::vector<std::set<double>> values(p_smooth);
    int L = 0;
    for (tree& t : ch.trees) {
      std::vector<tree*> bots;
      t.get_bots(bots);
      L += bots.size();
      for (tree* b : bots)
        for (int j = 0; j < p_smooth; ++j) values[j].insert(b->leaf.rho[j]);
    }
    for (int j = 0; j < p_smooth; ++j)
      states[j].push_back(L >= leaf_cap ? int(joint.size()) - 1
                                        : bin_of.at({L, int(values[j].size())}));
  }
  for (int j = 0; j < p_smooth; ++j)
    expect_frequencies(states[j], joint, "(L, K) of input " + std::to_string(j));
}

// ---- C. Exact posteriors of a few observations ----

// Five observations, fixed residuals and sigma, and a constant leaf basis, so a tree's posterior
// depends only on how it partitions the observations and can be computed exactly. One
// continuous predictor with a few supplied cutpoints, or one categorical predictor with four
// levels split by coin flips. The chain must visit single-leaf trees, root rules and leaf counts
// as often as the exact posterior says.
TEST(MoveTargets, FewObservationsChainSamplesExactPosterior) {
  struct Case {
    const char* name;
    bool categorical;
    double prob_bd, prob_b;
  };
  const Case cases[] = {
      {"cutpoints, grow/prune only", false, 1.0, 0.5},
      {"cutpoints, with change", false, 0.5, 0.5},
      {"levels, grow/prune only", true, 1.0, 0.5},
      {"levels, with change", true, 0.6, 0.4},
  };
  const std::vector<double> r = {-0.5, -0.2, 0.4, 0.6, 0.1};
  const std::vector<double> x = {0.1, 0.3, 0.5, 0.7, 0.9};
  const std::vector<int> level = {1, 2, 2, 3, 4};
  const std::set<double> cuts = {0.0, 0.2, 0.4, 0.6, 0.8, 1.0};
  const std::set<int> levels = {1, 2, 3, 4};
  const double alpha = 0.95, beta = 2.0, sigma = 0.7, mu = 0.3, tau2 = 2.25;
  const int leaf_cap = 6, n_updates = 150000;
  const unsigned all_obs = (1u << r.size()) - 1u;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const exact_posterior::option_fn options = [&](const region& at, unsigned obs) {
      return c.categorical ? level_options(at, obs, levels, level) : cut_options(at, obs, cuts, x);
    };
    region root;
    root.lo = *cuts.begin();
    root.hi = *cuts.rbegin();
    root.levels = levels;
    const exact_posterior post(alpha, beta, r, sigma, mu, tau2, options, 9, leaf_cap);
    const std::vector<double> root_law = post.root_law(root);
    const std::vector<double> leaf_law = post.leaf_law(root);
    std::vector<double> root_labels;
    for (const split_option& o : options(root, all_obs)) root_labels.push_back(o.label);

    tree_chain ch(r.size(), c.categorical ? 0 : 1, c.categorical ? 1 : 0, 1);
    for (std::size_t i = 0; i < r.size(); ++i) {
      ch.train.residuals[i] = r[i];
      if (c.categorical)
        ch.train.cat(i, 0) = level[i];
      else
        ch.train.cont(i, 0) = x[i];
    }
    ch.sigma = sigma;
    set_split_prior(ch.tpi, alpha, beta);
    ch.tpi.prob_bd = c.prob_bd;
    ch.tpi.prob_b = c.prob_b;
    ch.set_leaf_prior(mu, tau2);
    if (c.categorical) {
      ch.cat_levels = {levels};
    } else {
      ch.unif_cuts = {0};
      ch.cutpoints = {cuts};
    }
    ch.start(1, 303);

    std::vector<int> roots, leaves;
    const tree& t = ch.trees[0];
    for (int k = 0; k < n_updates; ++k) {
      ch.update(0);
      int root_state = 0;
      if (t.left != nullptr) {
        const double label = t.rule.is_cat ? level_label(t.rule.l_vals) : t.rule.c;
        root_state =
            1 + (std::find(root_labels.begin(), root_labels.end(), label) - root_labels.begin());
      }
      roots.push_back(root_state);
      leaves.push_back(bin(t.get_nbots(), 1, leaf_cap));
    }
    expect_frequencies(roots, root_law, "root rule");
    expect_frequencies(leaves, leaf_law, "leaves");
  }
}

}  // namespace
