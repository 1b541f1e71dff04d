// A growable byte buffer on the C heap. Growth goes through realloc, so large buffers
// are moved by remapping pages rather than by copying, and capture stays close to the
// size of what was captured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "frame.hpp"

namespace quorvel {

class ByteBuffer {
public:
    ByteBuffer() = default;
    explicit ByteBuffer(std::string_view bytes) { append(bytes); }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    ByteBuffer& operator=(ByteBuffer&& other) noexcept {
        if (this != &other) {
            std::free(data_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    ~ByteBuffer() { std::free(data_); }

    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t capacity() const { return capacity_; }
    std::string_view view() const { return {data_ ? data_ : "", size_}; }
    operator std::string_view() const { return view(); }

    // Makes room for at least `extra` more bytes and returns where they go.
    char* spare(std::size_t extra) {
        if (capacity_ - size_ < extra) grow(extra);
        return data_ + size_;
    }
    std::size_t spare_size() const { return capacity_ - size_; }
    // Records that `count` bytes were written into the spare room.
    void commit(std::size_t count) { size_ += count; }

    void append(std::string_view bytes) {
        if (bytes.empty()) return;
        std::memcpy(spare(bytes.size()), bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    void reserve(std::size_t total) {
        if (total > capacity_) grow(total - size_);
    }

private:
    static constexpr std::size_t max_size = static_cast<std::size_t>(PTRDIFF_MAX);

    void grow(std::size_t extra) {
        if (extra > max_size - size_) raise_internal_fault("capacity overflow");
        std::size_t wanted = size_ + extra;
        // Grow by half again, so that appends stay amortised constant.
        std::size_t next = capacity_ + capacity_ / 2;
        if (next < wanted || next > max_size) next = wanted;
        if (next < 64) next = 64;
        void* moved = std::realloc(data_, next);
        if (moved == nullptr) report_allocation_failure(next);
        data_ = static_cast<char*>(moved);
        capacity_ = next;
    }

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace quorvel
