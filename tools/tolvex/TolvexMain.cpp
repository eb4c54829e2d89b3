// tolvex <image> TEST | DESKEW | DESPECK <level>
//
// TEST: exits 0 when the tool and its library can run.
// DESKEW: prints 1000 + angle x 100 (angle in degrees, clockwise positive, rounded to 0.01) as
//         one line on standard output and exits 0; the angle is 0 when the page shows no clear
//         skew within 15 degrees either way. On failure prints 0 and exits 2.
// DESPECK <level>: removes specks up to <level> pixels in width and height and writes the
//         cleaned 1-bit image to "<image>.dst.tif"; exits 0, or 2 on failure.
#include "TolvexBasic.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tolvex <image> TEST | DESKEW | DESPECK <level>\n");
        return 3;
    }
    const char* image = argv[1];
    const char* command = argv[2];
    if (strcasecmp(command, "TEST") == 0)
        return tvxSelfTest() ? 0 : 1;
    if (strcasecmp(command, "DESKEW") == 0) {
        double angle = 0;
        if (tvxFindSkew(image, &angle) != TVX_OK) {
            std::printf("0\n");
            return 2;
        }
        std::printf("%ld\n", 1000L + std::lround(angle * 100.0));
        return 0;
    }
    if (strcasecmp(command, "DESPECK") == 0 && argc >= 4) {
        char* end = nullptr;
        const long level = std::strtol(argv[3], &end, 10);
        if (!end || *end || level < 1 || level > 1000) {
            std::fprintf(stderr, "tolvex: bad level %s\n", argv[3]);
            return 3;
        }
        const std::string out = std::string(image) + ".dst.tif";
        return tvxDespeckle(image, out.c_str(), static_cast<int>(level)) == TVX_OK ? 0 : 2;
    }
    std::fprintf(stderr, "tolvex: unknown command %s\n", command);
    return 3;
}
