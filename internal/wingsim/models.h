#pragma once
// Node models: on the console, a node such as a channel's dynamics or an
// effects slot changes shape when its model leaf ("mdl") is written. The
// simulator learns one template per model from the loaded tree, adds the
// effects models built into the engine, and rebuilds a node from another
// node of the same kind holding the model, or else from the template.
//
//   Models models(tree);                       // learnt once, when built
//   models.Remodel(tree, "/fx/3", "TAP-DL");   // after "/fx/3/mdl" changed

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/wingsim/snapshot.h"
#include "internal/wingsim/tree.h"

namespace tovanel::wingsim {

// The shape of a node under one model: what a model change puts in place of
// the node's leaves, child list and describe text.
struct ModelTemplate {
  std::map<std::string, Reply> Leaves;  // direct leaves by name, with their values
  Records Params;                       // the node's records (shared), or none
  std::vector<std::string> Children;    // child names in the console's order
  std::string Desc;                     // describe text, may be empty
};

class Models {
 public:
  // Learns the templates of the models the tree holds, then those of the
  // effects models built into the engine that it does not.
  explicit Models(const Tree& tree);

  // Rebuilds node for a model just written to its "mdl" leaf. Nothing
  // happens for the root or for a model with neither donor nor template.
  void Remodel(Tree& tree, const std::string& node, const std::string& model) const;

  // Every template by model key: "ch/dyn/COMP" for a node "/ch/1/dyn"
  // holding COMP, "fx/fx/HALL" for any effects slot holding HALL.
  const std::unordered_map<std::string, ModelTemplate>& Templates() const { return templates_; }

 private:
  void LearnTree(const Tree& tree);
  void LearnEffects();

  std::unordered_map<std::string, ModelTemplate> templates_;
};

}  // namespace tovanel::wingsim
