/* SPDX-License-Identifier: BSD-2-Clause */
// What the peer tools must find in a sample capture, wherever it was
// written: the interop tests check the file this host writes, the target
// file tests the ones cross builds wrote under emulation.
#ifndef TINYPCAPNG_TEST_SAMPLE_CAPTURE_CHECKS_H
#define TINYPCAPNG_TEST_SAMPLE_CAPTURE_CHECKS_H

#include <string>

namespace sample_capture {

// tshark gives every packet's lengths, time, interface name, direction and
// bytes as written.
void expect_tshark_reads(const std::string &path);

// libpcap gives the link type, snap length and every packet's time, lengths
// and bytes as written, then the end of the file. False when the tests were
// built without libpcap: the test is then skipped, or failed under CI.
bool expect_libpcap_reads(const std::string &path);

} // namespace sample_capture

#endif // TINYPCAPNG_TEST_SAMPLE_CAPTURE_CHECKS_H
