// SPDX-License-Identifier: BSD-2-Clause
// Writes the sample capture to the given path. A cross build runs this on
// its target (under emulation) so that the host can check the file.
#include <cstdio>

#include "support/sample_capture.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    if (!sample_capture::write(argv[1])) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
