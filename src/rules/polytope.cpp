// Constraint-set toolkit for oblique-rule regions: norms, membership, projection, slack shifts,
// an elliptical slice sampler on a polytope and the search for a point inside a child region.
#include "rules/polytope.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include <RcppArmadillo.h>

#include "model/r_unwind.h"

namespace {

const double two_pi = 6.283185307179586;

// Bounds may be longer than the directions; shorter would read past their end.
void require_bounds(const std::vector<std::map<int, double>>& phis, const std::vector<double>& c,
                    const char* fn) {
  if (c.size() < phis.size()) {
    Rcpp::stop(std::string("[") + fn + "]: " + std::to_string(phis.size()) +
               " constraint directions but only " + std::to_string(c.size()) + " bounds!");
  }
}

void require_length(const std::vector<double>& x, int p, const char* fn, const char* what) {
  if (p < 0 || x.size() != static_cast<size_t>(p)) {
    Rcpp::stop(std::string("[") + fn + "]: " + what + " has " + std::to_string(x.size()) +
               " coordinates but p = " + std::to_string(p) + "!");
  }
}

double slack(const std::vector<std::map<int, double>>& phis, const std::vector<double>& c,
             const std::vector<double>& x) {
  double s = std::numeric_limits<double>::infinity();
  for (size_t k = 0; k < phis.size(); ++k) s = std::min(s, c[k] - calc_phi_x(phis[k], x));
  return s;
}

std::vector<double> shifted_bounds(const std::vector<std::map<int, double>>& phis,
                                   const std::vector<double>& c, double s) {
  std::vector<double> out(phis.size());
  for (size_t k = 0; k < phis.size(); ++k) out[k] = c[k] - s;
  return out;
}

// The first point of the cloud, in draw order, inside the polytope; null when there is none.
const std::vector<double>* first_inside(const std::vector<std::vector<double>>& cloud,
                                        const std::vector<std::map<int, double>>& phis,
                                        const std::vector<double>& c) {
  for (const auto& pt : cloud)
    if (check_constraints(phis, c, pt)) return &pt;
  return nullptr;
}

}  // namespace

double calc_phi_norm(const std::map<int, double>& phi) {
  double ss = 0.0;
  for (const auto& e : phi) ss += e.second * e.second;
  return std::sqrt(ss);
}

double calc_phi_x(const std::map<int, double>& phi, const std::vector<double>& x) {
  double s = 0.0;
  for (const auto& e : phi) {
    if (e.first < 0 || static_cast<size_t>(e.first) >= x.size()) {
      Rcpp::stop("[calc_phi_x]: direction key " + std::to_string(e.first) +
                 " is outside a point of " + std::to_string(x.size()) + " coordinates!");
    }
    s += e.second * x[e.first];
  }
  return s;
}

void calc_norms(const std::vector<std::map<int, double>>& phis, std::vector<double>& norms) {
  norms.clear();
  for (const auto& phi : phis) norms.push_back(calc_phi_norm(phi));
}

bool check_constraints(const std::vector<std::map<int, double>>& phis, const std::vector<double>& c,
                       const std::vector<double>& x) {
  require_bounds(phis, c, "check_constraints");
  for (size_t k = 0; k < phis.size(); ++k) {
    // Written as s >= c so that a NaN product does not fail the test.
    if (calc_phi_x(phis[k], x) >= c[k]) return false;
  }
  return true;
}

void print_constraints(const std::vector<std::map<int, double>>& phis,
                       const std::vector<double>& c) {
  require_bounds(phis, c, "print_constraints");
  for (size_t k = 0; k < phis.size(); ++k) {
    bool first = true;
    for (const auto& e : phis[k]) {
      if (!first) r_console << " + ";
      first = false;
      r_console << e.second << "*X[" << e.first + 1 << "]";
    }
    r_console << " < " << c[k] << std::endl;
  }
}

double find_shift(const std::vector<std::vector<double>>& cloud,
                  const std::vector<std::map<int, double>>& phis, const std::vector<double>& c,
                  const int& /* p */, double q) {
  require_bounds(phis, c, "find_shift");
  if (phis.empty()) Rcpp::stop("[find_shift]: the constraint set is empty!");
  int n = static_cast<int>(cloud.size());
  double nq = std::floor(n * q);
  // The mean of two neighbouring order statistics needs 1 <= m <= n - 1.
  if (!(nq >= 1.0 && nq <= n - 1.0)) {
    std::ostringstream msg;
    msg << "[find_shift]: quantile " << q << " of " << n
        << " points has no pair of neighbouring slacks!";
    Rcpp::stop(msg.str());
  }
  int m = static_cast<int>(nq);
  std::vector<double> slacks;
  slacks.reserve(n);
  for (const auto& pt : cloud) slacks.push_back(slack(phis, c, pt));
  // NaN slacks would break the ordering that sort relies on.
  for (double s : slacks)
    if (std::isnan(s)) Rcpp::stop("[find_shift]: a point of the cloud has an undefined slack!");
  std::sort(slacks.begin(), slacks.end());
  return (slacks[m - 1] + slacks[m]) / 2.0;
}

void calc_proj(std::vector<double>& x0, const std::map<int, double>& phi, const double& c) {
  if (!phi.empty()) {
    double n = calc_phi_norm(phi);
    double s = calc_phi_x(phi, x0);
    double step = (c - s) / (n * n);
    for (const auto& e : phi) x0[e.first] += step * e.second;
  }
  double s_new = calc_phi_x(phi, x0);
  // The residual of a correct projection is rounding error of the sums involved.
  double scale = std::abs(c);
  for (const auto& e : phi) scale += std::abs(e.second * x0[e.first]);
  double tol = 1e-10 * (1.0 + scale);
  double resid = std::abs(c - s_new);
  if (!(resid <= tol)) {
    r_console << " x0 is now :";
    for (double v : x0) r_console << " " << v;
    r_console << std::endl;
    r_console << " phi'x0 = " << s_new << " c = " << c << std::endl;
    r_console << resid << std::endl;
    Rcpp::stop("[calc_proj]: projection onto the hyperplane failed!");
  }
}

// Derivation. Along the ellipse x(t) = x0 cos t + nu sin t, phi'x(t) = a cos t + b sin t
// = r cos(t - psi) with a = phi'x0, b = phi'nu, r = sqrt(a^2 + b^2), psi = atan2(b, a), written
// as the half-angle form 2 atan(b / (r + a)). The ellipse meets phi'x = c where
// cos(t - psi) = c / r, at t = psi +- acos(c / r). Between consecutive crossings every constraint
// keeps its side, so testing each arc at its midpoint decides whether the arc is feasible; the
// new angle is uniform on the union of feasible arcs, which leaves the restricted normal invariant.
void lin_ess(std::vector<double>& x_new, const std::vector<std::map<int, double>>& phis,
             const std::vector<double>& c, const std::vector<double>& x0, const int& p, RNG& gen) {
  require_bounds(phis, c, "lin_ess");
  require_length(x0, p, "lin_ess", "the start point");
  x_new.clear();

  std::vector<double> nu(p);
  for (int i = 0; i < p; ++i) nu[i] = gen.normal(0.0, 1.0);

  std::vector<double> angles;
  for (size_t k = 0; k < phis.size(); ++k) {
    double a = calc_phi_x(phis[k], x0);
    double b = calc_phi_x(phis[k], nu);
    double r = std::sqrt(a * a + b * b);
    double ratio = c[k] / r;
    if (ratio >= -1.0 && ratio <= 1.0) {
      double psi = 2.0 * std::atan(b / (r + a));
      double half = std::acos(ratio);
      if (std::isnan(psi) || std::isnan(half)) {
        Rcpp::stop("[lin_ess]: constraint " + std::to_string(k + 1) +
                   " is degenerate along the ellipse; no crossing angle is defined!");
      }
      angles.push_back(psi + half);
      angles.push_back(psi - half);
    }
  }
  for (double& t : angles) {
    if (t < 0.0) t += two_pi;
    if (t > two_pi) t -= two_pi;
  }
  std::sort(angles.begin(), angles.end());
  angles.insert(angles.begin(), 0.0);
  angles.push_back(two_pi);

  auto on_ellipse = [&](double t, std::vector<double>& out) {
    double ct = std::cos(t), st = std::sin(t);
    out.resize(p);
    for (int i = 0; i < p; ++i) out[i] = x0[i] * ct + nu[i] * st;
  };

  std::vector<double> arc_lo, arc_len;
  double L = 0.0;
  std::vector<double> mid;
  for (size_t j = 0; j + 1 < angles.size(); ++j) {
    on_ellipse((angles[j] + angles[j + 1]) / 2.0, mid);
    if (check_constraints(phis, c, mid)) {
      arc_lo.push_back(angles[j]);
      arc_len.push_back(angles[j + 1] - angles[j]);
      L += angles[j + 1] - angles[j];
    }
  }
  if (!(L > 0.0)) {
    Rcpp::stop(
        "[lin_ess]: no feasible arc on the ellipse; the start point must lie strictly "
        "inside the polytope!");
  }

  double u = L * gen.uniform(0.0, 1.0);
  // Rounding can leave u a hair above the last arc; its end is then the draw.
  double theta = arc_lo.back() + arc_len.back();
  for (size_t j = 0; j < arc_lo.size(); ++j) {
    if (arc_len[j] >= u) theta = arc_lo[j] + u;
    u -= arc_len[j];
    if (u <= 0.0) break;
  }
  on_ellipse(theta, x_new);
}

void get_init_point(std::vector<double>& x, const std::vector<std::map<int, double>>& parent_phis,
                    const std::vector<double>& parent_c,
                    const std::vector<std::map<int, double>>& child_phis,
                    const std::vector<double>& child_c, const int& p, RNG& gen) {
  if (check_constraints(child_phis, child_c, x)) return;

  std::vector<std::vector<double>> cloud;
  std::vector<double> draw;
  // Phase 1: walk the parent region; every draw that lands in the child becomes the new start.
  for (int i = 0; i < 500; ++i) {
    lin_ess(draw, parent_phis, parent_c, x, p, gen);
    if (check_constraints(child_phis, child_c, draw)) {
      x = draw;
    } else {
      cloud.push_back(draw);
    }
  }
  if (cloud.empty()) return;

  // Widen the child region just enough to hold the outermost cloud point. One point has no
  // neighbour to average with; twice its (non-positive) slack puts it strictly inside.
  double s;
  if (cloud.size() == 1) {
    require_bounds(child_phis, child_c, "get_init_point");
    s = 2.0 * slack(child_phis, child_c, cloud[0]);
  } else {
    s = find_shift(cloud, child_phis, child_c, p, 1.0 - 1.0 / cloud.size());
  }
  std::vector<double> shifted = shifted_bounds(child_phis, child_c, s);
  const std::vector<double>* start = first_inside(cloud, child_phis, shifted);
  if (start == nullptr || p == 0) Rcpp::stop("could not find point in initial shifted polytope");
  std::vector<double> x_cur = *start;

  // Phase 2: sample the widened region and narrow it to the median slack until a draw lands in
  // the child itself.
  for (int pass = 0; pass < 20; ++pass) {
    cloud.clear();
    for (int i = 0; i < 50; ++i) {
      lin_ess(draw, child_phis, shifted, x_cur, p, gen);
      if (check_constraints(child_phis, child_c, draw)) {
        x = draw;
        return;
      }
      cloud.push_back(draw);
    }
    s = find_shift(cloud, child_phis, child_c, p, 0.5);
    shifted = shifted_bounds(child_phis, child_c, s);
    start = first_inside(cloud, child_phis, shifted);
    if (start == nullptr) {
      r_console << " something is up with the shift!" << std::endl;
      r_console << " Child constraints are " << std::endl;
      print_constraints(child_phis, child_c);
      r_console << " Shifts is: " << s << std::endl;
      r_console << " Shifted constraints are: " << std::endl;
      print_constraints(child_phis, shifted);
      Rcpp::stop("COULD NOT FIND POINT IN SHIFTED POLYTOPE");
    }
    x_cur = *start;
  }
  r_console << "we goofed somewhere" << std::endl;
}
