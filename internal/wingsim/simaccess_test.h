/*
 * Lets tests call the Sim's internal helpers and read its models by forwarding to the Sim's own
 * members; apart from isUserSlot, each forwarder takes the Sim's mutex first and keeps it until
 * the result is built.
 */
#pragma once
// Test access to the Sim's internals.

#include "internal/wingsim/sim.h"

namespace tovanel::wingsim {

// Reaches the Sim's internals that tests look at directly.
struct SimAccess {
  static std::string bulk(Sim& s, const std::string& node) {
    std::lock_guard lock(s.mu_);
    return s.bulk(node);
  }
  static std::string describe(Sim& s, const std::string& node, bool live) {
    std::lock_guard lock(s.mu_);
    return s.describe(node, live);
  }
  static std::string str(Sim& s, const std::string& path) {
    std::lock_guard lock(s.mu_);
    return s.str(path);
  }
  static double num(Sim& s, const std::string& path) {
    std::lock_guard lock(s.mu_);
    return s.num(path);
  }
  static std::vector<outgoing> put(Sim& s, const std::string& path, Reply r) {
    std::lock_guard lock(s.mu_);
    return s.put(path, std::move(r));
  }
  static std::vector<outgoing> set(Sim& s, const std::string& path, const osc::Value& v, base::Error& err) {
    std::lock_guard lock(s.mu_);
    return s.set(path, v, err);
  }
  static std::vector<outgoing> nodeWrite(Sim& s, const std::string& node, std::string_view dump, base::Error& err) {
    std::lock_guard lock(s.mu_);
    return s.nodeWrite(node, dump, err);
  }
  static bool isUserSlot(Sim& s, const std::string& node) { return s.isUserSlot(node); }
  // Returns a copy made under the lock, so a test can walk it after the mutex is released.
  static std::unordered_map<std::string, modelTemplate> models(Sim& s) {
    std::lock_guard lock(s.mu_);
    return s.models_;
  }
  // A null list becomes an empty one, so a test can't tell the two apart here. The names are
  // copied before the lock is released, and the pointer is not used afterwards.
  static std::vector<std::string> children(Sim& s, const std::string& node) {
    std::lock_guard lock(s.mu_);
    const auto* kids = s.children(node);
    return kids == nullptr ? std::vector<std::string>{} : *kids;
  }
};

}  // namespace tovanel::wingsim
