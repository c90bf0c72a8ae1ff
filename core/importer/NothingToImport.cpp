/*
 * Recognises containers without video or audio and builds the error text for them. The container's
 * streams are grouped by kind and counted, and the result joins that with the format name. The
 * title's fixed beginning doubles as the mark by which such a result is recognised later, so
 * building and testing must share the same constant.
 */
#include "importer/NothingToImport.h"

#include <map>
#include <vector>

namespace {

constexpr const char nothingToImportTitle[] = "Nothing to import in file ";

const char* streamKind(const AVStream* stream) {
    const AVCodecParameters* parameters = stream->codecpar;
    switch (parameters->codec_type) {
        case AVMEDIA_TYPE_SUBTITLE: return "subtitle";
        case AVMEDIA_TYPE_ATTACHMENT: return "attachment";
        case AVMEDIA_TYPE_DATA:
            return parameters->codec_tag == MKTAG('t', 'm', 'c', 'd') ? "time code" : "data";
        default: return "unknown";
    }
}

// "1 subtitle stream", "2 data streams and 1 attachment stream", "no streams".
std::string describeStreams(const AVFormatContext* container) {
    std::vector<std::string> order;
    std::map<std::string, int> counts;
    for (unsigned i = 0; container != nullptr && i < container->nb_streams; ++i) {
        const std::string kind = streamKind(container->streams[i]);
        // A new map entry starts at 0, so each kind enters the order list once, at its first
        // stream; the map alone would sort the kinds by name.
        if (counts[kind]++ == 0) order.push_back(kind);
    }
    if (order.empty()) return "no streams";
    std::string text;
    for (std::size_t i = 0; i < order.size(); ++i) {
        // The last kind is joined with "and", earlier ones with a comma: three kinds read "1
        // subtitle stream, 2 data streams and 1 attachment stream".
        if (i > 0) text += i + 1 == order.size() ? " and " : ", ";
        const int count = counts[order[i]];
        text += fmt::format("{} {} stream{}", count, order[i], count == 1 ? "" : "s");
    }
    return text;
}

std::string formatName(const AVFormatContext* container) {
    const AVInputFormat* format = container != nullptr ? container->iformat : nullptr;
    if (format == nullptr) return "unknown format";
    return format->long_name != nullptr ? format->long_name : format->name;
}

}  // namespace

// A null container or one without streams gives false. Cover art that FFmpeg exposes as a video
// stream counts as a picture.
bool holdsPictureOrSound(const AVFormatContext* container) {
    for (unsigned i = 0; container != nullptr && i < container->nb_streams; ++i) {
        const AVMediaType type = container->streams[i]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) return true;
    }
    return false;
}

// Does not check the streams itself: a video or audio stream would be listed as "unknown", so
// holdsPictureOrSound must have returned false for the container.
NrResult nothingToImportResult(const AVFormatContext* container, const std::string& path) {
    const char* shown = stripExtendedPathPrefix(path);
    return nrResultMessage(nrError, fmt::format("{}{}", nothingToImportTitle, shown),
                           fmt::format("FFmpeg reads this file as {} holding {} and no video or audio: there is "
                                       "no picture and no sound to import.",
                                       formatName(container), describeStreams(container)));
}

bool isNothingToImportResult(const NrResult& result) {
    // With start position 0, rfind can match only at the beginning, so a title phrase later in the
    // message does not count.
    return result.code == nrError && result.message.rfind(nothingToImportTitle, 0) == 0;
}
