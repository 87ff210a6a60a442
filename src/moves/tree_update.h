// One Metropolis-Hastings update of one tree (grow, prune or change) and the pieces its moves
// share.
#ifndef KORVANITH_MOVES_TREE_UPDATE_H
#define KORVANITH_MOVES_TREE_UPDATE_H

#include <cstddef>
#include <initializer_list>
#include <map>
#include <set>
#include <vector>

#include "leaves/leaf_likelihood.h"
#include "leaves/suff_stat.h"
#include "model/leaf_ft.h"
#include "model/records.h"
#include "model/rho_counts.h"
#include "model/rng.h"
#include "model/tree.h"
#include "moves/diagnostics.h"

// Picks grow (move 1), prune (2) or change (3), runs it, then redraws every leaf's
// coefficients. A single-leaf tree always grows. nid is written by grow and prune only.
// When train_fit is given it receives the updated tree's value at every training observation
// (see draw_betas), so the caller need not evaluate the leaf bases again.
//
// With a length-scale option other than 0 the registry (sampled_rhos, n_rho) must hold the
// rho of every leaf of the ensemble, this tree's included, and the moves keep it so: a
// proposal releases the rho of the leaves it would replace before it draws, registers each
// new rho as soon as it is drawn, and undoes both when it is rejected. Every new rho is so
// drawn from its Polya-urn conditional prior given all the other leaves, and cancels from
// the ratios.
void update_tree(tree& t, suff_stat_map& ss_train, suff_stat_map& ss_test,
                 std::vector<rho_counts>& sampled_rhos, int& n_rho, int& nid, int& accepted,
                 int& move, rule_diag_t& rule_diag, double& sigma, data_info& di_train,
                 data_info& di_test, tree_prior_info& tree_pi, RNG& gen,
                 std::vector<double>* train_fit = nullptr);

// Each move, when given `formed`, leaves there the posteriors it formed for the leaves the tree
// keeps after its accept or reject, for draw_betas to use.

// Splits a uniformly chosen leaf by a rule from draw_rule; both children get new leaf models.
void grow_tree(tree& t, suff_stat_map& ss_train, suff_stat_map& ss_test,
               std::vector<rho_counts>& sampled_rhos, int& n_rho, int& nid, int& accepted,
               rule_diag_t& rule_diag, double& sigma, data_info& di_train, data_info& di_test,
               tree_prior_info& tree_pi, RNG& gen, leaf_posterior_map* formed = nullptr);

// Merges the two leaf children of a uniformly chosen nog into one leaf with a new model.
void prune_tree(tree& t, suff_stat_map& ss_train, suff_stat_map& ss_test,
                std::vector<rho_counts>& sampled_rhos, int& n_rho, int& nid, int& accepted,
                double& sigma, data_info& di_train, data_info& di_test, tree_prior_info& tree_pi,
                RNG& gen, leaf_posterior_map* formed = nullptr);

// Keeps the structure and proposes a new model for every leaf at once.
void change_tree(tree& t, suff_stat_map& ss_train, std::vector<rho_counts>& sampled_rhos,
                 int& n_rho, int& accepted, double& sigma, data_info& di_train,
                 tree_prior_info& tree_pi, RNG& gen, leaf_posterior_map* formed = nullptr);

// ---- Pieces shared by the three moves ----

// Whether the leaves a proposal forms keep their basis rows: most proposals are rejected, and
// the fit after an accepted one forms the rows of its new leaves again and keeps them.
constexpr bool kProposalRows = false;

// The entry of leaf id in ss, for the likelihood (which stops when there is none).
leaf_obs& lil_entry(suff_stat_map& ss, int id);

// The calling thread's task list for a move's pass, empty and with room for `size` tasks; kept
// between moves, where a list of its own cost each move an allocation.
std::vector<posterior_task>& move_tasks(std::size_t size);

// The posteriors of every leaf of ss but those in `skip`, under the tree's models, into formed
// (when given), in the task list of the move's pass; draw_betas needs them whatever the outcome.
void add_other_leaves(tree& t, suff_stat_map& ss, std::initializer_list<int> skip,
                      leaf_posterior_map* formed, std::vector<posterior_task>& tasks);

// One log-uniform draw; accepts iff it is at most min(0, r), so a NaN ratio is rejected.
bool mh_accept(double log_ratio, RNG& gen);

// A leaf model drawn from its prior: b, then rho, then w (rows restricted to vars when
// omega_option is 1); beta keeps the default until draw_betas. Its rho is registered at once
// when the length-scale option is not 0.
leaf_ft draw_new_leaf(std::set<int>& vars, std::vector<rho_counts>& sampled_rhos, int& n_rho,
                      data_info& di_train, tree_prior_info& tree_pi, RNG& gen);

// The same draws into leaf, a model constructed to be drawn (leaf_ft::to_be_drawn), in place.
void draw_new_leaf_into(leaf_ft& leaf, std::set<int>& vars, std::vector<rho_counts>& sampled_rhos,
                        int& n_rho, data_info& di_train, tree_prior_info& tree_pi, RNG& gen);

// Kbeta = (log det Sigma + mu' Sigma^-1 mu) / 2: the prior constant that each leaf's marginal
// likelihood carries beside compute_lil.
double leaf_prior_const(const tree_prior_info& tree_pi);

// Split probability alpha / (d + 1)^beta of a node at depth d.
double split_prob(const tree_prior_info& tree_pi, int depth);

// Log tree-prior ratio of turning a leaf at depth d into a split with two leaf children,
// and of the reverse.
double log_prior_grow(const tree_prior_info& tree_pi, int depth);
double log_prior_prune(const tree_prior_info& tree_pi, int depth);

// Releases the rho of leaves that a proposal replaces, or registers them again when it is
// rejected; nothing happens under the length-scale option 0.
void release_rhos(const std::vector<const leaf_ft*>& leaves, std::vector<rho_counts>& sampled_rhos,
                  int& n_rho, data_info& di_train, const tree_prior_info& tree_pi);
void register_rhos(const std::vector<const leaf_ft*>& leaves, std::vector<rho_counts>& sampled_rhos,
                   int& n_rho, data_info& di_train, const tree_prior_info& tree_pi);
// The same for the one or two leaves of a grow or prune, without a list of their own.
void release_rhos(std::initializer_list<const leaf_ft*> leaves, std::vector<rho_counts>& sampled_rhos,
                  int& n_rho, data_info& di_train, const tree_prior_info& tree_pi);
void register_rhos(std::initializer_list<const leaf_ft*> leaves, std::vector<rho_counts>& sampled_rhos,
                   int& n_rho, data_info& di_train, const tree_prior_info& tree_pi);

// Log ratio of reverse over forward proposal probability for growing leaf `node` of tree t
// (n_leaves leaves), and for pruning nog `nog` of t; pb is prob_bd, pg is prob_b.
double log_proposal_grow(const tree& t, const tree& node, int n_leaves, double pb, double pg);
double log_proposal_prune(const tree& t, const tree& nog, double pb, double pg);

// Kinds of split rule, as counted in rule_diag_t and var_count.
enum class rule_kind { axis_aligned, categorical, oblique };
rule_kind kind_of(const rule_t& rule);

// Adds delta to the split count of the rule's predictor (oblique rules have none).
void add_to_var_count(const rule_t& rule, int p_cont, std::vector<int>& var_count, int delta);

// Writes label, then " id" for every key of the map, as one console line.
void print_map_keys(const char* label, const suff_stat_map& ss);

#endif
