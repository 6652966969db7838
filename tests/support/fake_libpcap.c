/* SPDX-License-Identifier: BSD-2-Clause */
/* A stand-in for libpcap that only tells who loaded it: its constructor
 * appends a line "euid CapEff" (the effective user and capabilities of the
 * process, /proc/self/status's hex mask) to the file that
 * $TINYPCAPNG_FAKE_LIBPCAP_MARKER names, or to ./fake-libpcap-loaded. It
 * has none of libpcap's functions, so a loader that asks for them goes on to
 * the next name. Used by the recorder's tests: where the recorder must
 * never load it (the current directory), and where it may, only once
 * everything has been given up. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

__attribute__((constructor)) static void tell_who_loaded_it(void) {
    const char *marker = getenv("TINYPCAPNG_FAKE_LIBPCAP_MARKER");
    if (marker == NULL) marker = "fake-libpcap-loaded";
    char capabilities[64] = "?";
    FILE *status = fopen("/proc/self/status", "r");
    if (status != NULL) {
        char line[256];
        while (fgets(line, sizeof line, status) != NULL)
            if (strncmp(line, "CapEff:", 7) == 0) sscanf(line + 7, "%63s", capabilities);
        fclose(status);
    }
    char text[128];
    const int length = snprintf(text, sizeof text, "%u %s\n", (unsigned)geteuid(), capabilities);
    const int fd = open(marker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return;
    if (write(fd, text, (size_t)length) != length) {
        /* nothing to do: the test finds the line missing */
    }
    close(fd);
}
