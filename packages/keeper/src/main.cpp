#include <string>
#include <vector>

#include "Keeper.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    return nuvik::keeper::keeperMain(arguments);
}
