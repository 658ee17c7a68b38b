/*
 * Finds the plug-in library relative to the running program, loads it and turns its codes into
 * text. Load has to succeed before the catalogue or version is used, because it fills the pointers
 * they go through. Those lead into the library, so a PluginHost must outlive every use of them.
 */
#include "tools/qoraconv/host/PluginHost.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>


PluginHost::~PluginHost() {
    if (m_library) dlclose(m_library);
}

bool PluginHost::Load(const std::string& path, std::string* error) {
    // RTLD_NOW makes an unresolved function fail here instead of in the middle of a conversion.
    m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library) {
        *error = "cannot load the plug-in " + path + ": " + dlerror();
        return false;
    }
    auto getFileFormats = reinterpret_cast<const FileFormat* (*)()>(dlsym(m_library, "GetFileFormats"));
    auto getEncoders = reinterpret_cast<const EncoderItem* (*)()>(dlsym(m_library, "GetEncoders"));
    m_getMultiVersion = reinterpret_cast<int (*)(char*)>(dlsym(m_library, "GetMultiVersion"));
    // The library stays open on this failure; the destructor closes it.
    if (!getFileFormats || !getEncoders || !m_getMultiVersion) {
        *error = path + " is not a plug-in of this kind: its catalogue functions are missing";
        return false;
    }
    m_formats = getFileFormats();
    m_encoders = getEncoders();
    return true;
}

std::string PluginHost::version() const {
    char text[8] = {};  // the plug-in writes seven characters and a terminator
    m_getMultiVersion(text);
    return text;
}

std::string PluginBesideExecutable() {
    char self[PATH_MAX];
    // readlink writes no terminator, so the string is built from the length.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return QORA_DEFAULT_PLUGIN;
    const std::string path(self, std::size_t(length));
    const std::string directory = path.substr(0, path.rfind('/') + 1);
    // The build tree has the library beside the executable; an installed tree
    // has it in the plug-in directory, at the same place relative to bin/
    // wherever the tree was moved.
    const std::string beside = directory + QORA_DEFAULT_PLUGIN;
    if (access(beside.c_str(), F_OK) == 0) return beside;
    const std::string installed = directory + QORA_INSTALLED_PLUGIN_DIR "/" QORA_DEFAULT_PLUGIN;
    char resolved[PATH_MAX];
    // realpath fails when nothing is installed there; the unresolved path is returned all the
    // same, so that Load's message can name it.
    return realpath(installed.c_str(), resolved) ? std::string(resolved) : installed;
}

std::string CodeText(FourCC code) {
    std::string text;
    // The first character is the lowest byte: 0x34333231 gives "1234".
    for (int shift = 0; shift < 32; shift += 8) text += char((code >> shift) & 0xFF);
    return text;
}
