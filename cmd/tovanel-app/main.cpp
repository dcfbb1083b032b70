// tovanel-app: the desktop app's entry point.
#include <iostream>
#include <string>
#include <vector>

#include "cmd/tovanel-app/cli.h"

int main(int argc, char** argv) {
  return tovanel::appcmd::Main(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
