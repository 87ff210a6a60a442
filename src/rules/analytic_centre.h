// Analytic centres of oblique-rule regions: two Newton methods and per-node bookkeeping of centres.
#ifndef KORVANITH_RULES_ANALYTIC_CENTRE_H
#define KORVANITH_RULES_ANALYTIC_CENTRE_H

#include <map>
#include <vector>

#include <RcppArmadillo.h>

#include "model/records.h"
#include "model/rng.h"
#include "model/tree.h"

// Gradient and Hessian at x of the weighted barrier -sum_k w_k log(c_k - phi_k'x) in p coordinates.
void calc_gradient(const std::vector<std::map<int, double>>& phis, const std::vector<double>& w,
                   const std::vector<double>& c, const int& p, const std::vector<double>& x,
                   arma::vec& g);
void calc_hessian(const std::vector<std::map<int, double>>& phis, const std::vector<double>& w,
                  const std::vector<double>& c, const int& p, const std::vector<double>& x,
                  arma::mat& H);

// Feasible-start Newton on the norm-weighted barrier; x must lie strictly inside the polytope.
void calc_analytic_center(std::vector<double>& x, const std::vector<std::map<int, double>>& phis,
                          const std::vector<double>& c, const int& p, int max_iter);

// Negated KKT residual -[A'nu ; g + nu ; A x + y - b] of min -sum log y subject to A x + y = b.
arma::vec calc_res_vec(const arma::mat& A, const arma::vec& b, const arma::vec& x,
                       const arma::vec& y, const arma::vec& nu, const arma::vec& g);

// Infeasible-start Newton for the analytic centre of {x : A x < b}; x may start anywhere.
void inf_analytic_center(arma::vec& x, const arma::mat& A, const arma::vec& b);

// Computes the centre of the child node's region from the parent's stored centre and records it
// under the child id (an existing entry is kept).
void get_child_analytic_center(std::map<int, std::vector<double>>& centers,
                               std::map<int, std::vector<int>>& node_obs, const int& parent_id,
                               const int& child_id, tree& t, data_info& di, RNG& gen);

#endif
