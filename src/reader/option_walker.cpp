#include "reader/option_walker.h"

#include "format/block_layout.h"
#include "format/byte_order.h"

namespace pcapng {

int walk_options(void *context, const std::uint8_t *area, std::int64_t remaining, option_cb callback) {
    while (remaining >= kOptionHeadLength) {
        // The size is checked before the code is looked at: an option that
        // does not fit is malformed, whatever it is.
        const auto size =
            static_cast<std::int64_t>(kOptionHeadLength + round_up_to_4(load_le16(area + 2)));
        if (remaining < size) return 0;
        const int stop = callback(context, area);
        remaining -= size;
        if (stop != 0) return 1;
        area += size;
    }
    return 1;
}

} // namespace pcapng
