#pragma once
// Shell-style patterns matched against a whole name, in time proportional to
// the name's length times the pattern's, whatever the pattern: a band file's
// bus patterns come from uploaded files, and a naive back-tracking match of
// "*a*a*a*a*a*a*b" against a long name takes exponential time.
//
//   *      any run of characters other than "/", the empty run included;
//   ?      one character other than "/";
//   [...]  one character of a class: characters and ranges a-z, "^" first
//          negates; "\" inside takes the next character literally; "-",
//          "]" and a missing "]" are malformed where a character belongs;
//   \x     the character x literally; a "\" at the end is malformed;
//   other  the character itself, byte for byte.
//
//   base::MatchShell("gtr*", "gtr l")   // true
//   base::MatchShell("[", "x")          // ErrBadPattern

#include <string_view>

#include "internal/base/error.h"

namespace tovanel::base {

inline const Error ErrBadPattern = NewError("syntax error in pattern");

// Whether name matches pattern; ErrBadPattern when the pattern is malformed,
// whatever the name. Characters are UTF-8; a byte that is not valid UTF-8
// counts as one character.
Result<bool> MatchShell(std::string_view pattern, std::string_view name);

}  // namespace tovanel::base
