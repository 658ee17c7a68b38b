/*
 * Prints the plug-in's version, formats and encoders to standard output, as one JSON object or as
 * aligned tables. Both forms walk the plug-in's two arrays, which have no count and end at an
 * entry whose fourCC is 0. The plug-in must be loaded first, since the host's array pointers start
 * out null.
 */
#include "tools/qoraconv/commands/ListCommand.h"

#include <cstdio>
#include <string>

#include "tools/qoraconv/commands/JsonText.h"
#include "tools/qoraconv/host/WidePath.h"

int ListCatalogue(const PluginHost& plugin, bool json) {
    if (json) {
        // JsonString adds the quotes itself, so the %s places here and below have none around
        // them.
        std::printf("{\"version\": %s, \"formats\": [", JsonString(plugin.version()).c_str());
        const char* separator = "";
        // The separator is set in the loop's step, after the first entry has been printed: nothing
        // precedes the first, ", " precedes the others, and an empty list gives [].
        for (const FileFormat* format = plugin.formats(); format->fourCC != 0; ++format, separator = ", ") {
            std::printf("%s{\"code\": %s, \"extension\": %s, \"name\": %s, \"description\": %s}", separator,
                        JsonString(CodeText(format->fourCC)).c_str(), JsonString(WideToUtf8(format->extension)).c_str(),
                        JsonString(WideToUtf8(format->shortName)).c_str(),
                        JsonString(WideToUtf8(format->description)).c_str());
        }
        std::printf("], \"encoders\": [");
        separator = "";
        for (const EncoderItem* encoder = plugin.encoders(); encoder->fourCC != 0; ++encoder, separator = ", ") {
            std::printf("%s{\"code\": %s, \"codec\": %s, \"description\": %s}", separator,
                        JsonString(CodeText(encoder->fourCC)).c_str(), JsonString(WideToUtf8(encoder->codecName)).c_str(),
                        JsonString(WideToUtf8(encoder->description)).c_str());
        }
        std::printf("]}\n");
        return 0;
    }
    std::printf("plug-in version %s\n\nformats:\n", plugin.version().c_str());
    std::printf("  %-6s %-10s %-6s %s\n", "code", "extension", "name", "description");
    for (const FileFormat* format = plugin.formats(); format->fourCC != 0; ++format) {
        // Four characters and two quotes fill the six columns of the code. The padding counts
        // bytes, so a name with non-ASCII characters gets fewer spaces.
        std::printf("  %-6s %-10s %-6s %s\n", ("'" + CodeText(format->fourCC) + "'").c_str(),
                    WideToUtf8(format->extension).c_str(), WideToUtf8(format->shortName).c_str(),
                    WideToUtf8(format->description).c_str());
    }
    std::printf("\nencoders:\n  %-6s %-6s %s\n", "code", "codec", "description");
    for (const EncoderItem* encoder = plugin.encoders(); encoder->fourCC != 0; ++encoder) {
        std::printf("  %-6s %-6s %s\n", ("'" + CodeText(encoder->fourCC) + "'").c_str(),
                    WideToUtf8(encoder->codecName).c_str(), WideToUtf8(encoder->description).c_str());
    }
    return 0;
}
