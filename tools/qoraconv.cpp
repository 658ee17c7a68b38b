// qoraconv: a command-line host for the plug-in. It loads the library with
// dlopen, as an application does, and uses nothing but the public header.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QoraMacOS.h"

namespace {

struct Plugin {
    void* library = nullptr;
    const FileFormat* (*getFileFormats)() = nullptr;
    const EncoderItem* (*getEncoders)() = nullptr;
    int (*getMultiVersion)(char*) = nullptr;
};

std::string BesideExecutable(const char* fileName) {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return fileName;
    std::string path(self, std::size_t(length));
    return path.substr(0, path.rfind('/') + 1) + fileName;
}

bool LoadPlugin(const std::string& path, Plugin* plugin) {
    plugin->library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!plugin->library) {
        std::fprintf(stderr, "qoraconv: cannot load the plug-in %s: %s\n", path.c_str(), dlerror());
        return false;
    }
    plugin->getFileFormats = reinterpret_cast<const FileFormat* (*)()>(dlsym(plugin->library, "GetFileFormats"));
    plugin->getEncoders = reinterpret_cast<const EncoderItem* (*)()>(dlsym(plugin->library, "GetEncoders"));
    plugin->getMultiVersion = reinterpret_cast<int (*)(char*)>(dlsym(plugin->library, "GetMultiVersion"));
    if (!plugin->getFileFormats || !plugin->getEncoders || !plugin->getMultiVersion) {
        std::fprintf(stderr, "qoraconv: %s is not a plug-in of this kind: its catalogue functions are missing\n",
                     path.c_str());
        return false;
    }
    return true;
}

// The catalogue's texts are UTF-32.
std::string Utf8(const wchar_t* text) {
    std::string out;
    for (; *text; ++text) {
        const auto ch = static_cast<std::uint32_t>(*text);
        if (ch < 0x80) {
            out += char(ch);
        } else if (ch < 0x800) {
            out += char(0xC0 | (ch >> 6));
            out += char(0x80 | (ch & 0x3F));
        } else if (ch < 0x10000) {
            out += char(0xE0 | (ch >> 12));
            out += char(0x80 | ((ch >> 6) & 0x3F));
            out += char(0x80 | (ch & 0x3F));
        } else {
            out += char(0xF0 | (ch >> 18));
            out += char(0x80 | ((ch >> 12) & 0x3F));
            out += char(0x80 | ((ch >> 6) & 0x3F));
            out += char(0x80 | (ch & 0x3F));
        }
    }
    return out;
}

std::string CodeText(FourCC code) {
    std::string text;
    for (int shift = 0; shift < 32; shift += 8) text += char((code >> shift) & 0xFF);
    return text;
}

int List(const Plugin& plugin) {
    char version[8];
    plugin.getMultiVersion(version);
    std::printf("plug-in version %s\n\nformats:\n", version);
    std::printf("  %-6s %-10s %-6s %s\n", "code", "extension", "name", "description");
    for (const FileFormat* format = plugin.getFileFormats(); format->fourCC != 0; ++format) {
        std::printf("  %-6s %-10s %-6s %s\n", ("'" + CodeText(format->fourCC) + "'").c_str(),
                    Utf8(format->extension).c_str(), Utf8(format->shortName).c_str(),
                    Utf8(format->description).c_str());
    }
    std::printf("\nencoders:\n  %-6s %-6s %s\n", "code", "codec", "description");
    for (const EncoderItem* encoder = plugin.getEncoders(); encoder->fourCC != 0; ++encoder) {
        std::printf("  %-6s %-6s %s\n", ("'" + CodeText(encoder->fourCC) + "'").c_str(),
                    Utf8(encoder->codecName).c_str(), Utf8(encoder->description).c_str());
    }
    return 0;
}

const FileFormat* FindFormat(const Plugin& plugin, const std::string& shortName) {
    for (const FileFormat* format = plugin.getFileFormats(); format->fourCC != 0; ++format) {
        if (Utf8(format->shortName) == shortName) return format;
    }
    return nullptr;
}

// A generated test signal: two seconds of a stereo chord at 44.1 kHz, 16 bits.
std::vector<std::int16_t> TestSignal(std::uint32_t rate, std::uint32_t channels, std::uint32_t frames) {
    const double kPi = 3.14159265358979323846;
    const double tones[] = {220.0, 277.18, 329.63};
    std::vector<std::int16_t> samples;
    samples.reserve(std::size_t(frames) * channels);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        for (std::uint32_t channel = 0; channel < channels; ++channel) {
            double value = 0;
            for (double tone : tones) value += std::sin(2 * kPi * tone * (channel + 1) * frame / rate);
            samples.push_back(std::int16_t(std::lround(value / 3 * 0.5 * 32767)));
        }
    }
    return samples;
}

// The host's PCM is little-endian whatever the processor.
std::vector<std::uint8_t> LittleEndianBytes(const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(samples.size() * 2);
    for (std::int16_t sample : samples) {
        bytes.push_back(std::uint8_t(std::uint16_t(sample)));
        bytes.push_back(std::uint8_t(std::uint16_t(sample) >> 8));
    }
    return bytes;
}

bool WriteDemo(const FileFormat& format, const std::string& path) {
    constexpr std::uint32_t kRate = 44100, kChannels = 2, kFrames = 2 * kRate, kFramesPerWrite = 4096;
    EncodeParam params;
    std::memset(&params, 0, sizeof params);
    params.sampleRate = kRate;
    params.channels = kChannels;
    params.bitsPerSample = 16;
    params.fourCC = format.fourCC;
    const std::wstring widePath(path.begin(), path.end());
    void* handle = format.createMediaFile(widePath.c_str(), &params);
    if (!handle) {
        std::fprintf(stderr, "qoraconv: cannot create %s: the plug-in refused it\n", path.c_str());
        return false;
    }
    std::vector<std::uint8_t> pcm = LittleEndianBytes(TestSignal(kRate, kChannels, kFrames));
    const std::size_t frameBytes = kChannels * 2;
    bool ok = true;
    for (std::size_t offset = 0; ok && offset < pcm.size(); offset += kFramesPerWrite * frameBytes) {
        MEDIA_FRAME frame;
        std::memset(&frame, 0, sizeof frame);
        frame.frameKind = QORA_FRAME_KIND_AUDIO;
        frame.data = pcm.data() + offset;
        frame.dataSize = std::uint32_t(std::min(pcm.size() - offset, std::size_t(kFramesPerWrite) * frameBytes));
        ok = format.writeAudioPacket(handle, &frame, nullptr) >= 0;
    }
    format.closeMediaFile(handle, nullptr, nullptr);
    if (!ok) {
        std::fprintf(stderr, "qoraconv: writing %s failed\n", path.c_str());
        return false;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "wrote %s: %u frames, %u channels, %.1f s\n", path.c_str(), kFrames, kChannels,
                 double(kFrames) / kRate);
    return true;
}

// Writes the generated signal through each chosen format into `directory`.
int Demo(const Plugin& plugin, const std::string& directory, const std::vector<std::string>& formats) {
    if (directory.empty() || directory[0] != '/') {
        std::fprintf(stderr, "qoraconv: demo needs an absolute output directory\n");
        return 2;
    }
    int failures = 0;
    for (const std::string& name : formats) {
        const FileFormat* format = FindFormat(plugin, name);
        if (!format) {
            std::fprintf(stderr, "qoraconv: the plug-in offers no format %s\n", name.c_str());
            ++failures;
            continue;
        }
        if (!WriteDemo(*format, directory + "/demo" + Utf8(format->extension))) ++failures;
    }
    return failures == 0 ? 0 : 1;
}

void Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: qoraconv [--plugin PATH] list\n"
                 "       qoraconv [--plugin PATH] demo [--format caf|sd2] DIR\n"
                 "       qoraconv --help | --version\n\n"
                 "  list    show the plug-in's formats, encoders and version\n"
                 "  demo    write a generated two-second test signal as DIR/demo.caf and DIR/demo.sd2\n"
                 "  --plugin PATH   load this plug-in instead of the one beside qoraconv\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string pluginPath = BesideExecutable(QORA_DEFAULT_PLUGIN);
    std::string command;
    std::vector<std::string> arguments;
    std::vector<std::string> formats;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help")) {
            Usage(stdout);
            return 0;
        } else if (!std::strcmp(argv[i], "--version")) {
            std::printf("qoraconv 0.1\n");
            return 0;
        } else if (!std::strcmp(argv[i], "--plugin") && i + 1 < argc) {
            pluginPath = argv[++i];
        } else if (!std::strcmp(argv[i], "--format") && i + 1 < argc) {
            formats.push_back(argv[++i]);
        } else if (argv[i][0] != '-') {
            (command.empty() ? command : arguments.emplace_back()) = argv[i];
        } else {
            std::fprintf(stderr, "qoraconv: unknown argument %s\n", argv[i]);
            Usage(stderr);
            return 2;
        }
    }
    const bool isList = command == "list" && arguments.empty();
    const bool isDemo = command == "demo" && arguments.size() == 1;
    if (!isList && !isDemo) {
        Usage(stderr);
        return 2;
    }
    Plugin plugin;
    if (!LoadPlugin(pluginPath, &plugin)) return 1;
    if (isList) return List(plugin);
    if (formats.empty()) formats = {"caf", "sd2"};
    return Demo(plugin, arguments[0], formats);
}
