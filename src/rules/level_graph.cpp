// Graph utilities over level graphs: edge maps, components, adjacency and shortest paths.
#include "rules/level_graph.h"

#include <algorithm>
#include <utility>

#include "model/r_unwind.h"

namespace {

void print_vertices(const std::set<int>& vertices) {
  for (int v : vertices) r_console << " " << v;
  r_console << std::endl;
}

}  // namespace

// Endpoints outside `vertices` are only reported, and the edge is skipped. A self-loop is stored
// twice under its one level.
void build_symmetric_edge_map(std::map<int, std::vector<edge>>& emap, std::vector<edge>& edges,
                              std::set<int>& vertices) {
  emap.clear();
  // Gives every level a key, possibly with an empty list. wilson, dfs and get_adjacency_matrix
  // rely on every level having one.
  for (int v : vertices) emap[v];
  for (const edge& e : edges) {
    if (vertices.count(e.source) && vertices.count(e.sink)) {
      emap[e.source].push_back(e);
      edge rev = e;
      rev.source = e.sink;
      rev.sink = e.source;
      emap[e.sink].push_back(rev);
    } else {
      r_console << "[build_symmetric_edge_map]: Supplied set includes an edge with one vertex "
                   "outside set of supplied vertices!"
                << std::endl;
      r_console << "  edge is from " << e.source << " to " << e.sink << std::endl;
      r_console << "  Supplied vertices:";
      print_vertices(vertices);
    }
  }
}

std::vector<edge> get_induced_edges(std::vector<edge>& edges, std::set<int>& vertices) {
  std::vector<edge> induced;
  for (const edge& e : edges) {
    // Keeps only edges with both ends in the set, in their input order.
    if (vertices.count(e.source) && vertices.count(e.sink)) induced.push_back(e);
  }
  return induced;
}

void get_unique_edges(std::vector<edge>& edges) {
  std::set<std::pair<int, int>> seen;
  std::vector<edge> kept;
  for (const edge& e : edges) {
    // The unordered pair is the key, so (2,5) and (5,2) count as one edge. The first occurrence
    // wins whatever its weight, and the input order is kept.
    if (seen.insert(std::minmax(e.source, e.sink)).second) kept.push_back(e);
  }
  edges.swap(kept);
}

// Iterative, with an explicit stack of (vertex, next stored edge), so that large level sets cannot
// exhaust the C stack; the visiting order is that of the plain recursive search.
void dfs(int v, std::map<int, bool>& visited, std::vector<int>& component,
         std::map<int, std::vector<edge>>& emap) {
  // `out` points into emap's lists, which dfs never modifies, so the pointer stays valid for the
  // whole search.
  struct frame {
    int v;
    const std::vector<edge>* out;
    std::size_t next;
  };
  std::vector<frame> stack;
  auto enter = [&](int u) {
    visited[u] = true;
    component.push_back(u);
    auto it = emap.find(u);
    if (it == emap.end()) {
      r_console << "[dfs]: at vertex" << u << std::endl;
      r_console << "keys in emap are:";
      if (emap.empty()) r_console << std::endl;
      for (const auto& kv : emap) r_console << " " << kv.first << std::endl;
      Rcpp::stop("something is wrong with our edge map");
    }
    stack.push_back({u, &it->second, 0});
  };

  enter(v);
  while (!stack.empty()) {
    frame& f = stack.back();
    if (f.next == f.out->size()) {
      stack.pop_back();
      continue;
    }
    // Both values are copied before enter runs, because pushing a frame may reallocate the stack
    // and invalidate f.
    const int from = f.v;
    const int w = (*f.out)[f.next++].sink;
    auto seen = visited.find(w);
    if (seen == visited.end()) {
      r_console << "[dfs]: Traversing edges from " << from << " to " << w << std::endl;
      r_console << "  did not find entry for " << w << " in visited" << std::endl;
      r_console << "  keys of visited:";
      for (const auto& kv : visited) r_console << " " << kv.first;
      r_console << std::endl;
      Rcpp::stop("something is wrong with our edge map or visited!");
    }
    // Only unvisited neighbours are entered. Each level joins the component once, in the order the
    // recursive search would reach it.
    if (!seen->second) enter(w);
  }
}

void find_components(std::vector<std::vector<int>>& components, std::vector<edge>& edges,
                     std::set<int>& vertices) {
  components.clear();
  // With no edges each level is its own component, and the edge map is not needed.
  if (edges.empty()) {
    for (int v : vertices) components.push_back(std::vector<int>(1, v));
    return;
  }
  std::map<int, bool> visited;
  for (int v : vertices) visited[v] = false;
  std::map<int, std::vector<edge>> emap;
  build_symmetric_edge_map(emap, edges, vertices);
  // Components appear in order of their smallest level, since the sorted set is scanned and every
  // unvisited level starts a new search.
  for (int v : vertices) {
    if (visited[v]) continue;
    std::vector<int> component;
    dfs(v, visited, component, emap);
    components.push_back(component);
  }
}

// The map is taken by value. Keys are ranked 0..n−1 in sorted order; with keys {3,7,9}, level 7 is
// row and column 1.
arma::mat get_adjacency_matrix(std::map<int, std::vector<edge>> emap) {
  std::map<int, arma::uword> rank;
  for (const auto& kv : emap) {
    const arma::uword r = rank.size();
    rank[kv.first] = r;
  }
  const arma::uword n = rank.size();
  arma::mat A(n, n, arma::fill::zeros);
  for (const auto& kv : emap) {
    const arma::uword key_rank = rank[kv.first];
    for (const edge& e : kv.second) {
      auto src = rank.find(e.source);
      auto snk = rank.find(e.sink);
      // A sink that is no key would index past the matrix.
      if (src == rank.end() || src->second != key_rank || snk == rank.end()) {
        Rcpp::stop("Something wrong with edge indexing!");
      }
      // A later duplicate edge overwrites the weight rather than adding to it.
      A(key_rank, snk->second) = e.weight;
    }
  }
  return A;
}

arma::mat floydwarshall(std::vector<edge>& edges, std::set<int>& vertices) {
  std::map<int, std::vector<edge>> emap;
  build_symmetric_edge_map(emap, edges, vertices);
  arma::mat D = get_adjacency_matrix(emap);
  const arma::uword n = D.n_rows;
  // Longer than any simple path of unit edges: stands for "no edge".
  const double far = static_cast<double>(vertices.size()) * static_cast<double>(vertices.size());
  D.elem(arma::find(D == 0.0)).fill(far);
  D.diag().zeros();
  // k must be the outer loop. After pass k, D(i,j) is the shortest path using only the first k+1
  // levels as intermediates.
  for (arma::uword k = 0; k < n; ++k) {
    for (arma::uword i = 0; i < n; ++i) {
      for (arma::uword j = 0; j < n; ++j) {
        const double via_k = D(i, k) + D(k, j);
        if (D(i, j) > via_k) D(i, j) = via_k;
      }
    }
  }
  return D;
}

void boruvka(std::vector<edge>& mst, std::vector<edge>& edges, std::set<int>& vertices) {
  mst.clear();
  std::map<int, std::vector<edge>> emap;
  build_symmetric_edge_map(emap, edges, vertices);
  std::vector<std::vector<int>> components;
  // With no edges yet, every level starts as its own component.
  find_components(components, mst, vertices);

  const std::size_t max_passes = 2 * vertices.size();
  std::size_t i = 0;
  while (components.size() > 1) {
    if (i >= max_passes) {
      r_console << "[boruvka]: after " << i << " rounds, we have not yet formed a single "
                << "connected MST" << std::endl;
      r_console << "  returning an empty set of edges" << std::endl;
      mst.clear();
      return;
    }
    std::vector<edge> candidates;
    for (const std::vector<int>& component : components) {
      const std::set<int> members(component.begin(), component.end());
      // The placeholder weight 1.0 means only lighter edges can win.
      edge best;
      best.source = 0;
      best.sink = 0;
      best.weight = 1.0;
      for (int v : component) {
        for (const edge& e : emap[v]) {
          // Each component picks its lightest edge leaving it that is lighter than the
          // placeholder. If it finds none, the placeholder is kept.
          if (!members.count(e.sink) && best.weight > e.weight) best = e;
        }
      }
      candidates.push_back(best);
    }
    mst.insert(mst.end(), candidates.begin(), candidates.end());
    // Two components can pick the same edge from opposite ends, so duplicates are removed before
    // the components are recomputed.
    get_unique_edges(mst);
    find_components(components, mst, vertices);
    ++i;
  }
}
