// Gibbs-and-Metropolis update of the sparse Dirichlet prior on per-predictor splitting
// probabilities.
#ifndef KORVANITH_RULES_SPLIT_PROB_H
#define KORVANITH_RULES_SPLIT_PROB_H

#include <vector>

#include "model/rng.h"

// Redraws theta from its Dirichlet full conditional given var_count, then updates the sparsity
// parameter u (concentration u / (1 - u) per predictor) by an independence Metropolis step whose
// proposal is its Beta(a, b) prior.
void update_theta_u(std::vector<double>& theta, double& u, std::vector<int>& var_count, int& p,
                    double& a, double& b, RNG& gen);

#endif
