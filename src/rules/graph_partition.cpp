// Random two-way partitions of level graphs: component coin flips, Wilson spanning trees with an
// edge deletion, spectral sign splits and hotspot balls.
#include "rules/graph_partition.h"

#include <RcppArmadillo.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <map>

#include "model/r_unwind.h"
#include "rules/level_graph.h"

namespace {

// Bounds the coin-flip retries in graph_partition. With k components, an attempt fails only when
// every component lands on one side, which has chance about 2·0.5^k. Even for k = 2 (about 1/2 per
// attempt), all 1000 attempts failing is practically impossible.
const int max_component_attempts = 1000;
// Number of seeds hotspot tries before it falls back to a one-level ball around the last seed.
const int max_hotspot_attempts = 10;

void print_path(const char* label, const std::vector<int>& path) {
  r_console << label;
  for (int v : path) r_console << " " << v;
  r_console << std::endl;
}

// Position of a uniform draw among n items.
std::size_t draw_position(RNG& gen, std::size_t n) {
  // The index is floor(u·n) for u in [0, 1). For n = 5 and u = 0.73 this gives floor(3.65) = 3.
  return static_cast<std::size_t>(std::floor(gen.uniform(0.0, 1.0) * static_cast<double>(n)));
}

}  // namespace

void graph_partition(std::set<int>& l_vals, std::set<int>& r_vals, std::vector<edge>& edges,
                     std::set<int>& vertices, int& cut_type, RNG& gen) {
  // Edges are restricted to the current level set first, so components and all later cuts see only
  // the levels in `vertices`.
  std::vector<edge> induced = get_induced_edges(edges, vertices);
  std::vector<std::vector<int>> components;
  find_components(components, induced, vertices);
  if (components.empty()) Rcpp::stop("[graph_partition]: graph has no components...");

  if (components.size() > 1) {
    // Whole components go to one side, so every side stays a union of components.
    l_vals.clear();
    r_vals.clear();
    for (int attempt = 0; attempt < max_component_attempts; ++attempt) {
      l_vals.clear();
      r_vals.clear();
      for (const std::vector<int>& component : components) {
        // Each component goes left when its draw is at most 0.5. Whole components move, so no edge
        // of the induced graph crosses the cut.
        std::set<int>& side = gen.uniform(0.0, 1.0) <= 0.5 ? l_vals : r_vals;
        side.insert(component.begin(), component.end());
      }
      if (!l_vals.empty() && !r_vals.empty()) return;
    }
    Rcpp::stop(
        "[graph partition]: graph disconnected. failed to generate a non-trivial partiton of "
        "components in 1000 attempts!");
  }

  int kind = cut_type;
  // Only the local copy changes, so the caller's cut_type stays 0 for later calls. For u = 0.6,
  // floor(2.4) + 1 = 3 picks the spectral split.
  if (kind == 0) kind = static_cast<int>(std::floor(4.0 * gen.uniform(0.0, 1.0))) + 1;
  std::vector<edge> tree_edges;
  switch (kind) {
    case 1:
      wilson(tree_edges, induced, vertices, gen);
      // Cutting one edge of a spanning tree leaves exactly two connected pieces. Each side is
      // therefore connected in the induced graph.
      delete_unif_edge(l_vals, r_vals, tree_edges, vertices, gen);
      break;
    case 2:
      wilson(tree_edges, induced, vertices, gen);
      // Kind 2 runs the same sign split as kind 3, but on the Laplacian of a random spanning tree,
      // so it varies between calls.
      signcheck_split(l_vals, r_vals, tree_edges, vertices);
      break;
    case 3:
      signcheck_split(l_vals, r_vals, induced, vertices);
      break;
    case 4:
      hotspot(l_vals, r_vals, induced, vertices, gen, false);
      break;
    default:
      r_console << "[graph_partition]: tmp_cut_type = " << kind << std::endl;
      Rcpp::stop("tmp_cut_type should never exceed 4!");
  }
  // delete_unif_edge and signcheck_split report trouble by returning empty sets. An empty set from
  // wilson shows up the same way, and this check turns any of these into an error.
  if (l_vals.empty() || r_vals.empty()) {
    r_console << "[graph_partition]: one of l_vals or r_vals contains no elements. something is "
                 "wrong"
              << std::endl;
    Rcpp::stop("could not generate nontrivial graph partition!");
  }
}

void wilson(std::vector<edge>& tree_edges, std::vector<edge>& edges, std::set<int>& vertices,
            RNG& gen) {
  std::map<int, std::vector<edge>> emap;
  // Each edge is stored under both endpoints, so walks can cross it in either direction, and every
  // level has a key even without edges.
  build_symmetric_edge_map(emap, edges, vertices);
  const std::size_t n = vertices.size();
  if (n == 0) return;  // an empty graph has the empty spanning tree

  // Step weights per vertex, in stored order, built once rather than at every step.
  std::map<int, std::vector<double>> step_weights;
  for (const auto& kv : emap) {
    std::vector<double>& w = step_weights[kv.first];
    for (const edge& e : kv.second) w.push_back(e.weight);
  }

  const std::vector<int> ordered(vertices.begin(), vertices.end());
  std::map<int, bool> in_tree;
  for (int v : ordered) in_tree[v] = false;
  // The first tree vertex is a uniform choice among the levels. `ordered` is sorted because it is
  // copied from a std::set.
  in_tree[ordered[draw_position(gen, n)]] = true;
  std::size_t n_in_tree = 1;
  // A single level is already spanned, and the tree has no edges.
  if (n_in_tree == n) return;

  // Caps one walk at 10·n³ steps. For n = 4 that is 640.
  const double max_steps = std::pow(static_cast<double>(n), 3) * 10;
  for (std::size_t walk = 1;; ++walk) {
    std::vector<int> outside;
    for (int v : ordered) {
      if (!in_tree[v]) outside.push_back(v);
    }
    // `outside` is never empty here, since the function returns as soon as every level is in the
    // tree.
    const int start = outside[draw_position(gen, outside.size())];

    std::vector<int> path(1, start);
    std::vector<edge> path_edges;
    std::set<int> on_path;
    on_path.insert(start);
    std::uint64_t steps = 0;
    while (!in_tree[path.back()] && static_cast<double>(steps) < max_steps) {
      const int c = path.back();
      const std::vector<edge>& out = emap[c];
      if (out.empty()) {
        // Only a disconnected graph lets a walk reach a level without edges; such a graph has no
        // spanning tree.
        r_console << "[wilson]: random walk reached level " << c
                  << ", which has no edges to other levels" << std::endl;
        Rcpp::stop("[wilson]: cannot draw a spanning tree of a disconnected graph!");
      }
      // The next step follows an edge with probability proportional to its weight among the
      // current level's stored edges.
      const edge& e = out[gen.categorical(step_weights[c])];
      const int w = e.sink;
      ++steps;
      // A self-loop still counts toward the step cap.
      if (w == c) continue;  // a self-loop leaves the path as it is
      if (!on_path.count(w)) {
        path.push_back(w);
        path_edges.push_back(e);
        on_path.insert(w);
        continue;
      }
      // Loop erasure: cut the path back to the earlier visit of w.
      auto hit = std::find(path.begin(), path.end(), w);
      if (hit == path.end()) {
        r_console << "[wilson]: LERW trying to re-visit " << w << " but could not find last visit"
                  << std::endl;
        print_path("  LERW currently contains:", path);
        Rcpp::stop("could not perform loop-erasure");
      }
      const std::size_t pos = static_cast<std::size_t>(hit - path.begin());
      path.resize(pos + 1);
      path_edges.resize(pos);
      // Rebuilt from the shortened path so that levels cut off by the erasure can be visited
      // again.
      on_path = std::set<int>(path.begin(), path.end());
      if (on_path.size() != path.size()) {
        r_console << "[wilson]: After popping cycle, our LERW visits a vertex twice!" << std::endl;
        print_path("  LERW currently contains:", path);
        Rcpp::stop("LERW somehome contains a loop...");
      }
    }
    if (!in_tree[path.back()]) {
      r_console << "[wilson]: inner loop did not hit tree in " << max_steps
                << " steps. stopping now" << std::endl;
      print_path("  LERW currently contains :", path);
      Rcpp::stop("may need to increase number of steps allowed for inner loop!");
    }

    // path_edges join the path levels in a chain ending at a tree level, so adding them keeps the
    // edge set a tree.
    tree_edges.insert(tree_edges.end(), path_edges.begin(), path_edges.end());
    for (int v : path) {
      if (!in_tree[v]) {
        in_tree[v] = true;
        ++n_in_tree;
      }
    }
    if (n_in_tree == n) return;
    // Each finished walk starts outside the tree and so adds at least one level. n − 1 walks
    // always suffice, which makes this a guard that a connected graph never reaches.
    if (walk == n + 1) {
      r_console << "[wilson]: unable to reach every vertex in the graph. returning an empty set "
                   "of edges"
                << std::endl;
      tree_edges.clear();
      return;
    }
  }
}

void delete_unif_edge(std::set<int>& l_vals, std::set<int>& r_vals, std::vector<edge>& tree_edges,
                      std::set<int>& vertices, RNG& gen) {
  // The edge to drop is drawn uniformly by position in tree_edges.
  const std::size_t k = draw_position(gen, tree_edges.size());
  std::vector<edge> remaining;
  for (std::size_t i = 0; i < tree_edges.size(); ++i) {
    if (i != k) remaining.push_back(tree_edges[i]);
  }
  std::vector<std::vector<int>> components;
  find_components(components, remaining, vertices);
  if (components.size() == 2) {
    // find_components scans levels in sorted order, so the left side is the piece holding the
    // smallest level.
    l_vals = std::set<int>(components[0].begin(), components[0].end());
    r_vals = std::set<int>(components[1].begin(), components[1].end());
    return;
  }
  r_console << "[delete_unif_edge]: Attempted to partition connected subgraph by deleting an edge"
            << std::endl;
  r_console << "   Resulting graph does not have 2 components. supplied graph might not have "
               "been a tree"
            << std::endl;
  r_console << "  Returning empty l_vals and r_vals!" << std::endl;
  l_vals.clear();
  r_vals.clear();
}

void signcheck_split(std::set<int>& l_vals, std::set<int>& r_vals, std::vector<edge>& edges,
                     std::set<int>& vertices) {
  // The Fiedler vector needs a second eigenvalue.
  if (vertices.size() < 2) {
    Rcpp::stop("[signcheck_split]: cannot split a level set with fewer than 2 levels!");
  }
  std::map<int, std::vector<edge>> emap;
  build_symmetric_edge_map(emap, edges, vertices);
  const arma::mat A = get_adjacency_matrix(emap);
  // L = D − A, with D the diagonal of weighted degrees (row sums of A).
  const arma::mat L = arma::diagmat(arma::sum(A, 1)) - A;
  arma::vec eigval;
  arma::mat eigvec;
  // eig_sym returns eigenvalues in ascending order, so column 1 belongs to the second smallest,
  // giving the Fiedler vector.
  if (!arma::eig_sym(eigval, eigvec, L)) {
    r_console << "[signcheck_split]: Eigendecomposition failed. Returning empty l_vals and r_vals"
              << std::endl;
    l_vals.clear();
    r_vals.clear();
    return;
  }
  const arma::vec fiedler = eigvec.col(1);
  l_vals.clear();
  arma::uword rank = 0;
  // Adjacency rows are ranked by sorted emap keys, and emap holds every vertex. Walking the sorted
  // set therefore matches row `rank`. Negative entries go left; zero and positive entries go
  // right. Which side is which depends on the eigenvector's arbitrary sign.
  for (int v : vertices) {
    if (fiedler(rank) < 0) l_vals.insert(v);
    ++rank;
  }
  for (int v : vertices) {
    if (!l_vals.count(v)) r_vals.insert(v);
  }
}

void hotspot(std::set<int>& l_vals, std::set<int>& r_vals, std::vector<edge>& edges,
             std::set<int>& vertices, RNG& gen, bool verbose) {
  const std::size_t n = vertices.size();
  if (n < 2) Rcpp::stop("[hotspot]: cannot split a level set with fewer than 2 levels!");
  // Pairs with no path get a large finite distance rather than infinity (see floydwarshall).
  const arma::mat D = floydwarshall(edges, vertices);
  const std::vector<int> ordered(vertices.begin(), vertices.end());

  gen.uniform(0.0, 1.0);  // discarded; kept so that seeded runs reproduce
  arma::uword seed = 0;
  for (int attempt = 0; attempt < max_hotspot_attempts; ++attempt) {
    if (verbose) r_console << "[hotspot]: Starting attempt = " << attempt << std::endl;
    // The seed is a position in `ordered`, which is also the column of D, since D's rows follow
    // the sorted levels.
    seed = static_cast<arma::uword>(draw_position(gen, n));
    if (verbose) r_console << "  seed = " << seed << std::endl;

    const double eccentricity = D.col(seed).max();
    // Converting a non-finite or huge distance to int is undefined.
    if (!std::isfinite(eccentricity) || eccentricity >= static_cast<double>(INT_MAX)) {
      Rcpp::stop("[hotspot]: graph distances must be finite and within the int range!");
    }
    // The eccentricity is truncated. For example, 3.7 gives m = 3.
    const int m = static_cast<int>(eccentricity);
    int radius = 1;
    bool again = false;
    if (m <= 1) {
      // Every vertex lies within distance 1 (weights below 1 can give m = 0): the ball would take
      // them all, so try another seed.
      again = true;
    } else if (m > 2) {
      // The probabilities halve for radii 1 to m − 2, and the last radius m − 1 takes the
      // remainder. For m = 4 they are 0.5, 0.25, 0.25 for radii 1, 2, 3. When m = 2 the radius
      // stays 1.
      std::vector<double> prob(m - 1);
      double total = 0.0;
      double p = 1.0;
      for (int i = 1; i <= m - 2; ++i) {
        p *= 0.5;
        prob[i - 1] = p;
        total += p;
      }
      prob[m - 2] = 1.0 - total;
      if (verbose) {
        r_console << "  radius probabilities:";
        for (double q : prob) r_console << " " << q;
        r_console << std::endl;
      }
      radius = gen.categorical(prob) + 1;
    }
    if (verbose) r_console << "  radius = " << radius << std::endl;

    l_vals.clear();
    r_vals.clear();
    for (std::size_t i = 0; i < n; ++i) {
      // The seed lies at distance 0, so it is always on the left. The radius is at most m − 1,
      // which is below the eccentricity, so the farthest level always lands on the right whenever
      // m > 1.
      if (D(i, seed) <= radius) {
        l_vals.insert(ordered[i]);
      } else {
        r_vals.insert(ordered[i]);
      }
    }
    // A retry keeps this partition unless a later seed replaces it. After the last attempt it
    // stands as it is.
    if (!again) break;
  }
  // Every seed was adjacent to all other levels (a complete graph, such as any two connected
  // levels): a ball of radius 1 takes them all, and stopping here would end the whole fit. The
  // ball shrinks to the last seed alone instead, which draws nothing more.
  if (r_vals.empty()) {
    l_vals.clear();
    for (std::size_t i = 0; i < n; ++i) {
      if (i != seed) r_vals.insert(ordered[i]);
    }
    l_vals.insert(ordered[seed]);
  }
}
