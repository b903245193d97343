// A shared object that stands for a driver library another user put in place: loading it runs its
// constructor, which appends "loaded by uid N" to the file named by KOV_TEST_MARK.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{

__attribute__((constructor)) void leaveMark()
{
    const char *mark = std::getenv("KOV_TEST_MARK");
    if (!mark)
        return;
    if (std::FILE *file = std::fopen(mark, "a")) {
        std::fprintf(file, "loaded by uid %d\n", int(::geteuid()));
        std::fclose(file);
    }
}

} // namespace
