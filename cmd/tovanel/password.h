#pragma once
// -hash-password: reads a password and prints the hash a user's
// login.password_hash holds.

#include <iosfwd>

#include "internal/base/error.h"

namespace tovanel::cmd {

// Reads the password from in: on a terminal twice, with echo off and the
// prompts on err; otherwise the first line. Prints the hash and a line feed
// on out. Nothing of the password is printed.
base::Error PrintHash(int in, std::ostream& out, std::ostream& err);

}  // namespace tovanel::cmd
