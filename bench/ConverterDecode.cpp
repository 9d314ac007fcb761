// Decoding throughput: MP3, AAC, AC-3, Ogg Vorbis and a WAVE with IMA ADPCM read through
// ReadAudioSamples (reads of 4096 frames), through the converter alone (16 KiB pieces), and
// with the decoding library used directly on the same packets (libavcodec; libvorbis for
// Vorbis, which is what the converter decodes it with). Target: the ReadAudioSamples path
// at least 0.9 of the direct loop. The files (60 s of stereo noise and tones) are made with
// ffmpeg in a temporary directory.
#include <benchmark/benchmark.h>

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <orvi/AudioFile4.h>

namespace {

constexpr LONG kFramesPerRead = 4096;
constexpr std::size_t kConverterPiece = 16384;

// One row drives a codec's file, format block and decoder choice: ffmpegArgs goes into the command
// that makes the file, extension names that file, and tag is what the converter is told the bytes
// are.
struct Codec {
    const char* name;
    const char* extension;
    const char* ffmpegArgs;
    WORD tag;
    AVCodecID codecId;  // for the direct loop (none for Vorbis and the WAVE file)
};

// AV_CODEC_ID_NONE in the Vorbis row makes registerAll choose the libvorbis loop; the other rows,
// the WAVE one included, go to libavcodec. The AC-3 row resamples the 44.1 kHz source to 48 kHz,
// so 60 seconds give about 2,880,000 frames there against about 2,646,000 elsewhere: compare
// frames/s within one codec, not between codecs.
const Codec kCodecs[] = {
    {"mp3", "mp3", "-c:a libmp3lame -b:a 192k", WAVE_FORMAT_MPEGLAYER3, AV_CODEC_ID_MP3},
    {"aac", "aac", "-c:a aac -b:a 192k -f adts", WAVE_FORMAT_AAC, AV_CODEC_ID_AAC},
    {"ac3", "ac3", "-ar 48000 -c:a ac3 -b:a 384k", WAVE_FORMAT_AC3, AV_CODEC_ID_AC3},
    {"vorbis", "ogg", "-c:a libvorbis -q:a 5", WAVE_FORMAT_OGG_VORBIS, AV_CODEC_ID_NONE},
    {"imaadpcm", "wav", "-c:a adpcm_ima_wav", WAVE_FORMAT_IMA_ADPCM, AV_CODEC_ID_ADPCM_IMA_WAV},
};

// A file that cannot be opened gives an empty vector, not an error.
std::vector<BYTE> slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The made files, by codec name; removed at exit.
class Files {
public:
    ~Files()
    {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        // Nothing is removed when no directory was made.
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    // Makes the file on the first request for a codec and returns the stored path afterwards, so
    // the benchmarks of one codec share a single ffmpeg run. An empty string means failure. The
    // returned reference stays valid while other codecs are added, because std::map does not move
    // its nodes.
    const std::string& path(const Codec& codec)
    {
        auto found = paths_.find(codec.name);
        if (found != paths_.end()) return found->second;
        // The entry is inserted empty before anything can fail, so a failure is remembered too and
        // later calls return the empty path without running ffmpeg again.
        std::string& path = paths_[codec.name];
        if (dir_.empty()) {
            const char* tmp = std::getenv("TMPDIR");
            std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvi-bench-conv-XXXXXX";
            // mkdtemp replaces the six X characters inside templ itself, which is why it gets the
            // writable buffer and why dir_ is set from templ afterwards.
            if (!mkdtemp(templ.data())) return path;
            dir_ = templ;
        }
        const std::string out = dir_ + "/in." + codec.extension;
        // The filter forces stereo output, which the division by 4 in the frame counts depends on.
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i 'anoisesrc=d=60:c=pink:r=44100:a=0.3' -f lavfi -i "
            "'sine=f=440:d=60:r=44100' -filter_complex '[0][1]amix=inputs=2,aformat=channel_layouts=stereo' " +
            std::string(codec.ffmpegArgs) + " '" + out + "'";
        if (std::system(command.c_str()) == 0) path = out;
        return path;
    }

private:
    std::string dir_;
    std::map<std::string, std::string> paths_;
};

Files files;

// The caller owns the returned reference and must release it. The HRESULT is not looked at: an
// object without the interface shows up as a null pointer.
template <class I>
I* queried(IUnknown* object, REFIID iid)
{
    I* out = nullptr;
    object->QueryInterface(iid, reinterpret_cast<void**>(&out));
    return out;
}

// Takes the header's bytes off the reported size, leaving the audio bytes. It releases just the
// reference it queried; the caller still owns out. An object that is not an audio buffer counts as
// 0 bytes.
LONG payloadOf(IUnknown* out)
{
    IMediaAudioBuffer* buffer = queried<IMediaAudioBuffer>(out, IID_IMediaAudioBuffer);
    if (!buffer) return 0;
    LONG size = 0, header = 0;
    buffer->get_DataSize(&size);
    buffer->get_HeaderSize(&header);
    buffer->Release();
    return size - header;
}

// The fmt block and the data of a WAVE file.
bool splitWave(const std::vector<BYTE>& b, std::vector<BYTE>& block, std::vector<BYTE>& data)
{
    // Chunks start at offset 12, after "RIFF", the file size and "WAVE". A chunk needs its 8
    // header bytes inside the file, so body cannot pass the end and the subtraction below cannot
    // wrap.
    for (std::size_t at = 12; at + 8 <= b.size();) {
        // The top byte is widened before its shift; as a plain int, a value of 0x80 or more would
        // reach the sign bit and spoil the size.
        const std::size_t size = b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | static_cast<std::size_t>(b[at + 7]) << 24;
        const std::size_t body = at + 8;
        // A chunk that claims more than the file holds is cut to the bytes present.
        const std::size_t take = std::min(size, b.size() - body);
        if (std::memcmp(&b[at], "fmt ", 4) == 0) block.assign(b.begin() + body, b.begin() + body + std::min<std::size_t>(take, 180));
        if (std::memcmp(&b[at], "data", 4) == 0) data.assign(b.begin() + body, b.begin() + body + take);
        // RIFF chunks are padded to an even length: a size of 5 moves on by 6 bytes.
        at = body + size + (size & 1);
    }
    return block.size() >= 18 && !data.empty();
}

// Each iteration creates the object, opens the file, reads to the end and closes, so the cost of
// opening is part of the measured time.
void BM_ReadAudioSamples(benchmark::State& state, const Codec& codec)
{
    const std::string& path = files.path(codec);
    if (path.empty()) return state.SkipWithError("ffmpeg cannot make the file");
    std::u16string wide(path.begin(), path.end());
    BSTR name = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    std::int64_t frames = 0;
    for (auto _ : state) {
        IAudioFile4* file = nullptr;
        // OpenFile runs only if the object was created. When it is OpenFile that fails, file is
        // non-null and still has to be released.
        if (CoCreateInstance(CLSID_AudioFile4, nullptr, CLSCTX_ALL, IID_IAudioFile4, reinterpret_cast<void**>(&file)) !=
                S_OK ||
            file->OpenFile(name) != S_OK) {
            if (file) file->Release();
            state.SkipWithError("cannot open the file");
            break;
        }
        for (;;) {
            IUnknown* out = nullptr;
            file->ReadAudioSamples(kFramesPerRead, &out);
            // The end of the stream is recognised by the null buffer, not by the return code.
            if (!out) break;
            // A frame is two 16-bit samples, 4 bytes, so a full read of 16384 bytes counts as 4096
            // frames.
            frames += payloadOf(out) / 4;
            out->Release();
        }
        file->CloseFile();
        file->Release();
    }
    SysFreeString(name);
    state.SetItemsProcessed(frames);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// The converter fed the file's bytes as a handler would serve them.
void BM_Converter(benchmark::State& state, const Codec& codec)
{
    const std::string& path = files.path(codec);
    if (path.empty()) return state.SkipWithError("ffmpeg cannot make the file");
    std::vector<BYTE> bytes = slurp(path);
    // For the compressed streams the block is an 18-byte WAVEFORMATEX with just the tag and
    // channel count filled in, and data is the whole file. The WAVE file replaces both with its
    // own fmt block and data chunk.
    std::vector<BYTE> block(18, 0), data = bytes;
    if (codec.tag == WAVE_FORMAT_IMA_ADPCM) {
        block.clear();
        if (!splitWave(bytes, block, data)) return state.SkipWithError("not a WAVE file");
    } else {
        // The tag is stored low byte first, as in the structure in memory: 0x0055 for MP3 becomes
        // 0x55, 0x00.
        block[0] = static_cast<BYTE>(codec.tag);
        block[1] = static_cast<BYTE>(codec.tag >> 8);
        block[2] = 2;
    }
    IMediaAudioBuffer* in = nullptr;
    // One input buffer serves all pieces and iterations. Its creation is checked inside the loop,
    // through the test of in.
    CoCreateInstance(CLSID_MediaAudioBuffer, nullptr, CLSCTX_ALL, IID_IMediaAudioBuffer, reinterpret_cast<void**>(&in));
    std::int64_t frames = 0;
    for (auto _ : state) {
        // A new converter per iteration keeps decoder state from one pass out of the next.
        IMediaAudioConverter* converter = nullptr;
        if (!in || CoCreateInstance(CLSID_MediaAudioConverter, nullptr, CLSCTX_ALL, IID_IMediaAudioConverter,
                                    reinterpret_cast<void**>(&converter)) != S_OK) {
            state.SkipWithError("no converter");
            break;
        }
        converter->SetOutputFormat(0, 2, 16, 3);
        converter->Reset(CONVERTER_RESET_DECODE);
        // Because the test is <=, data whose length is a multiple of the piece ends with an empty
        // call: 32768 bytes give pieces at 0 and 16384, then n = 0 at 32768. With 40000 bytes the
        // last piece has 7232.
        for (std::size_t at = 0; at <= data.size(); at += kConverterPiece) {
            const std::size_t n = std::min(kConverterPiece, data.size() - at);
            in->SetData(block.data(), static_cast<LONG>(block.size()), data.data() + at, static_cast<LONG>(n));
            IMediaAudioBuffer* out = nullptr;
            converter->Convert(in, &out);
            // A piece need not produce output, so a null buffer is skipped and the loop goes on.
            if (out) {
                frames += payloadOf(out) / 4;
                out->Release();
            }
        }
        converter->Release();
    }
    if (in) in->Release();
    state.SetItemsProcessed(frames);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// The packets of a stream, split once by libavcodec's parser (or by blocks for WAVE).
struct Packets {
    std::vector<std::vector<BYTE>> list;
    AVCodecParameters* params = nullptr;
};

// Zero arguments leave a property unset, for streams whose own headers carry it. Returns null if
// the decoder is absent or does not open; otherwise the caller frees the context.
AVCodecContext* openDecoder(AVCodecID id, int rate, int channels, int blockAlign, int bits)
{
    const AVCodec* codec = avcodec_find_decoder(id);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx) return nullptr;
    ctx->sample_rate = rate;
    if (channels > 0) av_channel_layout_default(&ctx->ch_layout, channels);
    // IMA ADPCM blocks do not state their own size or bits per sample, so the decoder has to get
    // both from here.
    ctx->block_align = blockAlign;
    ctx->bits_per_coded_sample = bits;
    // avcodec_free_context also sets ctx to null, so the return below reports the failure.
    if (avcodec_open2(ctx, codec, nullptr) < 0) avcodec_free_context(&ctx);
    return ctx;
}

// Returns an empty list when libavcodec has no parser or decoder for the id, since the loop then
// does not start.
std::vector<std::vector<BYTE>> parsePackets(AVCodecID id, const std::vector<BYTE>& bytes)
{
    std::vector<std::vector<BYTE>> packets;
    AVCodecParserContext* parser = av_parser_init(id);
    AVCodecContext* ctx = openDecoder(id, 0, 0, 0, 0);
    std::vector<BYTE> padded(bytes);
    // The parser may read past the end of its input, so libavcodec asks for this many zero bytes
    // behind it. size leaves them out, so they are not parsed as data.
    padded.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const BYTE* data = padded.data();
    int size = static_cast<int>(bytes.size());
    while (parser && ctx) {
        uint8_t* out = nullptr;
        int outSize = 0;
        const int used = av_parser_parse2(parser, ctx, &out, &outSize, data, size, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0) break;
        data += used;
        size -= used;
        // out points into the input or the parser's own buffer, which the next call may overwrite,
        // hence the copy.
        if (outSize > 0) packets.emplace_back(out, out + outSize);
        if (size == 0 && outSize == 0) break;
    }
    if (parser) av_parser_close(parser);
    avcodec_free_context(&ctx);
    return packets;
}

// Reading and splitting the file happen before the loop. The timed part is opening the decoder,
// copying each packet and decoding it, with samples left in the decoder's own format.
void BM_LibavDirect(benchmark::State& state, const Codec& codec)
{
    const std::string& path = files.path(codec);
    if (path.empty()) return state.SkipWithError("ffmpeg cannot make the file");
    std::vector<BYTE> bytes = slurp(path);
    std::vector<std::vector<BYTE>> packets;
    int rate = 0, channels = 0, align = 0, bits = 0;
    if (codec.tag == WAVE_FORMAT_IMA_ADPCM) {
        std::vector<BYTE> block, data;
        if (!splitWave(bytes, block, data)) return state.SkipWithError("not a WAVE file");
        // Offsets within WAVEFORMATEX: channels at 2, rate at 4, block size at 12, bits at 14.
        // Bytes 0x44, 0xAC, 0x00 give 44100.
        channels = block[2];
        rate = block[4] | block[5] << 8 | block[6] << 16;
        align = block[12] | block[13] << 8;
        bits = block[14];
        // Takes whole blocks only: with align 1024, 2500 bytes give two packets and the last 452
        // are dropped. The align > 0 test also prevents an endless loop on a zero block size.
        for (std::size_t at = 0; align > 0 && at + align <= data.size(); at += align)
            packets.emplace_back(data.begin() + at, data.begin() + at + align);
    } else {
        packets = parsePackets(codec.codecId, bytes);
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::int64_t frames = 0;
    for (auto _ : state) {
        AVCodecContext* ctx = openDecoder(codec.codecId, rate, channels, align, bits);
        if (!ctx) {
            state.SkipWithError("no decoder");
            break;
        }
        for (const auto& p : packets) {
            if (av_new_packet(packet, static_cast<int>(p.size())) < 0) break;
            std::memcpy(packet->data, p.data(), p.size());
            // A packet the decoder refuses is skipped. Receiving until no frame is left makes room
            // for the next packet.
            if (avcodec_send_packet(ctx, packet) == 0)
                while (avcodec_receive_frame(ctx, frame) == 0) {
                    // nb_samples counts per channel, the same unit as payload bytes divided by 4.
                    frames += frame->nb_samples;
                    av_frame_unref(frame);
                }
            av_packet_unref(packet);
        }
        avcodec_free_context(&ctx);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    state.SetItemsProcessed(frames);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// Splits the Ogg file into packets once, outside the timing, then sets up libvorbis and decodes
// the same packets in each iteration.
void BM_LibvorbisDirect(benchmark::State& state, const Codec& codec)
{
    const std::string& path = files.path(codec);
    if (path.empty()) return state.SkipWithError("ffmpeg cannot make the file");
    std::vector<BYTE> bytes = slurp(path);
    std::vector<ogg_packet> packets;
    std::vector<std::vector<BYTE>> storage;
    ogg_sync_state sync;
    ogg_stream_state stream;
    ogg_sync_init(&sync);
    // The whole file goes in at once: ogg_sync_buffer provides the room, and ogg_sync_wrote must
    // follow the copy for the bytes to count.
    char* room = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
    std::memcpy(room, bytes.data(), bytes.size());
    ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
    ogg_page page;
    bool started = false;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        // The stream state needs a serial number, known only once the first page has been read.
        if (!started) ogg_stream_init(&stream, ogg_page_serialno(&page));
        started = true;
        ogg_stream_pagein(&stream, &page);
        ogg_packet packet;
        while (ogg_stream_packetout(&stream, &packet) == 1) {
            // The packet's bytes lie in the stream's memory, which later pages reuse, so they are
            // copied here.
            storage.emplace_back(packet.packet, packet.packet + packet.bytes);
            packets.push_back(packet);
        }
    }
    // The two lists grow together, so index i names the same packet in both. Each packet now
    // points at its lasting copy.
    for (std::size_t i = 0; i < packets.size(); ++i) packets[i].packet = storage[i].data();
    std::int64_t frames = 0;
    for (auto _ : state) {
        vorbis_info info;
        vorbis_comment comment;
        vorbis_info_init(&info);
        vorbis_comment_init(&comment);
        std::size_t i = 0;
        // Vorbis begins with three header packets, which must be read before
        // vorbis_synthesis_init. i keeps its value, so decoding starts at the fourth packet.
        for (; i < 3 && i < packets.size(); ++i) vorbis_synthesis_headerin(&info, &comment, &packets[i]);
        vorbis_dsp_state dsp;
        vorbis_block block;
        vorbis_synthesis_init(&dsp, &info);
        vorbis_block_init(&dsp, &block);
        for (; i < packets.size(); ++i) {
            if (vorbis_synthesis(&block, &packets[i]) == 0) vorbis_synthesis_blockin(&dsp, &block);
            float** pcm;
            int n;
            while ((n = vorbis_synthesis_pcmout(&dsp, &pcm)) > 0) {
                frames += n;
                // Marks the samples as consumed; without it vorbis_synthesis_pcmout would report
                // the same ones forever.
                vorbis_synthesis_read(&dsp, n);
            }
        }
        // Cleared in reverse order of setup, because the block refers to the decoder state and
        // that refers to info.
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&dsp);
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }
    // Without a single page the stream was not initialised and must not be cleared.
    if (started) ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    state.SetItemsProcessed(frames);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// Registers three benchmarks per codec, such as ReadAudioSamples/mp3, Converter/mp3 and
// LibavDirect/mp3, all on wall time. The return value exists so that a constant's initialiser can
// call it.
int registerAll()
{
    for (const Codec& codec : kCodecs) {
        const std::string name = codec.name;
        benchmark::RegisterBenchmark(("ReadAudioSamples/" + name).c_str(), BM_ReadAudioSamples, codec)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("Converter/" + name).c_str(), BM_Converter, codec)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        if (codec.codecId == AV_CODEC_ID_NONE)
            benchmark::RegisterBenchmark(("LibvorbisDirect/" + name).c_str(), BM_LibvorbisDirect, codec)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
        else
            benchmark::RegisterBenchmark(("LibavDirect/" + name).c_str(), BM_LibavDirect, codec)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    return 0;
}

// Initialising this constant runs the registration before main, so the benchmarks are known when
// the library starts.
const int registered = registerAll();

}  // namespace

BENCHMARK_MAIN();
