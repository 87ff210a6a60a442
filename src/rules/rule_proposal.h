// Proposal of the decision rule that splits a leaf: continuous cutpoints or categorical level sets.
#ifndef KORVANITH_RULES_RULE_PROPOSAL_H
#define KORVANITH_RULES_RULE_PROPOSAL_H

#include "model/records.h"
#include "model/rng.h"
#include "model/tree.h"

// Fills `rule` for splitting the leaf with id `nid` of tree `t` (which must exist); the tree is not
// changed. Categorical with probability *prob_cat, continuous otherwise. False when the chosen
// predictor cannot be split (a categorical one with a single level): the caller proposes no
// split, which a move treats as rejected.
bool draw_rule(rule_t& rule, tree& t, int& nid, data_info& di, tree_prior_info& tree_pi, RNG& gen);

// Axis-aligned rule: a predictor uniformly, then a cutpoint inside the range the ancestors leave.
void draw_cont_rule(rule_t& rule, tree& t, int& nid, data_info& di, tree_prior_info& tree_pi,
                    RNG& gen);

// Split of the levels that still reach the node: a graph partition for graph predictors, fair
// coin flips otherwise. False, with nothing more drawn, when the predictor has a single level.
bool draw_cat_rule(rule_t& rule, tree& t, int& nid, data_info& di, tree_prior_info& tree_pi,
                   RNG& gen);

#endif
