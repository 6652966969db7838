/* SPDX-License-Identifier: BSD-2-Clause */
#include "libpcap_loader.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

/* Tries the library names in order and keeps the first library that has every wanted function.
   Each address is stored as soon as it is found, so the pointers count only when the result is not
   NULL. A library that lacks one is closed before the next name is tried. */
void *libpcap_load(const struct libpcap_function *wanted, size_t count, const char *what, char *reason,
                   size_t reason_size) {
    static const char *const names[] = {"libpcap.so.0.8", "libpcap.so.1", "libpcap.so"};
    char why[256] = "";
    size_t n, i;
    for (n = 0; n < sizeof names / sizeof names[0]; n++) {
        void *library = dlopen(names[n], RTLD_NOW | RTLD_LOCAL);
        if (library == NULL) {
            /* The first reason: it names the file Debian installs. */
            if (why[0] == '\0') {
                const char *loader = dlerror();
                snprintf(why, sizeof why, "%s", loader != NULL ? loader : names[n]);
            }
            continue;
        }
        for (i = 0; i < count; i++) {
            void *symbol = dlsym(library, wanted[i].name);
            if (symbol == NULL) break;
            /* POSIX guarantees that a function pointer converts from dlsym's
               void *. */
            memcpy(wanted[i].pointer, &symbol, sizeof symbol);
        }
        if (i == count) return library;
        /* Replaces a loader's error noted earlier; as why is then no longer empty, a later name
           that fails to load does not overwrite it. */
        snprintf(why, sizeof why, "%s lacks %s", names[n], what);
        dlclose(library);
    }
    if (reason_size > 0) snprintf(reason, reason_size, "%s", why);
    return NULL;
}
