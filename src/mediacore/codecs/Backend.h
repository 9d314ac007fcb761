// Codec backends: the decoders, encoders and resampler of one codec library, each built as a
// module of its own next to the media object library and loaded when a stream first needs
// it, so that describing a file or moving PCM maps no codec library. The Windows form links
// them into the media core: its codec libraries are static and map nothing more.
#pragma once
#include <memory>
#include <string>

#include "mediacore/codecs/Codec.h"
#include "mediacore/codecs/Pcm.h"

namespace orvi::mediacore::codecs {

// Converts between PCM layouts that differ in rate or channels (libswresample).
class Resampler {
public:
    virtual ~Resampler() = default;
    // Frames that converting `frames` more input frames may give at most.
    virtual int room(int frames) = 0;
    // Converts `frames` input frames (none and null planes: what is held back) into at most
    // `room` interleaved output frames at dst; the frames written, or < 0 on failure.
    virtual int convert(BYTE* dst, int room, const BYTE* const* planes, int frames) = 0;
};

class Backend {
public:
    // A decoder for the block, or null when this library cannot decode it.
    virtual std::unique_ptr<Decoder> makeDecoder(const WaveBlock& block) const { return nullptr; }
    // An encoder for the settings, or null with the reason in `error`.
    virtual std::unique_ptr<Encoder> makeEncoder(const EncoderSettings& settings, std::string& error) const
    {
        error = "no encoder for format tag " + std::to_string(settings.target.tag());
        return nullptr;
    }
    // A resampler from `in` (planar or interleaved) to interleaved `out`, or null.
    virtual std::unique_ptr<Resampler> makeResampler(const PcmLayout& in, bool planar, const PcmLayout& out) const
    {
        return nullptr;
    }

protected:
    ~Backend() = default;
};

enum class BackendId { Libav, Lame, Vorbis, Flac, Amr };

// The backend, its module loaded on first use; null with the reason in `error` when the
// module cannot be loaded.
const Backend* backend(BackendId id, std::string& error);

// The entry point each module exports: its backend, alive as long as the process. On Windows
// the backends are linked into the media core instead, each under a name of its own
// (OrviCodecBackendLibav, ...).
using BackendEntry = const Backend* (*)();
inline constexpr const char* kBackendEntry = "OrviCodecBackend";

}  // namespace orvi::mediacore::codecs

#ifdef _WIN32
#define ORVI_CODEC_BACKEND(name, object)                                              \
    const ::orvi::mediacore::codecs::Backend* OrviCodecBackend##name() { return &(object); }
#else
#define ORVI_CODEC_BACKEND(name, object)                                                         \
    extern "C" __attribute__((visibility("default"))) const ::orvi::mediacore::codecs::Backend* \
    OrviCodecBackend()                                                                           \
    {                                                                                            \
        return &(object);                                                                        \
    }
#endif
