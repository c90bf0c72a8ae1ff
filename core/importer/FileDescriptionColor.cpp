/*
 * Tells the host a clip's colour space, either as a name made into a host string or as three
 * numeric code points. describeColorSpace tries its sources in a fixed order, from the clip's own
 * option through the stream's facts to a default, and the first that applies decides the record's
 * type. The name table here also serves the support code that names a stream by its matrix.
 */
#include <cstring>

#include "importer/ClipMessages.h"
#include "importer/ClipOpening.h"
#include "importer/FileDescription.h"
#include "importer/FileDescriptionSupport.h"
#include "importer/ZelkorPrivateData.h"

namespace {

constexpr std::int32_t colorSpaceNamed = 5;
constexpr std::int32_t colorSpaceCodePoints = 3;

std::int32_t nameColorSpace(const imStdParms* stdParms, const ZelkorPrivateData* zelData, HostColorSpaceRecord* record,
                            const char* name) {
    record->colorSpaceType = colorSpaceNamed;
    // Only a lack of memory fails the call; another suite error, such as kHostSuiteErrNotFound,
    // still answers imNoErr.
    return makeHostString(stdParms, zelData, name, &record->colorSpaceName) == kHostSuiteErrOutOfMemory ? imMemErr
                                                                                                        : imNoErr;
}

}  // namespace

const char* colorSpaceOptionName(std::int32_t value) noexcept {
    // The option's value is the index, so the order is fixed. streamMatrixColourSpaceName also
    // relies on it: it asks for 1, 2, 3 and 6.
    static constexpr const char* names[] = {
        "sRGB",           "BT.601 (NTSC)",       "BT.601 (PAL)",         "BT.709",
        "BT.709 RGB",     "BT.709 RGB Full",     "BT.2020",              "BT.2020 RGB",
        "BT.2020 RGB Full", "BT.2100 HLG",       "BT.2100 HLG RGB",      "BT.2100 HLG RGB Full",
        "BT.2100 PQ",     "BT.2100 PQ RGB",      "BT.2100 PQ RGB Full",  "DCDM X'Y'Z'",
        "Sony SGamut/SLog2", "BT.2020/SLog3",    "Sony SGamut3.Cine/SLog3", "Sony SGamut3/SLog3",
    };
    return value >= 0 && value < static_cast<std::int32_t>(std::size(names)) ? names[value] : "INVALID";
}

std::int32_t describeColorSpace(const imStdParms* stdParms, std::int32_t index, HostColorSpaceRecord* record,
                                ZelkorPrivateData* zelData) {
    // A clip has one colour space, so index 1 already ends the host's enumeration.
    if (index != 0) return imBadFormatIndex;
    NrResult result;
    // No preferences come with this request, so those kept in zelData are used.
    const nr_file_entry* entry = fetchDescribedEntry(result, stdParms, zelData, &zelData->prefs);
    if (entry == nullptr) {
        showClipResultMessage(stdParms, zelData, result);
        return imBadFile;
    }
    const NrFileHeader& header = entry->mainHeader;
    // The option is tested first, so it overrides whatever the stream says.
    if (entry->options.color_space)
        return nameColorSpace(stdParms, zelData, record, colorSpaceOptionName(*entry->options.color_space));
    // Needs all three code points; a single unspecified one (2) moves on to the matrix alone.
    if (streamGivesColour(header)) {
        record->colorSpaceType = colorSpaceCodePoints;
        record->primaries = header.colourPrimaries;
        record->transfer = header.colourTransfer;
        record->matrix = header.colourMatrix;
        record->field60 = 8;
        std::memset(record->bytes64to75, 0, sizeof(record->bytes64to75));
        return imNoErr;
    }
    // A stream that gives only the BT.470BG matrix is named "BT.601 (PAL)" here.
    if (const char* named = streamMatrixColourSpaceName(header)) return nameColorSpace(stdParms, zelData, record, named);
    return nameColorSpace(stdParms, zelData, record, "BT.709");
}
