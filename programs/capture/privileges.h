// SPDX-License-Identifier: BSD-2-Clause
// The recorder's privileges: it needs CAP_NET_RAW only to open its sockets,
// and gives up everything before it creates its first file.
#ifndef TINYPCAPNG_PROGRAMS_PRIVILEGES_H
#define TINYPCAPNG_PROGRAMS_PRIVILEGES_H

// Gives up every privilege for good, in this order: empties the capability
// bounding set, where this process may (that needs CAP_SETPCAP, which root
// loses when it switches user, so it comes first); switches to user when one
// is given (supplementary groups, group, then user, each call checked, and
// then that the real, effective and saved ids all changed and root cannot be
// taken back); clears the ambient set; empties the permitted, effective and
// inheritable sets; and sets no_new_privs, so that no execve brings any back.
// @return true, or false after saying which step failed (exit with EX_NOPERM).
bool drop_privileges(const char *user);

#endif // TINYPCAPNG_PROGRAMS_PRIVILEGES_H
