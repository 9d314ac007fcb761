// The Vorbis file layer on bytes in memory: the reference decode of a stream made by a test.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <vorbis/vorbisfile.h>

namespace orvi::test {

// Feeds a byte vector to vorbisfile through callbacks that take this object as their data source.
// The library keeps the object's address for as long as the file is open, so copying is deleted.
// The vector is held by reference and must outlive the object.
class VorbisFileInMemory {
public:
    explicit VorbisFileInMemory(const std::vector<std::uint8_t>& bytes) : bytes_(bytes)
    {
        // The close callback is null because the bytes belong to the caller, so ov_clear has
        // nothing to close.
        const ov_callbacks callbacks{&VorbisFileInMemory::read, &VorbisFileInMemory::seek, nullptr,
                                     &VorbisFileInMemory::tell};
        opened_ = ov_open_callbacks(this, &file_, nullptr, 0, callbacks) == 0;
    }
    ~VorbisFileInMemory()
    {
        if (opened_) ov_clear(&file_);
    }
    VorbisFileInMemory(const VorbisFileInMemory&) = delete;
    VorbisFileInMemory& operator=(const VorbisFileInMemory&) = delete;

    bool opened() const { return opened_; }
    OggVorbis_File* get() { return &file_; }

private:
    static std::size_t read(void* out, std::size_t size, std::size_t count, void* self)
    {
        auto& in = *static_cast<VorbisFileInMemory*>(self);
        if (size == 0) return 0;
        // Like fread, this hands out whole items: with 10 bytes left and a size of 4, two items go
        // out and the position moves by 8.
        const std::size_t items = std::min(count, (in.bytes_.size() - in.position_) / size);
        std::copy_n(in.bytes_.begin() + static_cast<std::ptrdiff_t>(in.position_), items * size,
                    static_cast<std::uint8_t*>(out));
        in.position_ += items * size;
        return items;
    }
    static int seek(void* self, ogg_int64_t offset, int whence)
    {
        auto& in = *static_cast<VorbisFileInMemory*>(self);
        const ogg_int64_t base = whence == SEEK_CUR   ? static_cast<ogg_int64_t>(in.position_)
                                 : whence == SEEK_END ? static_cast<ogg_int64_t>(in.bytes_.size())
                                                      : 0;
        const ogg_int64_t to = base + offset;
        // The end itself is a valid target, after which reads return 0. A refused seek leaves the
        // position alone.
        if (to < 0 || to > static_cast<ogg_int64_t>(in.bytes_.size())) return -1;
        in.position_ = static_cast<std::size_t>(to);
        return 0;
    }
    static long tell(void* self) { return static_cast<long>(static_cast<VorbisFileInMemory*>(self)->position_); }

    const std::vector<std::uint8_t>& bytes_;
    std::size_t position_ = 0;
    OggVorbis_File file_{};
    bool opened_ = false;
};

}  // namespace orvi::test
