// kestrin: builds setup files and looks inside them.
#include <iostream>

#include "builder/cli.h"

int main(int argc, char** argv) { return kestrin::builder::RunCommandLine(argc, argv, std::cout, std::cerr); }
