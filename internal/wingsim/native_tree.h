#pragma once
// The parameter tree as the native protocol shows it: the definition records
// of a node's children, the values of its leaves, and the value that a
// control token writes. Pure functions of a Tree; the caller holds whatever
// lock guards it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/osc/osc.h"
#include "internal/wingsim/native.h"
#include "internal/wingsim/tree.h"

namespace tovanel::wingsim {

// The definition records of a node's children, or, for a leaf or an unknown
// path, the record of the path itself (numbered among its parent's
// children, 0 when the parent does not list it).
void AppendDefs(std::vector<uint8_t>& out, const Tree& tree, const std::string& path);

// The type part of a definition record: its flags (unit, read-only, kind)
// and the kind's tail (range, steps, list items or length); 0 and nothing
// for a node.
struct DefType {
  uint16_t Flags = 0;
  std::vector<uint8_t> Tail;
};
DefType DefTypeOf(const Tree& tree, const std::string& path);

// The record a leaf is encoded with: its own, or, when its node's describe
// text has none, one guessed from the shape of its value into guess.
const Param& KindOf(const Tree& tree, const std::string& path, Param& guess);

// The hash token and value of every leaf at or below path, in stored order.
void AppendData(std::vector<uint8_t>& out, const Tree& tree, const std::string& path);
// One leaf's hash token and value: what a change pushes.
void AppendHashValue(std::vector<uint8_t>& out, const Tree& tree, const std::string& path);
// One leaf's value as its kind is encoded: an int as its raw integer, a lin,
// log, fader or list of numbers as a number, a list of names as the item's
// position (or its text when it is none of them), anything else as text.
// Nothing for a path that is no leaf.
void AppendValue(std::vector<uint8_t>& out, const Tree& tree, const std::string& path);

// The value a value token writes to the leaf at path, in the form the Desk's
// Set takes; nullopt when the leaf's kind refuses the token.
std::optional<osc::Value> TokenValue(const Tree& tree, const std::string& path, const CtlToken& tok);

// The path a child token (by name or by number) selects from cur; a child
// token on a leaf chooses among its siblings. Empty when there is none.
std::string ChildPath(const Tree& tree, const std::string& cur, const CtlToken& tok);

}  // namespace tovanel::wingsim
