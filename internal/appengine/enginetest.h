#pragma once
// What the package's test program (main_test.cpp) set up before any test
// ran: GSettings in memory, so the proxy tests set the desktop's settings
// without touching the user's; and, where this machine allows it, a network
// namespace of the program's own, so stand-in engines take the admin port
// on 127.0.0.1 without meeting anything else that runs here.

namespace tovanel::appengine::enginetest {

// True when the program runs in its own network namespace.
bool OwnNetwork();

}  // namespace tovanel::appengine::enginetest
