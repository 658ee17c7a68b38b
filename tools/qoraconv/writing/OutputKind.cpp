/*
 * Turns a name or extension into an OutputKind and tells which files such an output has.
 * FindOutputKind lowers the name, then asks the plug-in's format table, the two codecs libsndfile
 * may have been built with, and libsndfile's list of major formats; the first match wins. Only the
 * codec step leaves subtype bits in sndfileFormat, and IsCodedKind relies on that.
 */
#include <sndfile.h>

#include <cctype>
#include <cstring>

#include "tools/qoraconv/files/PathNames.h"
#include "tools/qoraconv/host/WidePath.h"
#include "tools/qoraconv/writing/AudioSink.h"

namespace {

std::string Lower(std::string text) {
    // The cast matters: tolower is undefined for a negative char, which a byte of UTF-8 can be.
    for (char& ch : text) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

// libsndfile's major format whose extension (or a common other spelling) is `name`.
int SndfileFormatFor(const std::string& name) {
    // Settled before the list is searched, as it gives just one extension for each format.
    if (name == "aif") return SF_FORMAT_AIFF;
    if (name == "ogg") return SF_FORMAT_OGG;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info;
        std::memset(&info, 0, sizeof info);
        // Carries the index in; the call puts the format's code in its place.
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0 || !info.extension) continue;
        if (name == Lower(info.extension)) return info.format & SF_FORMAT_TYPEMASK;
    }
    return 0;
}

// Whether this libsndfile lists the codec among those it was built with.
bool ListsSubtype(int subtype) {
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info;
        std::memset(&info, 0, sizeof info);
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &info, sizeof info) == 0 && info.format == subtype) return true;
    }
    return false;
}

// MP3 and Opus, which libsndfile writes only when it was built with their
// encoders: it lists the codecs it has, and checks a usual shape of them.
int CodedFormatFor(const std::string& name) {
    const int format = name == "mp3" ? SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III
                       : name == "opus" ? SF_FORMAT_OGG | SF_FORMAT_OPUS
                                        : 0;
    if (format == 0 || !ListsSubtype(format & SF_FORMAT_SUBMASK)) return 0;
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    // A rate and channel count that both MP3 and Opus take, so a refusal is about the encoder and
    // not the shape.
    info.samplerate = 48000;
    info.channels = 2;
    info.format = format;
    return sf_format_check(&info) ? format : 0;
}

}  // namespace

bool IsCodedKind(const OutputKind& kind) { return (kind.sndfileFormat & SF_FORMAT_SUBMASK) != 0; }

bool FindOutputKind(const PluginHost& plugin, const std::string& nameOrExtension, OutputKind* kind) {
    const std::string name = Lower(nameOrExtension[0] == '.' ? nameOrExtension.substr(1) : nameOrExtension);
    // Both an empty name and a lone dot end here, with `kind` untouched.
    if (name.empty()) return false;
    *kind = OutputKind{};
    // The table ends at an entry whose fourCC is zero.
    for (const FileFormat* format = plugin.formats(); format->fourCC != 0; ++format) {
        const std::string extension = Lower(WideToUtf8(format->extension));
        if (name == Lower(WideToUtf8(format->shortName)) || "." + name == extension) {
            kind->plugin = format;
            kind->extension = extension;
            return true;
        }
    }
    kind->sndfileFormat = CodedFormatFor(name);
    if (kind->sndfileFormat == 0) kind->sndfileFormat = SndfileFormatFor(name);
    // Keeps the spelling given: "aif" yields ".aif", though the format is AIFF. On failure `kind`
    // is filled in too, so only the result tells.
    kind->extension = "." + name;
    return kind->sndfileFormat != 0;
}

std::vector<std::string> OutputFiles(const std::string& path, const OutputKind& kind) {
    // The output itself comes first; CreateObstacle takes the second entry for the resource fork.
    if (kind.plugin && kind.plugin->fourCC == QORA_FOURCC_SD2) return {path, Sd2SidecarPath(path)};
    return {path};
}
