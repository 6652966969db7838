/* SPDX-License-Identifier: BSD-2-Clause */
// The interfaces of the section being read: entry i is the i-th Interface
// Description Block since the last Section Header Block.
//
// One table per process, so one read at a time per process: a second read
// would empty and refill the first one's table. It lives in zero-initialised
// static storage, so nothing runs at load time.
#ifndef TINYPCAPNG_READER_INTERFACE_TABLE_H
#define TINYPCAPNG_READER_INTERFACE_TABLE_H

#include <cstdint>

#include "tinypcapng.h"

namespace pcapng {

inline constexpr std::uint32_t PCAPNG_MAX_INTERFACES = PCAPNG_MAX_INTERFACES_PER_SECTION;

struct interface_entry {
    char *name; // owned copy of if_name, NUL-terminated, or null
    // if_tsoffset's low 32 bits: a record keeps only the low 32 bits of the
    // seconds, and those of their sum with the offset need no more.
    std::uint32_t tsoffset;
    std::uint16_t link_type;
    std::uint8_t tsresol; // if_tsresol: the unit of the timestamp counts
};

// Frees every name in use and empties the table.
void interface_table_clear();

// The next entry (no name, link type 0, microseconds, no offset), or null
// when the section already has PCAPNG_MAX_INTERFACES.
interface_entry *interface_table_add();

// Entry id of the current section, or null when it was never defined.
interface_entry *interface_table_get(std::uint32_t id);

// Stores a copy of an if_name value of length bytes, cut at its first zero
// byte and always terminated; the last call for an entry wins. When the copy
// cannot be allocated the entry keeps the name it had.
void interface_set_name(interface_entry *entry, const std::uint8_t *bytes, std::uint16_t length);

} // namespace pcapng

#endif // TINYPCAPNG_READER_INTERFACE_TABLE_H
