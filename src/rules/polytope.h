// Regions cut out by oblique rules: sparse directions, membership, slack shifts and polytope
// sampling.
#ifndef KORVANITH_RULES_POLYTOPE_H
#define KORVANITH_RULES_POLYTOPE_H

#include <map>
#include <vector>

#include "model/rng.h"

// A constraint set is a vector of K directions (predictor index -> weight) with bounds c; it
// describes the open polytope {x : phi_k'x < c_k for every k}. Only the first K bounds are read.

double calc_phi_norm(const std::map<int, double>& phi);
double calc_phi_x(const std::map<int, double>& phi, const std::vector<double>& x);
void calc_norms(const std::vector<std::map<int, double>>& phis, std::vector<double>& norms);
bool check_constraints(const std::vector<std::map<int, double>>& phis, const std::vector<double>& c,
                       const std::vector<double>& x);
void print_constraints(const std::vector<std::map<int, double>>& phis,
                       const std::vector<double>& c);

// The shift at quantile q of the cloud's slacks min_k (c_k - phi_k'x): the mean of the slacks of
// ranks floor(n q) - 1 and floor(n q).
double find_shift(const std::vector<std::vector<double>>& cloud,
                  const std::vector<std::map<int, double>>& phis, const std::vector<double>& c,
                  const int& p, double q);

// Moves x0 onto the hyperplane phi'x = c along phi.
void calc_proj(std::vector<double>& x0, const std::map<int, double>& phi, const double& c);

// One elliptical slice draw of a standard normal vector restricted to the polytope, from a start
// point x0 strictly inside it. Draws p normals, then one uniform.
void lin_ess(std::vector<double>& x_new, const std::vector<std::map<int, double>>& phis,
             const std::vector<double>& c, const std::vector<double>& x0, const int& p, RNG& gen);

// Moves x, a point of the parent polytope, into the child polytope.
void get_init_point(std::vector<double>& x, const std::vector<std::map<int, double>>& parent_phis,
                    const std::vector<double>& parent_c,
                    const std::vector<std::map<int, double>>& child_phis,
                    const std::vector<double>& child_c, const int& p, RNG& gen);

#endif
