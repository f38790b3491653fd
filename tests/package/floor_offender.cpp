// Breaks the run-time floor in each way its check must catch: the shared C++ runtime (a library
// outside the list, and GLIBCXX_ and CXXABI_ versions), hypot of the newest C library, and a
// RUNPATH that tests/CMakeLists.txt gives it.

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>

int main (int argc, char** argv)
{
    const std::string word (argc > 1 ? argv[1] : "hypot");
    std::cout << word << " " << std::hypot (std::atof (argc > 2 ? argv[2] : "3"), 4.0) << "\n";
    return 0;
}
