// A program that exits with the number it is given, for the process scenarios.
#include <cstdlib>

int main(int argc, char **argv)
{
    return argc > 1 ? std::atoi(argv[argc - 1]) : 0;
}
