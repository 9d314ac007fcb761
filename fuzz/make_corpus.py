#!/usr/bin/python3
"""Writes the seed corpora of fuzz/corpus/<target>/: small valid files made with ffmpeg, sox,
lame and mutagen, plus hand-built headers for the layouts no tool writes. Seeds of the image and
audiofile targets start with the control byte their entry point reads first."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
FIXTURES = os.path.join(HERE, "..", "tests", "fixtures")
TAGEDITOR_EXTENSIONS = [".mp3", ".wav", ".aif", ".ogg", ".flac", ".aac", ".mpc", ".mp2"]
AUDIOFILE_EXTENSIONS = [".wav", ".mp3", ".aif", ".au", ".ogg", ".flac", ".aac", ".ac3",
                        ".dts", ".amr", ".mpc", ".qcp", ".orvif", ".raw", ".vox", ".mp2"]

work = tempfile.mkdtemp(prefix="orvi-corpus-")


def tmp(name):
    return os.path.join(work, name)


def sh(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def ffmpeg(out, *codec, rate=8000, channels=1, seconds=0.1, extra=()):
    sh("ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i",
       f"sine=frequency=440:sample_rate={rate}:duration={seconds}", "-ac", str(channels),
       *extra, *codec, tmp(out))
    return tmp(out)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def put(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def wave_format(tag, channels, rate, bits, block, extra=b""):
    avg = rate * block
    head = struct.pack("<HHIIHH", tag, channels, rate, avg, block, bits)
    return head + struct.pack("<H", len(extra)) + extra


def orvif(channels, rate, bits, frames, extensible=False):
    block = channels * bits // 8
    if extensible:
        guid_pcm = bytes.fromhex("0100000000001000800000aa00389b71")
        extra = struct.pack("<HI", bits, (1 << channels) - 1) + guid_pcm
        header = wave_format(0xFFFE, channels, rate, bits, block, extra)
    else:
        header = wave_format(1, channels, rate, bits, block)
    return header + bytes((i * 37) & 0xFF for i in range(frames * block))


def amr_nb(frames):
    # Mode 7 (12.2 kbit/s) speech frames: a header octet and 31 payload bytes.
    body = b"".join(bytes([0x3C]) + bytes(((i * 13 + j) & 0xFF) for j in range(31)) for i in range(frames))
    return b"#!AMR\n" + body + bytes([0x7C])  # ends on a NO_DATA frame


def musepack_sv7(frames, last_frame_samples=1152):
    """A Musepack SV7 stereo stream at 44100 Hz (no tool here writes one): silent frames, each a
    20-bit length and both channels' first band at resolution 0, in little-endian 32-bit words
    read from the most significant bit; the first frame begins 8 bits into its word."""
    settings = struct.pack("<III", 0, 0, 0) + struct.pack("<I", 1 << 31 | last_frame_samples << 20)
    bits = "0" * 8 + ("{:020b}".format(8) + "0" * 8) * frames
    bits += "0" * (-len(bits) % 32)
    words = b"".join(struct.pack("<I", int(bits[i:i + 32], 2)) for i in range(0, len(bits), 32))
    return b"MP+\x17" + struct.pack("<I", frames) + settings + words


def id3v2_header(major, flags, size, extended=b""):
    synchsafe = bytes([(size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F])
    return b"ID3" + bytes([major, 0, flags]) + synchsafe + extended


def tagged_mp3(source, name, version, picture=None):
    path = tmp(name)
    shutil.copy(source, path)
    from mutagen.id3 import ID3, TIT2, TPE1, TALB, COMM, TRCK, TDRC, TCON, TXXX, WXXX, APIC
    tags = ID3()
    tags.add(TIT2(encoding=3, text="Title"))
    tags.add(TPE1(encoding=1, text="Artist"))
    tags.add(TALB(encoding=0, text="Album"))
    tags.add(COMM(encoding=3, lang="eng", desc="", text="A comment"))
    tags.add(TRCK(encoding=0, text="3/12"))
    tags.add(TDRC(encoding=0, text="2001"))
    tags.add(TCON(encoding=0, text="(17)Rock"))
    tags.add(TXXX(encoding=3, desc="MOOD", text="calm"))
    tags.add(WXXX(encoding=0, desc="", url="http://example.com/"))
    if picture:
        tags.add(APIC(encoding=0, mime="image/png", type=3, desc="", data=read(picture)))
    tags.save(path, v2_version=version, v1=2)
    return path


def mpeg_seeds():
    cbr = tmp("cbr.mp3")
    sh("sox", "-n", "-r", "8000", "-c", "1", tmp("tone.wav"), "synth", "0.3", "sine", "440")
    sh("lame", "--quiet", "-b", "8", tmp("tone.wav"), cbr)
    vbr = tmp("vbr.mp3")
    sh("sox", "-n", "-r", "22050", "-c", "2", tmp("tone2.wav"), "synth", "0.3", "sine", "440", "sine", "660")
    sh("lame", "--quiet", "-V", "9", tmp("tone2.wav"), vbr)
    mp2 = ffmpeg("layer2.mp2", "-c:a", "mp2", "-b:a", "32k", rate=16000, seconds=0.2)
    tagged = tagged_mp3(cbr, "tagged.mp3", 4)
    for name, path in [("cbr.mp3", cbr), ("vbr_xing.mp3", vbr), ("layer2.mp2", mp2), ("tagged.mp3", tagged)]:
        put("mpeg", name, read(path))
    return {"cbr": cbr, "vbr": vbr, "mp2": mp2, "tagged": tagged}


def id3_seeds(mpeg):
    png = os.path.join(FIXTURES, "tags", "cover.png")
    v23 = tagged_mp3(mpeg["cbr"], "v23.mp3", 3, picture=png)
    v24 = tagged_mp3(mpeg["cbr"], "v24.mp3", 4, picture=png)
    for name, path in [("v23_picture.mp3", v23), ("v24_picture.mp3", v24), ("v24.mp3", mpeg["tagged"])]:
        put("id3tag", name, read(path)[:6000] if name != "v24.mp3" else read(path))
    # Version 1 only: audio then the 128-byte record.
    v1 = b"TAG" + b"Title".ljust(30, b"\0") + b"Artist".ljust(30, b"\0") + b"Album".ljust(30, b"\0")
    v1 += b"1999" + b"Comment".ljust(28, b"\0") + bytes([0, 7, 12])
    put("id3tag", "v1_only.mp3", read(mpeg["cbr"])[:800] + v1)

    put("id3v2_header", "v22", id3v2_header(2, 0, 20) + b"TT2\0\0\x06\0Title" + bytes(7))
    put("id3v2_header", "v23", id3v2_header(3, 0, 30) + b"TIT2\0\0\0\x06\0\0\0Title" + bytes(9))
    extended23 = struct.pack(">IHI", 6, 0, 0)
    put("id3v2_header", "v23_extended", id3v2_header(3, 0x40, 40, extended23) + bytes(30))
    extended24 = bytes([0, 0, 0, 6, 1, 0])
    put("id3v2_header", "v24_extended", id3v2_header(4, 0x40, 40, extended24) + bytes(34))
    put("id3v2_header", "v24_footer", id3v2_header(4, 0x10, 10) + bytes(10) + b"3DI\x04\0\x10\0\0\0\x0a")


def riff_seeds():
    seeds = [
        ("pcm8.wav", ["-c:a", "pcm_u8"], 8000, 1),
        ("pcm16_stereo.wav", ["-c:a", "pcm_s16le"], 8000, 2),
        ("pcm24.wav", ["-c:a", "pcm_s24le"], 8000, 1),
        ("float.wav", ["-c:a", "pcm_f32le"], 8000, 1),
        ("alaw.wav", ["-c:a", "pcm_alaw"], 8000, 1),
        ("mulaw.wav", ["-c:a", "pcm_mulaw"], 8000, 1),
        ("ima_adpcm.wav", ["-c:a", "adpcm_ima_wav"], 8000, 1),
        ("ms_adpcm.wav", ["-c:a", "adpcm_ms"], 8000, 2),
        ("gsm.wav", ["-c:a", "libgsm_ms"], 8000, 1),
        ("mp3.wav", ["-c:a", "libmp3lame", "-b:a", "8k"], 8000, 1),
        ("extensible.wav", ["-c:a", "pcm_s16le", "-rf64", "never", "-write_channel_mask", "1"], 8000, 3),
        ("rf64.wav", ["-c:a", "pcm_s16le", "-rf64", "always"], 8000, 2),
    ]
    out = {}
    for name, codec, rate, channels in seeds:
        meta = ["-metadata", "title=Title", "-metadata", "artist=Artist", "-metadata", "comment=Note"]
        try:
            path = ffmpeg(name, *codec, rate=rate, channels=channels, seconds=0.05, extra=meta)
        except subprocess.CalledProcessError:
            continue
        put("riff", name, read(path))
        out[name] = path
    return out


def aiff_seeds():
    folder = os.path.join(FIXTURES, "aiff")
    for name in sorted(os.listdir(folder)):
        put("aiff", name, read(os.path.join(folder, name)))
    made = {}
    for name, codec in [("pcm24.aiff", ["-c:a", "pcm_s24be"]), ("alaw.aifc", ["-c:a", "pcm_alaw"]),
                        ("float.aifc", ["-c:a", "pcm_f32be"]), ("ima4.aifc", ["-c:a", "adpcm_ima_qt"]),
                        ("pcm16.au", ["-c:a", "pcm_s16be"]), ("alaw.au", ["-c:a", "pcm_alaw"])]:
        extra = ["-f", "aiff"] if name.endswith((".aiff", ".aifc")) else ["-f", "au"]
        try:
            path = ffmpeg(name, *codec, seconds=0.05, extra=extra)
        except subprocess.CalledProcessError:
            continue
        put("aiff", "made_" + name, read(path))
        made[name] = path
    return made


def orvif_seeds():
    put("orvif", "pcm16_mono", orvif(1, 8000, 16, 200))
    put("orvif", "pcm8_stereo", orvif(2, 11025, 8, 200))
    put("orvif", "extensible_3ch", orvif(3, 8000, 24, 100, extensible=True))
    put("orvif", "empty_audio", orvif(1, 44100, 16, 0))


def qcelp_seeds():
    folder = os.path.join(FIXTURES, "qcelp")
    for name in sorted(os.listdir(folder)):
        if name.endswith(".qcp"):
            put("qcelp", name, read(os.path.join(folder, name)))


def image_seeds():
    folder = os.path.join(FIXTURES, "tags")
    jpeg = read(os.path.join(folder, "cover.jpg"))
    png = read(os.path.join(folder, "cover.png"))
    alpha = read(os.path.join(folder, "alpha.png"))
    put("image", "auto_jpeg", bytes([0]) + jpeg)
    put("image", "jpeg", bytes([1]) + jpeg)
    put("image", "png", bytes([2]) + png)
    put("image", "auto_png_alpha", bytes([0]) + alpha)
    for bits in (1, 4, 8, 24, 32):
        bmp = bmp_file(bits, 5, 3)
        put("image", f"bmp{bits}", bytes([3]) + bmp)
        put("image", f"dib{bits}", bytes([4]) + bmp[14:])
    put("image", "bmp_topdown", bytes([3]) + bmp_file(24, 4, -2))


def bmp_file(bits, width, height):
    colours = 1 << bits if bits <= 8 else 0
    stride = ((width * bits + 31) // 32) * 4
    pixels = bytes((i * 29) & 0xFF for i in range(stride * abs(height)))
    palette = b"".join(bytes([i & 0xFF, (i * 3) & 0xFF, (i * 7) & 0xFF, 0]) for i in range(colours))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(pixels), 2835, 2835, colours, 0)
    offset = 14 + len(info) + len(palette)
    head = b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset)
    return head + info + palette + pixels


def audiofile_seeds(mpeg, riff, aiff):
    def seed(name, extension, data, flags=0):
        put("audiofile", name, bytes([AUDIOFILE_EXTENSIONS.index(extension) | flags]) + data)

    seed("wav_pcm16", ".wav", read(riff["pcm16_stereo.wav"]))
    seed("wav_ima", ".wav", read(riff["ima_adpcm.wav"]), 0x20)
    if "mp3.wav" in riff:
        seed("wav_mp3_compressed", ".wav", read(riff["mp3.wav"]), 0x10)
    seed("mp3_cbr", ".mp3", read(mpeg["cbr"]))
    seed("mp3_vbr_compressed", ".mp3", read(mpeg["vbr"]), 0x10)
    seed("mp2", ".mp2", read(mpeg["mp2"]), 0x40)
    seed("aiff", ".aif", read(os.path.join(FIXTURES, "aiff", "pcm16_stereo_tags.aiff")))
    if "ima4.aifc" in aiff:
        seed("aifc_ima4", ".aif", read(aiff["ima4.aifc"]))
    seed("au", ".au", read(os.path.join(FIXTURES, "aiff", "ulaw.au")))
    seed("ogg", ".ogg", read(ffmpeg("tone.ogg", "-c:a", "libvorbis", "-q:a", "0", seconds=0.2)))
    seed("ogg_opus", ".ogg", read(ffmpeg("tone.opus", "-c:a", "libopus", "-b:a", "16k", rate=48000, seconds=0.2)))
    seed("ogg_flac", ".ogg", read(ffmpeg("tone.oga", "-c:a", "flac", seconds=0.2)))
    seed("ogg_speex", ".ogg", read(ffmpeg("tone.spx", "-c:a", "libspeex", seconds=0.2)))
    sh("flac", "-s", "--no-padding", "-f", "-o", tmp("tone.flac"), ffmpeg("for_flac.wav", "-c:a", "pcm_s16le"))
    seed("flac", ".flac", read(tmp("tone.flac")))
    seed("aac", ".aac", read(ffmpeg("tone.aac", "-c:a", "aac", "-b:a", "16k", "-f", "adts", seconds=0.2)))
    seed("ac3", ".ac3", read(ffmpeg("tone.ac3", "-c:a", "ac3", "-b:a", "64k", rate=32000, seconds=0.1)))
    seed("dts", ".dts", read(ffmpeg("tone.dts", "-strict", "-2", "-c:a", "dca", rate=44100, channels=2,
                                    seconds=0.05)))
    seed("amr", ".amr", amr_nb(10))
    qcp = os.path.join(FIXTURES, "qcelp", "variable.qcp")
    if os.path.exists(qcp):
        seed("qcp", ".qcp", read(qcp))
    seed("orvif", ".orvif", orvif(2, 8000, 16, 300), 0x10)
    seed("raw", ".raw", bytes((i * 7) & 0xFF for i in range(1600)))
    seed("vox", ".vox", bytes((i * 11) & 0xFF for i in range(800)))
    seed("mp3_tagged", ".mp3", read(mpeg["tagged"]))
    with open(tmp("silence.mpc"), "wb") as f:
        f.write(musepack_sv7(40, 700))
    seed("mpc_sv7", ".mpc", read(tmp("silence.mpc")))


def tageditor_seeds(mpeg, riff):
    def seed(name, extension, path, flags=0):
        put("tageditor", name, bytes([TAGEDITOR_EXTENSIONS.index(extension) | flags]) + read(path))

    seed("mp3_tagged", ".mp3", mpeg["tagged"])
    seed("mp3_grow", ".mp3", mpeg["tagged"], 0x08)
    seed("mp3_untagged", ".mp3", mpeg["cbr"])
    seed("mp2", ".mp2", mpeg["mp2"])
    seed("wav", ".wav", riff["pcm8.wav"])
    seed("wav_grow", ".wav", riff["pcm16_stereo.wav"], 0x08)
    seed("aiff", ".aif", os.path.join(FIXTURES, "aiff", "pcm16_stereo_tags.aiff"))
    seed("ogg", ".ogg", tmp("tone.ogg"))
    seed("ogg_grow", ".ogg", tmp("tone.ogg"), 0x08)
    seed("flac", ".flac", tmp("tone.flac"))
    seed("aac", ".aac", tmp("tone.aac"))
    seed("mpc", ".mpc", tmp("silence.mpc"))


STREAM_PARSER_EXTENSIONS = [".aac", ".amr", ".ac3", ".dts", ".mpc", ".ogg"]


def stream_seeds():
    """The flac and streams targets start from the audiofile seeds of their formats."""
    folder = os.path.join(CORPUS, "audiofile")
    for name in sorted(os.listdir(folder)):
        data = read(os.path.join(folder, name))
        extension = AUDIOFILE_EXTENSIONS[data[0] & 15]
        if extension == ".flac":
            put("flac", name, data[1:])
        elif extension in STREAM_PARSER_EXTENSIONS:
            put("streams", name, bytes([STREAM_PARSER_EXTENSIONS.index(extension)]) + data[1:])
    # A Musepack SV7 header (no tool here writes one): 10 frames at 44100 Hz, then frame bytes.
    sv7 = b"MP+\x17" + struct.pack("<I", 10) + struct.pack("<I", 0x0B000000) + bytes(20) + bytes(range(256)) * 4
    put("streams", "mpc_sv7_noise_frames", bytes([STREAM_PARSER_EXTENSIONS.index(".mpc")]) + sv7)


def main():
    if os.path.isdir(CORPUS) and "--keep" not in sys.argv:
        shutil.rmtree(CORPUS)
    try:
        mpeg = mpeg_seeds()
        id3_seeds(mpeg)
        riff = riff_seeds()
        aiff = aiff_seeds()
        orvif_seeds()
        qcelp_seeds()
        image_seeds()
        audiofile_seeds(mpeg, riff, aiff)
        tageditor_seeds(mpeg, riff)
        stream_seeds()
    finally:
        shutil.rmtree(work)
    for target in sorted(os.listdir(CORPUS)):
        folder = os.path.join(CORPUS, target)
        total = sum(os.path.getsize(os.path.join(folder, f)) for f in os.listdir(folder))
        print(f"{target}: {len(os.listdir(folder))} seeds, {total} bytes")


if __name__ == "__main__":
    main()
