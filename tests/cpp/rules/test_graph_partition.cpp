// Level-graph partitions: component coin flips, spanning trees, spectral and hotspot splits.
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "rules/proposal_support.h"
#include "r_harness.h"
#include "rules/graph_partition.h"

namespace {

// Edges v to v+1 for v = 1 to n-1, with levels numbered from 1.
std::vector<edge> path_graph(int n) {
  std::vector<edge> edges;
  for (int v = 1; v < n; ++v) edges.push_back(E(v, v + 1));
  return edges;
}

std::set<int> levels(int n) {
  std::set<int> V;
  for (int v = 1; v <= n; ++v) V.insert(v);
  return V;
}

// A spanning tree as its set of unordered edges.
std::set<std::pair<int, int>> undirected(const std::vector<edge>& edges) {
  std::set<std::pair<int, int>> out;
  // std::minmax orders each pair, so both orientations of an edge give the same key and trees
  // compare as undirected sets.
  for (const edge& e : edges) out.insert(std::minmax(e.source, e.sink));
  return out;
}

// Checks that tree_edges is a spanning tree oriented toward a root: every vertex but one leaves
// by exactly one edge.
void expect_oriented_spanning_tree(const std::vector<edge>& tree_edges, const std::set<int>& V) {
  // A spanning tree on |V| levels has |V| - 1 edges. With out-degree 1 at every source and |V| - 1
  // sources, exactly one level, the root, has none.
  ASSERT_EQ(tree_edges.size() + 1, V.size());
  std::map<int, int> out_degree;
  for (const edge& e : tree_edges) {
    EXPECT_TRUE(V.count(e.source) && V.count(e.sink));
    ++out_degree[e.source];
  }
  EXPECT_EQ(out_degree.size(), V.size() - 1);
  for (const auto& kv : out_degree) EXPECT_EQ(kv.second, 1);
}

struct Split {
  std::set<int> l, r;
};

// Takes the graph and levels by value so that tests can pass temporaries to graph_partition.
Split partition(std::vector<edge> edges, std::set<int> V, int cut_type, RNG& rng) {
  Split s;
  graph_partition(s.l, s.r, edges, V, cut_type, rng);
  return s;
}

// Pearson statistic of observed counts against equal expected counts.
double chi_square_uniform(const std::map<std::set<std::pair<int, int>>, int>& counts, int cells,
                          int draws) {
  const double expected = static_cast<double>(draws) / cells;
  // Each unseen cell contributes (0 - e)^2 / e = e. For example, 4 cells and 4000 draws give e =
  // 1000, so one unseen cell adds 1000.
  double stat = (cells - static_cast<double>(counts.size())) * expected;  // unseen cells
  for (const auto& kv : counts) stat += (kv.second - expected) * (kv.second - expected) / expected;
  return stat;
}

}  // namespace

// Replays R's uniforms: each attempt flips one coin per component (left when at most 0.5) until
// the two components land on opposite sides. For u = 0.3, 0.6, the first attempt puts {1, 2} left.
// The final check shows no other draw is made.
TEST(GraphPartition, DisconnectedGraphFlipsOneCoinPerComponentPerAttempt) {
  RNG rng;
  std::vector<edge> edges = {E(1, 2), E(3, 4)};
  for (int seed = 1; seed <= 20; ++seed) {
    // uniforms resets the seed, so rng's next draws repeat u from the start. Two hundred uniforms
    // allow up to 100 attempts.
    std::vector<double> u = uniforms(seed, 200);
    std::size_t used = 0;
    bool first_left = false;
    while (true) {
      first_left = u[used] <= 0.5;
      const bool second_left = u[used + 1] <= 0.5;
      used += 2;
      if (first_left != second_left) break;
    }
    Split s = partition(edges, levels(4), 1, rng);
    const std::set<int> a = {1, 2}, b = {3, 4};
    EXPECT_EQ(s.l, first_left ? a : b);
    EXPECT_EQ(s.r, first_left ? b : a);
    EXPECT_EQ(rng.uniform(0, 1), u[used]) << "seed " << seed;
  }
}

TEST(GraphPartition, DisconnectedGraphNeverReadsTheCutType) {
  RNG rng;
  set_seed(3);
  ConsoleCapture cap;
  // Level 3 has no edge, giving two components, so the coin-flip path runs. Cut type 5, which
  // BadCutType shows is an error otherwise, is never checked.
  Split s = partition({E(1, 2)}, levels(3), 5, rng);
  EXPECT_EQ(s.l.size() + s.r.size(), 3u);
  EXPECT_EQ(cap.text(), "");
}

// Deleting either edge of the path 1-2-3 gives {1}|{2,3} or {1,2}|{3}, and the part holding level
// 1 is always l. Two hundred draws must show both.
TEST(GraphPartition, EdgeDeletionOnAPathKeepsTheFirstLevelLeft) {
  RNG rng;
  set_seed(11);
  std::map<std::set<int>, int> seen;
  for (int i = 0; i < 200; ++i) {
    Split s = partition(path_graph(3), levels(3), 1, rng);
    EXPECT_TRUE(s.l.count(1));
    ++seen[s.l];
    std::set<int> all = s.l;
    all.insert(s.r.begin(), s.r.end());
    EXPECT_EQ(all, levels(3));
  }
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen.count({1}) && seen.count({1, 2}));
}

TEST(GraphPartition, TwoLevelsSplitApartWithThreeDraws) {
  // Root, walk start and the deleted edge; the single-edge step draws nothing.
  RNG rng;
  std::vector<double> u = uniforms(5, 4);
  Split s = partition({E(2, 1)}, levels(2), 1, rng);
  EXPECT_EQ(s.l, std::set<int>({1}));
  EXPECT_EQ(s.r, std::set<int>({2}));
  // Draws u[0], u[1] and u[2] are consumed, so the next draw equals u[3].
  EXPECT_EQ(rng.uniform(0, 1), u[3]);
}

TEST(GraphPartition, SpectralSplitsCutAPathInTheMiddle) {
  RNG rng;
  const std::set<int> a = {1, 2}, b = {3, 4};
  // The four-level path splits {1,2}|{3,4} under both spectral kinds, with either half as l. The
  // seed is reset per kind.
  for (int kind : {2, 3}) {
    std::vector<double> u = uniforms(8, 3);
    Split s = partition(path_graph(4), levels(4), kind, rng);
    EXPECT_TRUE((s.l == a && s.r == b) || (s.l == b && s.r == a)) << "kind " << kind;
    // The spectral split of the graph itself draws nothing.
    if (kind == 3) EXPECT_EQ(rng.uniform(0, 1), u[0]);
  }
}

// Kind 0 draws kind = floor(4u) + 1 from one uniform. The fixed run burns that uniform first, so
// both runs must give the same split and leave the stream at the same point. Thirty seeds must
// reach all four kinds.
TEST(GraphPartition, DrawnKindReplaysAFixedKindAfterOneUniform) {
  RNG rng;
  std::set<int> kinds;
  std::vector<edge> cycle = {E(1, 2), E(2, 3), E(3, 4), E(4, 1), E(1, 3)};
  for (int seed = 1; seed <= 30; ++seed) {
    std::vector<double> u = uniforms(seed, 1);
    const int kind = static_cast<int>(std::floor(4 * u[0])) + 1;
    kinds.insert(kind);
    set_seed(seed);
    rng.uniform(0, 1);
    Split fixed = partition(cycle, levels(4), kind, rng);
    const double after_fixed = rng.uniform(0, 1);
    set_seed(seed);
    Split drawn = partition(cycle, levels(4), 0, rng);
    EXPECT_EQ(drawn.l, fixed.l);
    EXPECT_EQ(drawn.r, fixed.r);
    EXPECT_EQ(rng.uniform(0, 1), after_fixed);
  }
  EXPECT_EQ(kinds.size(), 4u);
}

TEST(GraphPartition, BadCutTypeAndUnsplittableLevelSetsStop) {
  RNG rng;
  set_seed(1);
  for (int bad : {5, -1}) {
    ConsoleCapture cap;
    std::vector<edge> edges = {E(1, 2)};
    std::set<int> V = levels(2), l, r;
    // Kinds outside 0 to 4 print their value and stop.
    EXPECT_STOP(graph_partition(l, r, edges, V, bad, rng), "tmp_cut_type should never exceed 4!");
    EXPECT_EQ(cap.text(), "[graph_partition]: tmp_cut_type = " + std::to_string(bad) + "\n");
  }

  struct Case {
    int kind;
    std::string message;
  };
  const std::vector<Case> single = {
      {1, "could not generate nontrivial graph partition!"},
      {2, "[signcheck_split]: cannot split a level set with fewer than 2 levels!"},
      {3, "[signcheck_split]: cannot split a level set with fewer than 2 levels!"},
      {4, "[hotspot]: cannot split a level set with fewer than 2 levels!"},
  };
  for (const Case& c : single) {
    ConsoleCapture cap;
    // A single level cannot be split. The self-loop and the edge to level 2, which is outside V,
    // give no second level, and each kind stops with its own message.
    std::vector<edge> edges = {E(1, 1), E(1, 2)};
    std::set<int> V = {1}, l, r;
    int kind = c.kind;
    EXPECT_STOP(graph_partition(l, r, edges, V, kind, rng), c.message);
    if (c.kind == 1) {
      EXPECT_EQ(cap.text(),
                "[delete_unif_edge]: Attempted to partition connected subgraph by deleting an "
                "edge\n"
                "   Resulting graph does not have 2 components. supplied graph might not have been "
                "a tree\n"
                "  Returning empty l_vals and r_vals!\n"
                "[graph_partition]: one of l_vals or r_vals contains no elements. something is "
                "wrong\n");
    }
  }

  std::vector<edge> edges = {E(1, 2)};
  std::set<int> empty, l, r;
  int kind = 1;
  // An empty level set has no components and stops before any cut type is used.
  EXPECT_STOP(graph_partition(l, r, edges, empty, kind, rng),
              "[graph_partition]: graph has no components...");
}

TEST(GraphPartition, HotspotSplitsACompleteGraphAtItsLastSeed) {
  // Ten seeds all adjacent to every other level: the last one is split off alone.
  const std::vector<std::vector<edge>> graphs = {{E(1, 2), E(2, 3), E(1, 3)}, {E(1, 2)}};
  for (const std::vector<edge>& g : graphs) {
    RNG rng;
    std::vector<edge> edges = g;
    std::set<int> V = levels(g.size() == 1 ? 2 : 3), l, r;
    int kind = 4;
    set_seed(2);
    graph_partition(l, r, edges, V, kind, rng);
    const double after = rng.uniform(0.0, 1.0);
    PutRNGstate();
    set_seed(2);
    // u[0] is the discarded uniform and u[1] to u[10] are the ten seeds. The last seed's rank is
    // floor(u[10] * |V|) in the ordered set, e.g. |V| = 3 and u[10] = 0.7 give rank 2, level 3.
    // The next C++ draw must equal u[11].
    Rcpp::NumericVector u(r_eval("runif(12)"));
    const int last_seed = *std::next(V.begin(), static_cast<long>(u[10] * V.size()));
    EXPECT_EQ(l, std::set<int>{last_seed});
    std::set<int> rest = V;
    rest.erase(last_seed);
    EXPECT_EQ(r, rest);
    EXPECT_EQ(after, u[11]);  // one discarded uniform and ten seeds, nothing else
  }
}

TEST(GraphPartition, EdgesOutsideTheLevelSetAreDroppedQuietly) {
  RNG rng;
  set_seed(4);
  for (int kind = 1; kind <= 4; ++kind) {
    ConsoleCapture cap;
    // Edges 1-9 and 7-3 touch levels outside {1, 2, 3}, leaving the path 1-2-3. Every kind must
    // still split it and print nothing.
    Split s = partition({E(1, 9), E(1, 2), E(7, 3), E(2, 3)}, levels(3), kind, rng);
    EXPECT_FALSE(s.l.empty() || s.r.empty());
    EXPECT_EQ(cap.text(), "");
  }
}

TEST(Wilson, UniformOverTheSpanningTreesOfSmallGraphs) {
  struct Case {
    std::vector<edge> edges;
    int n_trees;
  };
  // The 4-cycle has 4 spanning trees; with the chord 1-3 it has 8.
  const std::vector<Case> cases = {
      {{E(1, 2), E(2, 3), E(3, 4), E(4, 1)}, 4},
      {{E(1, 2), E(2, 3), E(3, 4), E(4, 1), E(1, 3)}, 8},
  };
  RNG rng;
  for (const Case& c : cases) {
    set_seed(2024);
    // Gives 1000 expected draws per spanning tree.
    const int draws = 1000 * c.n_trees;
    std::map<std::set<std::pair<int, int>>, int> counts;
    std::vector<edge> edges = c.edges;
    std::set<int> V = levels(4);
    for (int i = 0; i < draws; ++i) {
      std::vector<edge> tree_edges;
      wilson(tree_edges, edges, V, rng);
      expect_oriented_spanning_tree(tree_edges, V);
      ++counts[undirected(tree_edges)];
    }
    EXPECT_EQ(static_cast<int>(counts.size()), c.n_trees);
    // The standard deviation of a count is about 27 for 4 trees (sqrt(4000 * 0.25 * 0.75)) and
    // about 30 for 8 trees, so 130 allows more than 4 of them.
    for (const auto& kv : counts) EXPECT_NEAR(kv.second, 1000, 130);
    // 99.9% quantiles of chi-square: 16.3 (3 df), 24.3 (7 df).
    EXPECT_LT(chi_square_uniform(counts, c.n_trees, draws), c.n_trees == 4 ? 16.3 : 24.3);
  }
}

TEST(Wilson, TreeProbabilityFollowsTheProductOfWeights) {
  // Triangle with weight 2 on 1-2: trees {12,23} and {12,13} weigh 2, {13,23} weighs 1.
  RNG rng;
  set_seed(99);
  std::vector<edge> edges = {E(1, 2, 2.0), E(2, 3), E(1, 3)};
  std::set<int> V = levels(3);
  int without_12 = 0;
  const int draws = 5000;
  for (int i = 0; i < draws; ++i) {
    std::vector<edge> tree_edges;
    wilson(tree_edges, edges, V, rng);
    if (!undirected(tree_edges).count({1, 2})) ++without_12;
  }
  // Trees weigh 2, 2 and 1, so P(no 1-2 edge) = 1/5, i.e. 1000 of 5000. The standard deviation is
  // about 28 (sqrt(5000 * 0.2 * 0.8)).
  EXPECT_NEAR(without_12, 0.2 * draws, 120);
}

TEST(Wilson, SelfLoopCountsTwiceInTheStepChoice) {
  // Levels 1, 2 with the edge 1-2 and a self-loop at 1: once the root is 2, each step from 1 draws
  // three exponentials (1-2 and the loop stored twice) and moves on when the first is smallest.
  RNG rng;
  int seed = 1;
  // Searches for a seed whose first uniform is at least 0.5, the seed under which the root is
  // level 2.
  for (; seed < 100; ++seed) {
    set_seed(seed);
    if (Rcpp::as<double>(r_eval("runif(1)")) >= 0.5) break;
  }
  set_seed(seed);
  const double expected_next = Rcpp::as<double>(
      r_eval("runif(2); repeat { e <- rexp(3); if (which.min(e) == 1) break }; runif(1)"));
  set_seed(seed);
  std::vector<edge> edges = {E(1, 2), E(1, 1)};
  std::set<int> V = levels(2);
  std::vector<edge> tree_edges;
  wilson(tree_edges, edges, V, rng);
  ASSERT_EQ(tree_edges.size(), 1u);
  EXPECT_EQ(tree_edges[0].source, 1);
  EXPECT_EQ(tree_edges[0].sink, 2);
  EXPECT_EQ(rng.uniform(0, 1), expected_next);
}

TEST(Wilson, DisconnectedGraphsEndWithAnError) {
  RNG rng;
  {
    // A walk that starts at a level without edges.
    set_seed(1);
    ConsoleCapture cap;
    std::vector<edge> edges, tree_edges;
    std::set<int> V = levels(2);
    EXPECT_STOP(wilson(tree_edges, edges, V, rng),
                "[wilson]: cannot draw a spanning tree of a disconnected graph!");
    EXPECT_NE(cap.text().find("[wilson]: random walk reached level "), std::string::npos);
  }
  {
    // Root on the isolated level 3: the walk bounces between 1 and 2 until the step limit.
    int seed = 1;
    // A first uniform of at least 2/3 puts the root on level 3, which has no edges.
    for (; seed < 100; ++seed) {
      set_seed(seed);
      if (Rcpp::as<double>(r_eval("runif(1)")) >= 2.0 / 3.0) break;
    }
    set_seed(seed);
    ConsoleCapture cap;
    std::vector<edge> edges = {E(1, 2)}, tree_edges;
    std::set<int> V = levels(3);
    EXPECT_STOP(wilson(tree_edges, edges, V, rng),
                "may need to increase number of steps allowed for inner loop!");
    const std::string head =
        "[wilson]: inner loop did not hit tree in 270 steps. stopping now\n"
        "  LERW currently contains : ";
    EXPECT_EQ(cap.text().substr(0, head.size()), head);
  }
  {
    // A single level gives an empty tree and uses exactly one uniform, so the next draw is u[1].
    std::vector<double> u = uniforms(6, 2);
    std::vector<edge> edges, tree_edges;
    std::set<int> one = {4};
    wilson(tree_edges, edges, one, rng);
    EXPECT_TRUE(tree_edges.empty());
    EXPECT_EQ(rng.uniform(0, 1), u[1]);
  }
}

TEST(DeleteUnifEdge, NonTreeInputGivesEmptySides) {
  RNG rng;
  set_seed(7);
  std::vector<edge> triangle = {E(1, 2), E(2, 3), E(1, 3)};
  // l and r start non-empty to show that a failed deletion clears them.
  std::set<int> V = levels(3), l = {5}, r = {6};
  ConsoleCapture cap;
  delete_unif_edge(l, r, triangle, V, rng);
  EXPECT_TRUE(l.empty() && r.empty());
  EXPECT_NE(cap.text().find("  Returning empty l_vals and r_vals!\n"), std::string::npos);
}

namespace {

// Parses the verbose hotspot lines: (seed, radius) of the last attempt, and the printed
// probabilities of that attempt ("" when none were printed).
struct HotspotTrace {
  // -1 means no such line was printed.
  int seed = -1, radius = -1;
  std::string probabilities;
};

HotspotTrace parse_trace(const std::string& text) {
  HotspotTrace t;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // rfind(prefix, 0) == 0 tests for a prefix. The offsets 9, 11 and 23 are the lengths of the
    // prefixes "  seed = ", "  radius = " and "  radius probabilities:", so probabilities keeps
    // its leading space.
    if (line.rfind("  seed = ", 0) == 0) {
      t.seed = std::stoi(line.substr(9));
      // A new seed line drops earlier probabilities, so only the last attempt's remain.
      t.probabilities.clear();
    } else if (line.rfind("  radius = ", 0) == 0) {
      t.radius = std::stoi(line.substr(11));
    } else if (line.rfind("  radius probabilities:", 0) == 0) {
      t.probabilities = line.substr(23);
    }
  }
  return t;
}

}  // namespace

TEST(Hotspot, RadiusProbabilitiesHalveAndTheLargestTakesTheRest) {
  RNG rng;
  set_seed(31);
  std::vector<edge> edges = path_graph(5);
  std::set<int> V = levels(5);
  std::map<int, int> radius_counts;
  int from_first = 0;
  for (int i = 0; i < 5000; ++i) {
    std::set<int> l, r;
    std::string text;
    {
      ConsoleCapture cap;
      hotspot(l, r, edges, V, rng, true);
      text = cap.text();
    }
    HotspotTrace t = parse_trace(text);
    // Only attempts whose seed is rank 0 (level 1) are counted. With a uniform seed that is about
    // 1000 of 5000.
    if (t.seed != 0) continue;
    ++from_first;
    // Level 1 has eccentricity 4: radius 1, 2 or 3.
    EXPECT_EQ(t.probabilities, " 0.5 0.25 0.25");
    ++radius_counts[t.radius];
    std::set<int> ball;
    // On the path, the ball of radius r around level 1 is {1, ..., r + 1}.
    for (int v = 1; v <= t.radius + 1; ++v) ball.insert(v);
    EXPECT_EQ(l, ball);
    EXPECT_EQ(r.size(), 5u - ball.size());
  }
  ASSERT_GT(from_first, 800);
  // With about 1000 counted attempts, the standard deviations are about 16 for p = 0.5 and 14 for
  // p = 0.25, so each bound allows roughly 4.5 of them.
  EXPECT_NEAR(radius_counts[1], 0.50 * from_first, 75);
  EXPECT_NEAR(radius_counts[2], 0.25 * from_first, 65);
  EXPECT_NEAR(radius_counts[3], 0.25 * from_first, 65);

  // A longer path: 0.5, 0.25, 0.125 and the remainder 0.125.
  std::vector<edge> longer = path_graph(6);
  std::set<int> V6 = levels(6);
  for (int i = 0; i < 200; ++i) {
    std::set<int> l, r;
    ConsoleCapture cap;
    hotspot(l, r, longer, V6, rng, true);
    HotspotTrace t = parse_trace(cap.text());
    if (t.seed == 0) {
      EXPECT_EQ(t.probabilities, " 0.5 0.25 0.125 0.125");
      break;
    }
  }
}

TEST(Hotspot, CentreOfAShortPathRetriesUntilAnEndIsDrawn) {
  RNG rng;
  set_seed(12);
  const std::set<int> a = {1, 2}, b = {3}, c = {2, 3}, d = {1};
  for (int i = 0; i < 100; ++i) {
    // On the path 1-2-3, only the two end levels can seed a split, giving {1,2}|{3} or {2,3}|{1}.
    Split s = partition(path_graph(3), levels(3), 4, rng);
    EXPECT_TRUE((s.l == a && s.r == b) || (s.l == c && s.r == d));
  }
  // Draws: the discarded uniform, then one per attempt; the centre (rank 1) forces a retry.
  std::vector<double> u = uniforms(13, 20);
  // Starts after the discarded uniform. Each draw with floor(3u) = 1 picks the centre and forces
  // another attempt.
  std::size_t used = 1;
  while (static_cast<int>(std::floor(3 * u[used])) == 1) ++used;
  // Steps past the accepted draw, so u[used] is the next uniform the C++ stream must give.
  ++used;
  std::set<int> l, r;
  std::vector<edge> edges = path_graph(3);
  std::set<int> V = levels(3);
  hotspot(l, r, edges, V, rng, false);
  EXPECT_EQ(rng.uniform(0, 1), u[used]);
}

TEST(Hotspot, LightWeightsBehaveLikeAnAdjacentSeed) {
  // All distances below 1: every ball holds every level, so each attempt retries and the last
  // seed ends up alone.
  RNG rng;
  set_seed(21);
  // With both weights at 0.25, every distance stays below 1.
  std::vector<edge> edges = {E(1, 2, 0.25), E(2, 3, 0.25)};
  std::set<int> V = levels(3), l, r;
  ConsoleCapture cap;
  hotspot(l, r, edges, V, rng, true);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(r.size(), 2u);
  EXPECT_EQ(r.count(*l.begin()), 0u);
  // Reaching attempt 9 shows the retries ran until the final attempt.
  EXPECT_NE(cap.text().find("[hotspot]: Starting attempt = 9\n"), std::string::npos);
}
