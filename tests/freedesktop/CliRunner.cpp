// The control commands as a program of their own, for tests that run them as a user would.
#include "program/Cli.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return lumerest::program::runControlCommand(arguments, std::cout, std::cerr);
}
