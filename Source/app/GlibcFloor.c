/* Lets the program load with a C library as old as 2.34 although it is built with a newer one.
 *
 * The linker's --wrap sends every reference to these functions here (cmake/RuntimeFloor.cmake):
 * - hypot and hypotf gained new symbol versions in 2.35. The first versions compute the same
 *   function and every C library still exports them, so calls are bound to those.
 * - arc4random (2.36) is reached from the static C++ runtime's std::random_device. This one
 *   reads the kernel's random source with getrandom(2) (2.25), as the C library's does, and
 *   like it never returns without an answer.
 */

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/random.h>

__asm__ (".symver vk_hypot_first, hypot@GLIBC_2.2.5");
__asm__ (".symver vk_hypotf_first, hypotf@GLIBC_2.2.5");

double vk_hypot_first (double x, double y);
float vk_hypotf_first (float x, float y);

double __wrap_hypot (double x, double y);
float __wrap_hypotf (float x, float y);
uint32_t __wrap_arc4random (void);

double __wrap_hypot (double x, double y)
{
    return vk_hypot_first (x, y);
}

float __wrap_hypotf (float x, float y)
{
    return vk_hypotf_first (x, y);
}

uint32_t __wrap_arc4random (void)
{
    uint32_t value = 0;
    size_t got = 0;

    while (got < sizeof value)
    {
        const ssize_t n = getrandom ((char*) &value + got, sizeof value - got, 0);

        if (n > 0)
            got += (size_t) n;
        else if (errno != EINTR)
            abort();
    }

    return value;
}
