// SPDX-License-Identifier: BSD-2-Clause
#include "privileges.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "messages.h"

// Gives up the process's privileges in steps that run strictly one after another, and stops at the
// first that fails, with a message. Nothing already given up is restored then, so false leaves the
// process partly stripped.
bool drop_privileges(const char *user) {
    // Clearing the bounding set needs CAP_SETPCAP, which a root process has
    // only before it switches user; without it (file capabilities alone) the
    // set stays as it is and the empty permitted set is what counts.
    for (unsigned long cap = 0; prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap) {
        // The loop needs no highest capability number: reading one past the kernel's last fails
        // and ends it.
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EPERM) {
            say("cannot give up capability %lu: %s", cap, std::strerror(errno));
            return false;
        }
    }
    if (user != nullptr) {
        // getpwnam returns null both for an unknown name and for a failed lookup; errno still 0
        // afterwards means the former.
        errno = 0;
        const passwd *entry = getpwnam(user);
        if (entry == nullptr) {
            say("-Z %s: %s", user, errno != 0 ? std::strerror(errno) : "no such user");
            return false;
        }
        const uid_t uid = entry->pw_uid;
        const gid_t gid = entry->pw_gid;
        // setuid comes last, as the two calls before it need the privilege it takes away.
        if (initgroups(user, gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
            say("-Z %s: cannot switch to the user: %s", user, std::strerror(errno));
            return false;
        }
        uid_t ruid, euid, suid;
        gid_t rgid, egid, sgid;
        // With uid 0 as the target, setuid(0) rightly succeeds, so that probe is skipped.
        if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0 || ruid != uid ||
            euid != uid || suid != uid || rgid != gid || egid != gid || sgid != gid ||
            (uid != 0 && setuid(0) == 0)) {
            say("-Z %s: the switch to the user did not hold", user);
            return false;
        }
    }
    // EINVAL comes from a kernel without ambient capabilities, where there is nothing to clear.
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
        say("cannot clear the ambient capabilities: %s", std::strerror(errno));
        return false;
    }
    // Pid 0 means the calling thread; the zeroed array makes all three sets empty.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capset, &header, none) != 0) {
        say("cannot give up the capabilities: %s", std::strerror(errno));
        return false;
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        say("cannot forbid new privileges: %s", std::strerror(errno));
        return false;
    }
    return true;
}
