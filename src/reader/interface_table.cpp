// SPDX-License-Identifier: BSD-2-Clause
#include "reader/interface_table.h"

#include <cstdlib>
#include <cstring>

#include "format/block_layout.h"

namespace pcapng {

namespace {

struct interface_table {
    interface_entry entries[PCAPNG_MAX_INTERFACES];
    std::uint32_t count;
};

// Entries at or beyond count are all zero.
constinit interface_table table = {};

} // namespace

void interface_table_clear() {
    for (std::uint32_t i = 0; i < table.count; ++i) {
        std::free(table.entries[i].name);
        table.entries[i] = interface_entry{};
    }
    table.count = 0;
}

interface_entry *interface_table_add() {
    if (table.count == PCAPNG_MAX_INTERFACES) return nullptr;
    interface_entry *entry = &table.entries[table.count++];
    entry->tsresol = kTsresolMicroseconds; // when the block has no if_tsresol
    return entry;
}

interface_entry *interface_table_get(std::uint32_t id) {
    return id < table.count ? &table.entries[id] : nullptr;
}

void interface_set_name(interface_entry *entry, const std::uint8_t *bytes, std::uint16_t length) {
    auto *name = static_cast<char *>(std::malloc(std::size_t{length} + 1));
    if (name == nullptr) return;
    // The value need not hold a NUL; it ends at the first one if it does.
    const std::size_t used = strnlen(reinterpret_cast<const char *>(bytes), length);
    std::memcpy(name, bytes, used);
    std::memset(name + used, 0, std::size_t{length} + 1 - used);
    std::free(entry->name);
    entry->name = name;
}

} // namespace pcapng
