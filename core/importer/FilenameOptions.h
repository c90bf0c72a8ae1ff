#pragma once
// Per-file decoding options carried in a ".zelkor" file name: clip!w=1920&h=1080&fr=24000d1001.zelkor.
// The key=value pairs follow the first "!" of the name's stem and are joined by "&". The tables
// below are built once and read without locks.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/state/NrOpenOptions.h"
#include "foundation/NrResult.h"

// The kind of an option's value.
enum FilenamePropertyType : std::int32_t {
    filenamePropertyInt = 0,
    filenamePropertyIntList = 1,
    filenamePropertyVideoFormat = 2,
    filenamePropertyFraction = 3,
    filenamePropertyColorSpace = 4,
    filenamePropertyColorRange = 5,
};

// Option ids; 10 (max_channels) has no key of its own.
enum FilenamePropertyId : std::int32_t {
    filenameOptionWidth = 1,
    filenameOptionHeight = 2,
    filenameOptionAudioStreams = 3,
    filenameOptionVideoStreams = 4,
    filenameOptionAlpha = 5,
    filenameOptionPixelFormat = 6,
    filenameOptionFrameRate = 7,
    filenameOptionAspectRatio = 8,
    filenameOptionSampleRate = 9,
    filenameOptionMaxChannels = 10,
    filenameOptionThreads = 11,
    filenameOptionProxyCompatibility = 12,
    filenameOptionResetFirstTimestamp = 13,
    filenameOptionColorSpace = 14,
    filenameOptionColorRange = 15,
    filenameOptionAccurateDuration = 16,
};

// One row of the key table.
struct FilenameProperty {
    std::int32_t id = 0;
    FilenamePropertyType type = filenamePropertyInt;
    std::string longName;
    std::vector<std::string> aliases;
    bool longNameAccepted = false;
};

// The key table, in the order keys are matched.
const std::vector<FilenameProperty>& filenamePropertyTable();

// One parsed option. Integers, video formats, colour spaces and colour ranges are all held as i32.
struct FilenameOptionValue {
    std::int32_t id = 0;
    std::variant<std::int32_t, std::vector<std::int32_t>, FilenameOptionFraction> value;
};

// The stem of the name's last path element when its extension, lower-cased, is ".zelkor"; else "".
std::string filenameOptionsStem(const std::string& fileName);

// Parses the options of the name, in the order they appear. A bad key or value fails with a
// message naming the option, and the list holds only what was parsed before it.
NrResult parseFilenameOptions(NrResult& out, const std::string& fileName, std::vector<FilenameOptionValue>& options);

// Parses the name and writes every option into the record; a failure writes nothing.
NrResult applyFilenameOptions(NrResult& out, const std::string& fileName, NrOpenOptions& options);

// Value parsers. Each fails with code 1 and a message quoting the value.
NrResult parseFilenamePropertyValue(NrResult& out, const std::string& text, std::int32_t type,
                                    decltype(FilenameOptionValue::value)& value);
NrResult parseFilenameInt(NrResult& out, const std::string& text, std::int32_t& value);
NrResult parseFilenameIntList(NrResult& out, const std::string& text, std::vector<std::int32_t>& value);
NrResult parseFilenameVideoFormat(NrResult& out, const std::string& text, std::int32_t& value);
NrResult parseFilenameFraction(NrResult& out, const std::string& text, FilenameOptionFraction& value);
NrResult parseFilenameColorSpace(NrResult& out, const std::string& text, std::int32_t& value);
NrResult parseFilenameColorRange(NrResult& out, const std::string& text, std::int32_t& value);

// Names in table order: the long names accepted in file names, and the names of the three
// enumerated value types.
std::vector<std::string> acceptedFilenamePropertyNames();
std::vector<std::string> filenameVideoFormatNames();
std::vector<std::string> filenameColorSpaceNames();
std::vector<std::string> filenameColorRangeNames();

// The text with every double quote, carriage return and line feed escaped (\", \r, \n), so that
// an option text or path taken from a file name cannot break or forge a log line.
std::string escapeLogFieldText(const std::string& text);
