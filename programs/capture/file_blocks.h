// SPDX-License-Identifier: BSD-2-Clause
// The blocks the recorder lays out itself, with the options dumpcap writes
// and the library's writers do not: a section header naming the system and
// the program, an interface block with the capture filter, and the
// interface statistics at the end of a file. Each is built whole in a
// buffer (little-endian, options padded to 4, opt_endofopt and the trailing
// length) and handed to the stream as one block (tinypcapng::write_block).
#ifndef TINYPCAPNG_PROGRAMS_FILE_BLOCKS_H
#define TINYPCAPNG_PROGRAMS_FILE_BLOCKS_H

#include <cstddef>
#include <cstdint>

#include "format/pcapng_format.h"

namespace file_blocks {

// The statistics block and the options only the recorder writes, by the
// format header's names.
inline constexpr std::uint32_t kInterfaceStatisticsBlock = PCAPNG_INTERFACE_STATISTICS_BLOCK;
inline constexpr std::uint16_t kOptShbHardware = PCAPNG_OPT_SHB_HARDWARE;
inline constexpr std::uint16_t kOptShbOs = PCAPNG_OPT_SHB_OS;
inline constexpr std::uint16_t kOptShbUserAppl = PCAPNG_OPT_SHB_USERAPPL;
inline constexpr std::uint16_t kOptIfFilter = PCAPNG_OPT_IF_FILTER;
inline constexpr std::uint8_t kIfFilterExpression = PCAPNG_IF_FILTER_LIBPCAP_STRING;
inline constexpr std::uint16_t kOptIsbStartTime = PCAPNG_OPT_ISB_STARTTIME;
inline constexpr std::uint16_t kOptIsbEndTime = PCAPNG_OPT_ISB_ENDTIME;
inline constexpr std::uint16_t kOptIsbIfRecv = PCAPNG_OPT_ISB_IFRECV;
inline constexpr std::uint16_t kOptIsbIfDrop = PCAPNG_OPT_ISB_IFDROP;
inline constexpr std::uint16_t kOptIsbUsrDeliv = PCAPNG_OPT_ISB_USRDELIV;
inline constexpr std::uint32_t kIsbFixedLength = PCAPNG_ISB_OPTIONS_OFFSET - PCAPNG_BLOCK_HEAD_LENGTH; // 12
inline constexpr std::uint32_t kTimestampOptionLength = PCAPNG_OPTION_HEAD_LENGTH + 8;
inline constexpr std::uint32_t kCounterOptionLength = PCAPNG_OPTION_HEAD_LENGTH + 8;
inline constexpr std::size_t kMaxOptionValue = PCAPNG_MAX_OPTION_VALUE_LENGTH;

// The longest statistics block: every option written.
inline constexpr std::size_t kStatisticsBlockBound = PCAPNG_ISB_OPTIONS_OFFSET + 2 * kTimestampOptionLength +
                                                     3 * kCounterOptionLength + PCAPNG_END_OF_OPTIONS_LENGTH +
                                                     PCAPNG_BLOCK_TRAILER_LENGTH;

// Lays out one block in a buffer of the caller's; a block that does not fit
// makes finish() return 0.
class block_builder {
  public:
    block_builder(std::uint8_t *buffer, std::size_t room, std::uint32_t type);
    void u16(std::uint16_t value);
    void u32(std::uint32_t value);
    void u64(std::uint64_t value);
    // An option with its value and padding; an empty value is left out.
    void option(std::uint16_t code, const void *value, std::size_t length);
    // An option whose value is one byte, then rest_length bytes of rest.
    void option(std::uint16_t code, std::uint8_t first, const void *rest, std::size_t rest_length);
    void option_u64(std::uint16_t code, std::uint64_t value);
    // An option of text: length bytes of text (no NUL), cut to what an option holds.
    void option_text(std::uint16_t code, const char *text, std::size_t length);
    // opt_endofopt, the trailing length and the length in the head.
    // @return the block's length, or 0 when it did not fit.
    std::size_t finish();

  private:
    void bytes(const void *data, std::size_t length);
    std::uint8_t *const buffer_;
    const std::size_t room_;
    std::size_t at_ = 0;
    bool overflow_ = false;
};

// The section header: byte-order magic, version 1.0, no section length,
// then the options given (those null or empty left out).
std::size_t section_block(std::uint8_t *buffer, std::size_t room, const char *hardware, const char *os,
                          const char *application);

// An interface block as the library writes it (if_name, if_tsresol of
// microseconds), with if_filter when filter is not null or empty.
std::size_t interface_block(std::uint8_t *buffer, std::size_t room, const char *name, int link_type,
                            std::uint32_t snap_length, const char *filter, std::size_t filter_length);

// Counters a statistics block carries when known.
struct interface_counters {
    bool kernel_known = false; // received and dropped
    std::uint64_t received = 0;
    std::uint64_t dropped = 0;
    bool delivered_known = false;
    std::uint64_t delivered = 0;
};

// A statistics block for interface `interface`, with times in microseconds
// since the epoch (the interfaces' if_tsresol); it is stamped at end_us.
std::size_t statistics_block(std::uint8_t *buffer, std::size_t room, std::uint32_t interface,
                             std::uint64_t start_us, std::uint64_t end_us, const interface_counters &counters);

} // namespace file_blocks

#endif // TINYPCAPNG_PROGRAMS_FILE_BLOCKS_H
