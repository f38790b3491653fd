// Breaks the run-time floor in each way its check must catch: the shared C++ runtime (a library
// outside the list, and GLIBCXX_ and CXXABI_ versions), hypot of the newest C library, and a
// RUNPATH that tests/CMakeLists.txt gives it.
//
// Built with VK_FLOOR_SECOND_LIBRARY, on the floor as the program is, it breaks it only by
// needing a second library beside the shipped ISA-L, found through the same RUNPATH.

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>

#if VK_FLOOR_SECOND_LIBRARY
 #include <isa-l/crc.h>
extern "C" int vk_floor_extra (int);
#endif

int main (int argc, char** argv)
{
    const std::string word (argc > 1 ? argv[1] : "hypot");
    std::cout << word << " " << std::hypot (std::atof (argc > 2 ? argv[2] : "3"), 4.0) << "\n";

#if VK_FLOOR_SECOND_LIBRARY
    std::cout << crc32_gzip_refl (0, (const unsigned char*) word.data(), word.size()) + (unsigned) vk_floor_extra (argc) << "\n";
#endif

    return 0;
}
