// The parts of File that are the same on every system: moving, sharing, the memory form and the
// buffered copy.
#include "platform/File.h"

#include <algorithm>
#include <cstring>

namespace orvi::platform {

// A close error is lost here; a writer that needs to know calls close() itself.
File::~File() { close(); }

File::File(File&& other) noexcept
    : native_(other.native_),
      share_(other.share_),
      shares_(std::move(other.shares_)),
      memory_(std::move(other.memory_)),
      memoryPosition_(other.memoryPosition_)
{
    // Unlike the shared pointers, which a move empties, the native value has to be cleared by
    // hand, or both Files would close the same one.
    other.native_ = kNoFile;
    other.memoryPosition_ = 0;
}

File& File::operator=(File&& other) noexcept
{
    // Without this test, moving a File onto itself would close it and lose its contents.
    if (this != &other) {
        close();
        native_ = other.native_;
        share_ = other.share_;
        shares_ = std::move(other.shares_);
        memory_ = std::move(other.memory_);
        memoryPosition_ = other.memoryPosition_;
        other.native_ = kNoFile;
        other.memoryPosition_ = 0;
    }
    return *this;
}

File File::inMemory(std::vector<BYTE> bytes)
{
    File file;
    file.memory_ = std::make_shared<const std::vector<BYTE>>(std::move(bytes));
    file.share_ = ShareRead;
    return file;
}

// Needs memory_ set and an offset that is not negative. With 10 bytes, offset 8 and count 5 give
// 2; an offset at or past the end gives 0.
std::int64_t File::readMemory(std::int64_t offset, void* buffer, std::int64_t count) const
{
    const auto size = static_cast<std::int64_t>(memory_->size());
    if (offset >= size || count == 0) return 0;
    const std::int64_t n = std::min(count, size - offset);
    std::memcpy(buffer, memory_->data() + offset, static_cast<std::size_t>(n));
    return n;
}

// Copying shares_ raises the count by which close() finds the last share.
File File::share() const
{
    File other;
    other.native_ = native_;
    other.share_ = share_;
    other.shares_ = shares_;
    other.memory_ = memory_;
    other.memoryPosition_ = memoryPosition_;
    return other;
}

bool copyBytesThroughBuffer(File& from, std::int64_t offset, std::int64_t count, File& to)
{
    // count must not be negative, as it sizes the block. 150000 bytes go as 65536, 65536 and
    // 18928.
    std::vector<BYTE> block(static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 16)));
    while (count > 0) {
        const std::int64_t n = std::min<std::int64_t>(count, static_cast<std::int64_t>(block.size()));
        // On failure, blocks already written stay in `to`.
        if (!from.readAt(offset, block.data(), n) || to.write(block.data(), n) != n) return false;
        offset += n;
        count -= n;
    }
    return true;
}

}  // namespace orvi::platform
