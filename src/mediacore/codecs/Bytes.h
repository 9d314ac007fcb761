// A growable byte block whose new room is left uninitialised and which grows with one
// memcpy: decoded audio and buffer storage are written in full by whoever resizes them.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#include <orvi/Types.h>

namespace orvi::mediacore::codecs {

class Bytes {
public:
    Bytes() = default;
    Bytes(Bytes&& other) noexcept { swap(other); }
    Bytes& operator=(Bytes&& other) noexcept
    {
        Bytes(std::move(other)).swap(*this);
        return *this;
    }
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;

    BYTE* data() { return data_.get(); }
    const BYTE* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    BYTE& operator[](std::size_t at) { return data_[at]; }
    BYTE operator[](std::size_t at) const { return data_[at]; }

    // Keeps the storage.
    void clear() { size_ = 0; }

    // Room for at least `bytes` without a move; throws std::bad_alloc.
    void reserve(std::size_t bytes)
    {
        if (bytes <= capacity_) return;
        std::unique_ptr<BYTE[]> grown(new BYTE[bytes]);
        if (size_) std::memcpy(grown.get(), data_.get(), size_);
        data_ = std::move(grown);
        capacity_ = bytes;
    }

    // New bytes past the old size are not set; growth at least doubles the capacity.
    void resize(std::size_t bytes)
    {
        if (bytes > capacity_) reserve(std::max(bytes, capacity_ * 2));
        size_ = bytes;
    }

    void swap(Bytes& other) noexcept
    {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

private:
    std::unique_ptr<BYTE[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace orvi::mediacore::codecs
