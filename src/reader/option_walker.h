/* SPDX-License-Identifier: BSD-2-Clause */
// Walks the option list at the end of a block that is already in memory,
// checking that every option lies inside it before anyone looks at it.
#ifndef TINYPCAPNG_READER_OPTION_WALKER_H
#define TINYPCAPNG_READER_OPTION_WALKER_H

#include <cstdint>

#include "format/block_layout.h"
#include "format/byte_order.h"

namespace pcapng {

// Called with an option's 4-byte head, its whole padded value inside the
// area. Returns non-zero to end the walk (opt_endofopt), 0 to go on.
using option_cb = int (*)(void *context, const std::uint8_t *option);

// remaining is the signed number of bytes from area to the end of the
// options; fewer than 4 means no (more) options, which is a proper end.
// Returns 1 when the list ended in order, 0 when an option runs past the
// area (its callback is then not called). Inline, so that the reader's
// callbacks are called directly, not through a pointer, once per option.
[[gnu::always_inline]] inline int walk_options(void *context, const std::uint8_t *area,
                                               std::int64_t remaining, option_cb callback) {
    while (remaining >= kOptionHeadLength) {
        // The size is checked before the code is looked at: an option that
        // does not fit is malformed, whatever it is.
        const auto size = static_cast<std::int64_t>(kOptionHeadLength +
                                                    round_up_to_4(load_le16(area + kOptionLengthOffset)));
        if (remaining < size) return 0;
        const int stop = callback(context, area);
        remaining -= size;
        if (stop != 0) return 1;
        area += size;
    }
    return 1;
}

} // namespace pcapng

#endif // TINYPCAPNG_READER_OPTION_WALKER_H
