// Prior draws of a new leaf model's basis parameters and the registry of length scales in use.
#ifndef KORVANITH_LEAVES_LEAF_DRAWS_H
#define KORVANITH_LEAVES_LEAF_DRAWS_H

#include <RcppArmadillo.h>
#include <map>
#include <set>
#include <vector>

#include "model/records.h"
#include "model/rho_counts.h"
#include "model/rng.h"

// Each draw writes into the leaf's own member, resized to fit: a new leaf model is drawn
// straight into place.

// Offsets b: uniform on (0, 2 pi) for the cosine basis, standard normal otherwise.
void draw_b_into(arma::vec& b, const tree_prior_info& tpi, RNG& rng);

// Weights w (p_smooth x D): row j is D standard normals divided by rho[j]; with
// omega_option 1 and a non-empty vars only the rows listed in vars are drawn.
void draw_omega_into(arma::mat& w, const arma::vec& rho, const std::set<int>& vars,
                     const data_info& di, const tree_prior_info& tpi, RNG& rng);

// Length scales, per smooth input either new from the prior or reused from the
// registry (a Polya urn); reads the registry without changing it.
void draw_rho_into(arma::vec& rho, const std::vector<rho_counts>& sampled_rhos, int n_rho,
                   const data_info& di, const tree_prior_info& tpi, RNG& rng);

// Register / release one leaf's length-scale vector.
void add_rho(std::vector<rho_counts>& sampled_rhos, const arma::vec& rho, int& n_rho,
             data_info& di);
void remove_rho(std::vector<rho_counts>& sampled_rhos, const arma::vec& rho, int& n_rho,
                data_info& di);

#endif
