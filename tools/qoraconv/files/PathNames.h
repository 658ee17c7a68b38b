// The parts of a file path that qoraconv needs.
#pragma once

#include <string>

// The directory part: "." for a bare name, "/" for a file at the root.
inline std::string DirectoryPart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// `name` in `directory`, without a doubled "/" at the root.
inline std::string JoinPath(const std::string& directory, const std::string& name) {
    return (directory == "/" ? "" : directory) + "/" + name;
}

inline std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The extension with its dot, of the last part only; empty for none.
inline std::string Extension(const std::string& path) {
    const std::size_t slash = path.rfind('/'), dot = path.rfind('.');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? std::string() : path.substr(dot);
}

inline std::string WithoutExtension(const std::string& name) { return name.substr(0, name.size() - Extension(name).size()); }

// Where an SD2 file's resource fork lies: "._" + its name, beside it.
inline std::string Sd2SidecarPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return path.substr(0, slash == std::string::npos ? 0 : slash + 1) + "._" + BaseName(path);
}
