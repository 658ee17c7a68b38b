// The plug-in as qoraconv uses it: loaded with dlopen, its catalogue read
// through the exported functions, files written only through the function
// pointers of its FileFormat records.
#pragma once

#include <string>

#include "QoraMacOS.h"

class PluginHost {
public:
    PluginHost() = default;
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // False, with a sentence in `error`, when the library cannot be loaded or
    // is not a plug-in of this kind.
    bool Load(const std::string& path, std::string* error);

    const FileFormat* formats() const { return m_formats; }
    const EncoderItem* encoders() const { return m_encoders; }
    std::string version() const;

private:
    void* m_library = nullptr;
    const FileFormat* m_formats = nullptr;
    const EncoderItem* m_encoders = nullptr;
    int (*m_getMultiVersion)(char*) = nullptr;
};

// The plug-in for the running executable: the library built beside it, or
// the one installed in the plug-in directory relative to it.
std::string PluginBesideExecutable();

// A FourCC as its four characters, first character first.
std::string CodeText(FourCC code);
