// qoraconv: a command-line host for the plug-in. It loads the library with
// dlopen, as an application does, and uses nothing but the public header.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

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

void Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: qoraconv [--plugin PATH] list\n"
                 "       qoraconv --help | --version\n\n"
                 "  list    show the plug-in's formats, encoders and version\n"
                 "  --plugin PATH   load this plug-in instead of the one beside qoraconv\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string pluginPath = BesideExecutable(QORA_DEFAULT_PLUGIN);
    std::string command;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help")) {
            Usage(stdout);
            return 0;
        } else if (!std::strcmp(argv[i], "--version")) {
            std::printf("qoraconv 0.1\n");
            return 0;
        } else if (!std::strcmp(argv[i], "--plugin") && i + 1 < argc) {
            pluginPath = argv[++i];
        } else if (command.empty() && argv[i][0] != '-') {
            command = argv[i];
        } else {
            std::fprintf(stderr, "qoraconv: unknown argument %s\n", argv[i]);
            Usage(stderr);
            return 2;
        }
    }
    if (command != "list") {
        Usage(stderr);
        return 2;
    }
    Plugin plugin;
    if (!LoadPlugin(pluginPath, &plugin)) return 1;
    return List(plugin);
}
