/* SPDX-License-Identifier: BSD-2-Clause */
// Failing one chosen heap allocation. The executable that links
// allocation_faults.cpp replaces malloc, calloc, realloc and free for the
// whole process - the library's own calls and the C library's inside fopen
// and the stream buffers alike - and forwards them to the allocator it would
// otherwise have used: the sanitizer's in a sanitizer build (so it still
// checks every block), glibc's otherwise.
//
// Only allocations made while armed are counted; the one numbered fail_at
// (from 1) returns NULL with errno = ENOMEM, as malloc does when memory runs
// out. Blocks allocated while armed are tracked until freed, armed or not,
// so live() says whether an operation gave back everything it took.
#ifndef TINYPCAPNG_TEST_ALLOCATION_FAULTS_H
#define TINYPCAPNG_TEST_ALLOCATION_FAULTS_H

#include <cstddef>

namespace test_support::allocation_faults {

// Starts counting from 0 and forgets earlier blocks; fail_at 0 fails none.
void arm(std::size_t fail_at);
void disarm();

std::size_t attempts();    // allocations asked for while armed
bool failed();             // whether allocation fail_at came
std::size_t failed_size(); // the size it asked for
std::size_t live();        // blocks allocated while armed and not yet freed

// Within its scope allocations are neither counted nor failed nor tracked
// (for a test's own callback, which copies what it is given).
class Pause {
  public:
    Pause();
    ~Pause();
    Pause(const Pause &) = delete;
    Pause &operator=(const Pause &) = delete;

  private:
    bool was_armed_;
};

// The count of open file descriptors of this process.
int open_descriptors();

} // namespace test_support::allocation_faults

#endif // TINYPCAPNG_TEST_ALLOCATION_FAULTS_H
