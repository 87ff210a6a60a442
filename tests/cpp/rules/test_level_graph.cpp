// Level-graph utilities: edge-map order, components, adjacency, shortest paths, MST helpers.
#include <map>
#include <set>
#include <vector>

#include "rules/proposal_support.h"
#include "r_harness.h"
#include "rules/level_graph.h"

namespace {

// Each inner vector holds one edge as source then sink, so comparing two pairs lists checks edge
// order as well as content.
typedef std::vector<std::vector<int>> pairs;

// (source, sink) of each edge, for order-sensitive comparisons.
pairs ends(const std::vector<edge>& edges) {
  pairs out;
  for (const edge& e : edges) out.push_back({e.source, e.sink});
  return out;
}

}  // namespace

// Every edge is filed under both of its ends. The copy under the sink is reversed, and copies keep
// their input order within each vertex.
TEST(LevelGraph, SymmetricEdgeMapKeepsInputOrderUnderBothEnds) {
  std::vector<edge> edges = {E(1, 2), E(2, 3), E(3, 1, 0.5), E(2, 2, 0.25)};
  std::set<int> V = {1, 2, 3};
  std::map<int, std::vector<edge>> emap;
  emap[7].push_back(E(7, 8));  // stale content is discarded
  build_symmetric_edge_map(emap, edges, V);

  // Three keys means key 7 was dropped and only vertices of V remain.
  ASSERT_EQ(emap.size(), 3u);
  EXPECT_EQ(ends(emap[1]), (pairs{{1, 2}, {1, 3}}));
  // A self-loop is stored twice under its vertex.
  EXPECT_EQ(ends(emap[2]), (pairs{{2, 1}, {2, 3}, {2, 2}, {2, 2}}));
  EXPECT_EQ(ends(emap[3]), (pairs{{3, 2}, {3, 1}}));
  // emap[1][1] is the reversed copy of E(3, 1, 0.5), so reversing an edge keeps its weight.
  EXPECT_EQ(emap[1][1].weight, 0.5);
  EXPECT_EQ(emap[3][1].weight, 0.5);
}

// E(1, 9) has its sink outside V, so it is printed once and left out. E(1, 2) is still filed under
// both ends.
TEST(LevelGraph, EdgeLeavingTheVertexSetIsReportedAndSkipped) {
  std::vector<edge> edges = {E(1, 9), E(1, 2)};
  std::set<int> V = {1, 2};
  std::map<int, std::vector<edge>> emap;
  ConsoleCapture cap;
  build_symmetric_edge_map(emap, edges, V);
  EXPECT_EQ(cap.text(),
            "[build_symmetric_edge_map]: Supplied set includes an edge with one vertex outside set "
            "of supplied vertices!\n"
            "  edge is from 1 to 9\n"
            "  Supplied vertices: 1 2\n");
  EXPECT_EQ(ends(emap[1]), (pairs{{1, 2}}));
  EXPECT_EQ(ends(emap[2]), (pairs{{2, 1}}));
  // No key is created for the outside vertex 9.
  EXPECT_EQ(emap.size(), 2u);

  // get_induced_edges applies the same rule and keeps only edges with both ends in V.
  std::vector<edge> induced = get_induced_edges(edges, V);
  EXPECT_EQ(ends(induced), (pairs{{1, 2}}));
}

// Components are listed by their smallest vertex. Within each component, vertices appear in the
// order the search reaches them.
TEST(LevelGraph, ComponentsOrderedBySmallestVertexInDepthFirstOrder) {
  struct Case {
    std::vector<edge> edges;
    std::set<int> V;
    std::vector<std::vector<int>> expected;
  };
  const std::vector<Case> cases = {
      {{}, {5, 7, 9}, {{5}, {7}, {9}}},
      {{E(9, 5)}, {5, 7, 9}, {{5, 9}, {7}}},
      // Neighbours in stored order: 1 goes to 3 first, 3 to 4, then back to 1's next neighbour.
      {{E(1, 3), E(1, 2), E(3, 4)}, {1, 2, 3, 4}, {{1, 3, 4, 2}}},
      {{E(4, 3), E(2, 1)}, {1, 2, 3, 4, 6}, {{1, 2}, {3, 4}, {6}}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<edge> edges = c.edges;
    std::set<int> V = c.V;
    // The {{42}} placeholder checks that find_components replaces its output rather than appending
    // to it.
    std::vector<std::vector<int>> components = {{42}};
    find_components(components, edges, V);
    EXPECT_EQ(components, c.expected);
  }
}

// A path of n vertices forces the search n levels deep from vertex 0.
TEST(LevelGraph, DepthFirstSearchSurvivesALongPath) {
  // Far deeper than a recursive search over a typical C stack would allow.
  const int n = 200000;
  std::vector<edge> edges;
  std::set<int> V;
  for (int v = 0; v < n; ++v) V.insert(v);
  for (int v = 0; v + 1 < n; ++v) edges.push_back(E(v, v + 1));
  std::vector<std::vector<int>> components;
  find_components(components, edges, V);
  ASSERT_EQ(components.size(), 1u);
  ASSERT_EQ(components[0].size(), static_cast<std::size_t>(n));
  // On a path each vertex is reached just after its predecessor, so the last vertex comes last.
  EXPECT_EQ(components[0][n - 1], n - 1);
}

TEST(LevelGraph, DepthFirstSearchStopsOnInconsistentMaps) {
  std::map<int, std::vector<edge>> emap;
  emap[1].push_back(E(1, 2));
  // Vertex 2 is a neighbour of 1 but has no entry in visited, so dfs stops with the first message.
  std::map<int, bool> visited = {{1, false}};
  std::vector<int> component;
  {
    ConsoleCapture cap;
    EXPECT_STOP(dfs(1, visited, component, emap),
                "something is wrong with our edge map or visited!");
    EXPECT_EQ(cap.text(),
              "[dfs]: Traversing edges from 1 to 2\n"
              "  did not find entry for 2 in visited\n"
              "  keys of visited: 1\n");
  }
  // Now visited knows vertex 2, but emap has no key 2, so dfs stops when it looks up 2's edges.
  visited = {{1, false}, {2, false}};
  component.clear();
  {
    ConsoleCapture cap;
    EXPECT_STOP(dfs(1, visited, component, emap), "something is wrong with our edge map");
    EXPECT_EQ(cap.text(), "[dfs]: at vertex2\nkeys in emap are: 1\n");
  }
}

// Rows and columns follow the sorted keys: 10, 20 and 30 map to 0, 1 and 2. E(10, 20, 0.5) and
// E(20, 10, 2.0) both write entry (0, 1), and the later weight 2 is kept.
TEST(LevelGraph, AdjacencyByRankWithLastParallelEdgeWinning) {
  std::vector<edge> edges = {E(10, 20, 0.5), E(20, 10, 2.0), E(20, 30, 3.0)};
  std::set<int> V = {10, 20, 30};
  std::map<int, std::vector<edge>> emap;
  build_symmetric_edge_map(emap, edges, V);
  arma::mat A = get_adjacency_matrix(emap);
  arma::mat expected = {{0, 2, 0}, {2, 0, 3}, {0, 3, 0}};
  EXPECT_TRUE(arma::approx_equal(A, expected, "absdiff", 0.0));
}

TEST(LevelGraph, AdjacencyStopsOnMisfiledOrDanglingEdges) {
  std::map<int, std::vector<edge>> misfiled;
  // The edge is stored under key 1 but its source is 2, so it does not match its key.
  misfiled[1].push_back(E(2, 1));
  misfiled[2];
  EXPECT_STOP(get_adjacency_matrix(misfiled), "Something wrong with edge indexing!");

  // A sink that is not a key has no rank: it must not index past the matrix.
  std::map<int, std::vector<edge>> dangling;
  dangling[1].push_back(E(1, 5));
  EXPECT_STOP(get_adjacency_matrix(dangling), "Something wrong with edge indexing!");
}

// A missing edge, or an edge of weight zero, costs n squared, where n is the size of V.
TEST(LevelGraph, FloydWarshallCountsMissingAndZeroEdgesAsNSquared) {
  std::vector<edge> path = {E(1, 2), E(2, 3)};
  std::set<int> V3 = {1, 2, 3};
  arma::mat D = floydwarshall(path, V3);
  arma::mat expected = {{0, 1, 2}, {1, 0, 1}, {2, 1, 0}};
  EXPECT_TRUE(arma::approx_equal(D, expected, "absdiff", 0.0));

  std::set<int> V4 = {1, 2, 3, 4};
  D = floydwarshall(path, V4);
  for (arma::uword i = 0; i < 3; ++i) {
    // With four vertices, vertex 4 has no edges, so its distances are 4 * 4 = 16.
    EXPECT_EQ(D(3, i), 16.0);
    EXPECT_EQ(D(i, 3), 16.0);
  }
  EXPECT_EQ(D(3, 3), 0.0);

  std::vector<edge> zero = {E(1, 2, 0.0), E(2, 3, 1.0)};
  D = floydwarshall(zero, V3);
  // The zero-weight edge counts as 3 * 3 = 9. Going from 1 to 3 through 2 would cost 9 + 1 = 10,
  // so the direct cost of 9 is kept.
  EXPECT_EQ(D(0, 1), 9.0);
  EXPECT_EQ(D(0, 2), 9.0);
  EXPECT_EQ(D(1, 2), 1.0);

  // Weighted: the two light edges beat the heavy direct one.
  std::vector<edge> weighted = {E(1, 2, 0.5), E(2, 3, 0.5), E(1, 3, 2.0)};
  D = floydwarshall(weighted, V3);
  EXPECT_EQ(D(0, 2), 1.0);
}

// E(2, 1, 0.9) and the later E(1, 2, 0.1) repeat the unordered pair {1, 2}. Both are dropped, and
// the first edge keeps its weight 0.3.
TEST(LevelGraph, UniqueEdgesKeepFirstOfEachUnorderedPair) {
  std::vector<edge> edges = {E(1, 2, 0.3), E(2, 1, 0.9), E(1, 3, 1), E(1, 2, 0.1)};
  get_unique_edges(edges);
  ASSERT_EQ(ends(edges), (pairs{{1, 2}, {1, 3}}));
  EXPECT_EQ(edges[0].weight, 0.3);
}

TEST(LevelGraph, BoruvkaFindsLightTreeAndGivesUpOnUnitWeights) {
  std::vector<edge> triangle = {E(1, 2, 0.1), E(2, 3, 0.2), E(1, 3, 0.5)};
  std::set<int> V = {1, 2, 3};
  // The stale E(8, 9) must be gone from the result.
  std::vector<edge> mst = {E(8, 9)};
  boruvka(mst, triangle, V);
  // The 0.5 edge is left out. The second tree edge comes out oriented from 3 to 2.
  EXPECT_EQ(ends(mst), (pairs{{1, 2}, {3, 2}}));

  std::vector<edge> unit = {E(1, 2), E(2, 3)};
  ConsoleCapture cap;
  boruvka(mst, unit, V);
  EXPECT_TRUE(mst.empty());
  const std::string text = cap.text();
  const std::string tail =
      "[boruvka]: after 6 rounds, we have not yet formed a single connected MST\n"
      "  returning an empty set of edges\n";
  // Only the tail of the output is checked, and this guard keeps substr from running past the
  // start of shorter output.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}
