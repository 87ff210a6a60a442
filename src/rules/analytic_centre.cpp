// Analytic centres of the open polytopes that oblique rules cut out of a node's region.
#include "rules/analytic_centre.h"

#include <cmath>
#include <string>

#include "model/r_unwind.h"
#include "rules/polytope.h"

namespace {

// Every index below comes from the directions; checked once so the sums cannot read or write
// outside x, g or H.
void check_barrier_inputs(const std::vector<std::map<int, double>>& phis,
                          const std::vector<double>& w, const std::vector<double>& c, int p,
                          const std::vector<double>& x, const char* fn) {
  std::string where = std::string("[") + fn + "]: ";
  if (p < 0 || x.size() != static_cast<size_t>(p)) {
    Rcpp::stop(where + "the point has " + std::to_string(x.size()) +
               " coordinates but p = " + std::to_string(p) + "!");
  }
  if (c.size() < phis.size() || w.size() < phis.size()) {
    Rcpp::stop(where + std::to_string(phis.size()) + " constraint directions but " +
               std::to_string(c.size()) + " bounds and " + std::to_string(w.size()) + " weights!");
  }
  for (const auto& phi : phis) {
    for (const auto& e : phi) {
      if (e.first < 0 || e.first >= p) {
        Rcpp::stop(where + "direction key " + std::to_string(e.first) + " is outside the point's " +
                   std::to_string(p) + " coordinates!");
      }
    }
  }
}

[[noreturn]] void stop_infeasible() {
  r_console << "Distance to constraint is zero." << std::endl;
  Rcpp::stop("We must start with a feasible x!!");
}

}  // namespace

// Derivation. f(x) = -sum_k w_k log(c_k - phi_k'x) has
//   grad f = sum_k w_k phi_k / (c_k - phi_k'x),   hess f = sum_k w_k phi_k phi_k' / (c_k -
//   phi_k'x)^2,
// and the Newton step is x <- x - hess^-1 grad. Each constraint touches only the entries of its
// own keys, so both are accumulated constraint by constraint (in constraint order per entry).
void calc_gradient(const std::vector<std::map<int, double>>& phis, const std::vector<double>& w,
                   const std::vector<double>& c, const int& p, const std::vector<double>& x,
                   arma::vec& g) {
  check_barrier_inputs(phis, w, c, p, x, "calc_gradient");
  g.zeros(p);
  for (size_t k = 0; k < phis.size(); ++k) {
    if (phis[k].empty()) continue;
    double s = c[k] - calc_phi_x(phis[k], x);
    if (s == 0.0) stop_infeasible();
    for (const auto& e : phis[k]) g(e.first) += w[k] * e.second / s;
  }
}

void calc_hessian(const std::vector<std::map<int, double>>& phis, const std::vector<double>& w,
                  const std::vector<double>& c, const int& p, const std::vector<double>& x,
                  arma::mat& H) {
  check_barrier_inputs(phis, w, c, p, x, "calc_hessian");
  H.zeros(p, p);
  for (size_t k = 0; k < phis.size(); ++k) {
    if (phis[k].empty()) continue;
    double s = c[k] - calc_phi_x(phis[k], x);
    double s2 = s * s;
    if (s2 == 0.0) stop_infeasible();
    for (const auto& ei : phis[k])
      for (const auto& ej : phis[k]) H(ei.first, ej.first) += w[k] * ei.second * ej.second / s2;
  }
}

void calc_analytic_center(std::vector<double>& x, const std::vector<std::map<int, double>>& phis,
                          const std::vector<double>& c, const int& p, int max_iter) {
  std::vector<double> weights;
  calc_norms(phis, weights);
  arma::vec g;
  arma::mat H;
  const double tol = 1.52587890625e-05;  // 2^-16
  for (int it = 0; it < max_iter; ++it) {
    calc_gradient(phis, weights, c, p, x, g);
    calc_hessian(phis, weights, c, p, x, H);
    // Near-singular Hessians are solved directly; an exactly singular one is an error rather
    // than a silent approximate (pseudo-inverse) step.
    arma::vec d = arma::solve(H, g, arma::solve_opts::allow_ugly + arma::solve_opts::no_approx);
    for (int j = 0; j < p; ++j) x[j] -= d(j);
    if (!(arma::norm(d) > tol)) break;
  }
  for (double& v : x)
    if (std::abs(v) < 1e-9) v = 0.0;
}

arma::vec calc_res_vec(const arma::mat& A, const arma::vec& b, const arma::vec& x,
                       const arma::vec& y, const arma::vec& nu, const arma::vec& g) {
  arma::vec r = arma::join_cols(arma::join_cols(A.t() * nu, g + nu), A * x + y - b);
  return -r;
}

// Derivation. The centre minimises -sum_i log y_i subject to A x + y = b. With gradient
// g = -1/y, Hessian H = diag(1/y^2) and dual nu, the Newton-KKT system
//   [0 0 A'; 0 H I; A I 0] [dx; dy; dnu] = -[A'nu; g + nu; r_p],   r_p = A x + y - b,
// eliminates to (A'HA) dx = A'g - A'H r_p, dy = -A dx - r_p, dnu = -H dy - g - nu. The step
// length is halved first until y stays positive, then until the residual norm decreases by the
// factor 1 - 0.01 t.
void inf_analytic_center(arma::vec& x, const arma::mat& A, const arma::vec& b) {
  const arma::uword n = x.n_elem, m = b.n_elem;
  if (m != A.n_rows) {
    r_console << "A has " << A.n_rows << " rows but b has " << m << " elements!" << std::endl;
  }
  if (n != A.n_cols) {
    r_console << "A has " << A.n_cols << " cols but x has " << n << " elements!" << std::endl;
  }

  arma::vec y(m);
  for (arma::uword i = 0; i < m; ++i) {
    double s = b(i) - arma::as_scalar(A.row(i) * x);
    y(i) = s > 0.0 ? s : 1.0;
  }
  arma::vec nu = arma::zeros(m);

  for (int step = 0; step < 100; ++step) {
    arma::vec g = -1.0 / y;
    arma::mat H = arma::diagmat(1.0 / (y % y));
    arma::vec r_p = A * x + y - b;
    arma::vec r = calc_res_vec(A, b, x, y, nu, g);
    double r_norm = arma::norm(r);
    if (arma::norm(r_p) < 1e-12 && r_norm < 1e-12) break;

    arma::vec dx = arma::inv(A.t() * H * A) * (A.t() * g - A.t() * H * r_p);
    arma::vec dy = -A * dx - r_p;
    arma::vec dnu = -H * dy - g - nu;

    double t = 1.0;
    int count = 0;
    // Each search gives up after 50 halvings.
    auto halve = [&](const char* check, const char* failure) {
      t *= 0.5;
      if (++count >= 50) {
        r_console << "[inf_analytic_center]: maximum iterations reached in " << check << " check."
                  << std::endl;
        Rcpp::stop(failure);
      }
    };
    while (!arma::all(y + t * dy > 0.0))
      halve("feasibility contraint", "Unable to find a feasible step size in 50 iterations.");

    // The gradient term stays at the current iterate's g.
    count = 0;
    arma::vec r_t = calc_res_vec(A, b, x + t * dx, y + t * dy, nu + t * dnu, g);
    while (arma::norm(r_t) > (1.0 - 0.01 * t) * r_norm) {
      halve("residual tracking", "Unable to find an acceptable step size in 50 iterations.");
      r_t = calc_res_vec(A, b, x + t * dx, y + t * dy, nu + t * dnu, g);
    }

    x += t * dx;
    y += t * dy;
    nu += t * dnu;
  }
}

void get_child_analytic_center(std::map<int, std::vector<double>>& centers,
                               std::map<int, std::vector<int>>& /* node_obs */,
                               const int& parent_id, const int& child_id, tree& t, data_info& di,
                               RNG& /* gen */) {
  auto parent = centers.find(parent_id);
  if (parent == centers.end()) {
    r_console << "[get_child_analytic_center]: Trying to find analytic center for node "
              << parent_id << "Only have analytic centers for nodes:";
    for (const auto& e : centers) r_console << " " << e.first;
    r_console << std::endl;
    Rcpp::stop("Could not find analytic center for requested parent!");
  }
  std::vector<double> x0 = parent->second;

  tree* node = t.get_ptr(child_id);
  if (node == nullptr) {
    Rcpp::stop("[get_child_analytic_center]: the tree has no node with id " +
               std::to_string(child_id) + "!");
  }
  int p_cont = di.p_cont;
  std::vector<double> lower(p_cont, -1.0), upper(p_cont, 1.0);
  std::vector<std::map<int, double>> phis;
  std::vector<double> c;
  node->get_cont_constraints(phis, c, lower, upper, p_cont);

  arma::mat A(phis.size(), x0.size(), arma::fill::zeros);
  for (size_t k = 0; k < phis.size(); ++k)
    for (const auto& e : phis[k]) A(k, e.first) = e.second;
  arma::vec b(c);
  arma::vec x(x0);

  inf_analytic_center(x, A, b);

  std::vector<double> centre = arma::conv_to<std::vector<double>>::from(x);
  centers.emplace(child_id, centre);

  if (!check_constraints(phis, c, centre)) {
    r_console << "somthing went wrong computing the analytic center." << std::endl;
    r_console << "A: " << A << std::endl;
    r_console << "b: ";
    for (double v : c) r_console << v << ", ";
    r_console << std::endl;
    r_console << "x0: ";
    for (double v : x0) r_console << v << ", ";
    r_console << std::endl;
    r_console << "x: ";
    for (double v : centre) r_console << v << ", ";
    r_console << std::endl;
    Rcpp::stop("point does not satisfy constraints.");
  }
}
