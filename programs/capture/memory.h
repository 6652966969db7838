// SPDX-License-Identifier: BSD-2-Clause
// The recorder's memory, on malloc and free only. The program links with the
// C driver and needs no C++ run-time library (a router often has none), so
// it has no operator new or delete and no std::vector, whose growth would
// throw std::length_error from that library. Each kind of item here is
// trivial: it is copied as bytes and needs no constructor or destructor.
#ifndef TINYPCAPNG_PROGRAMS_MEMORY_H
#define TINYPCAPNG_PROGRAMS_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

struct free_deleter {
    void operator()(void *memory) const { std::free(memory); }
};

// Owns memory from allocate_zeroed (T may be an array type, U[]).
template <typename T>
using malloc_ptr = std::unique_ptr<T, free_deleter>;

// count zeroed items, or null when there is no memory (or count * sizeof(T)
// would not fit a size_t, which calloc checks).
template <typename T>
T *allocate_zeroed(std::size_t count) {
    static_assert(std::is_trivial_v<T>, "zeroed bytes must be a valid T");
    return static_cast<T *>(std::calloc(count, sizeof(T)));
}

// At most N items in place, for lists with a bound. Callers keep within it
// (full() says when they would not); a caller that does not traps rather
// than writing past the end.
template <typename T, std::size_t N>
class fixed_array {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    bool full() const { return size_ == N; }
    void push_back(const T &item) {
        if (size_ == N) __builtin_trap();
        items_[size_++] = item;
    }
    void clear() { size_ = 0; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T &operator[](std::size_t i) { return items_[i]; }
    const T &operator[](std::size_t i) const { return items_[i]; }
    T &back() { return items_[size_ - 1]; }
    T *begin() { return items_; }
    T *end() { return items_ + size_; }
    const T *begin() const { return items_; }
    const T *end() const { return items_ + size_; }

  private:
    T items_[N];
    std::size_t size_ = 0;
};

// A list that grows on realloc. Growing can fail: reserve and append then
// return false and leave the list as it was, for the caller to report.
template <typename T>
class growable_array {
    static_assert(std::is_trivially_copyable_v<T>, "items move with realloc and memmove");

  public:
    growable_array() = default;
    growable_array(const growable_array &) = delete;
    growable_array &operator=(const growable_array &) = delete;
    ~growable_array() { std::free(items_); }

    // Room for at least capacity items.
    [[nodiscard]] bool reserve(std::size_t capacity) {
        if (capacity <= capacity_) return true;
        if (capacity > SIZE_MAX / sizeof(T)) return false;
        void *grown = std::realloc(items_, capacity * sizeof(T));
        if (grown == nullptr) return false;
        items_ = static_cast<T *>(grown);
        capacity_ = capacity;
        return true;
    }
    [[nodiscard]] bool append(const T &item) {
        if (size_ == capacity_ && !reserve(capacity_ < 8 ? 8 : capacity_ + capacity_ / 2)) return false;
        items_[size_++] = item;
        return true;
    }
    // Drops the first count items (at most size()).
    void remove_front(std::size_t count) {
        if (count == 0) return;
        std::memmove(items_, items_ + count, (size_ - count) * sizeof(T));
        size_ -= count;
    }
    void clear() { size_ = 0; }
    std::size_t size() const { return size_; }
    const T &operator[](std::size_t i) const { return items_[i]; }
    const T &front() const { return items_[0]; }
    const T *begin() const { return items_; }
    const T *end() const { return items_ + size_; }

  private:
    T *items_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

#endif // TINYPCAPNG_PROGRAMS_MEMORY_H
