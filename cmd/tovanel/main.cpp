// tovanel-engine: the engine's entry point.
#include <string>
#include <vector>

#include "cmd/tovanel/cli.h"

int main(int argc, char** argv) { return tovanel::cmd::Main(std::vector<std::string>(argv + 1, argv + argc)); }
