/*
 * Turns the command line into a HostProgramOptions and, later, a frame selection into actual frame
 * numbers. Parsing walks the arguments once from left to right and stops at the first mistake with
 * false and a message. A request for help leaves by the same path, with the usage text as the
 * message. Selections are stored unexpanded because the frame count is known only after the clip
 * is open, when resolve is called.
 */
#include "host/program/HostProgramOptions.h"

#include "importer/hostsdk/HostPixelFormats.h"

#include <charconv>
#include <cstring>
#include <random>

namespace simhost {

namespace {

// The whole text must be one decimal number. "12x" fails because reading stops before the end, and
// a number too large for 64 bits fails through the error code. A minus sign is accepted, a plus
// sign or leading space is not, so callers check the range themselves.
bool parseInteger(const std::string& text, int64_t& value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

// Matches the full name or the name without its "PrPixelFormat_" prefix, case included. The code
// stays untouched when nothing matches.
bool parsePixelFormat(const std::string& text, uint32_t& code)
{
    for (uint32_t candidate : kHostPixelFormats) {
        const std::string name = hostPixelFormatName(candidate);
        if (text == name || "PrPixelFormat_" + text == name) {
            code = candidate;
            return true;
        }
    }
    return false;
}

bool parseFrameList(const std::string& text, std::vector<int64_t>& frames)
{
    size_t at = 0;
    // The bound includes the end of the text, so "5," gets a second round with an empty item and
    // is rejected; an empty list fails likewise.
    while (at <= text.size()) {
        const size_t comma = text.find(',', at);
        const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        int64_t frame = 0;
        if (!parseInteger(item, frame)) {
            return false;
        }
        // Order and repeats are kept, which lets a list ask for the same frame twice.
        frames.push_back(frame);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return !frames.empty();
}

}  // namespace

std::vector<int64_t> FrameSelection::resolve(int64_t frameCount) const
{
    std::vector<int64_t> frames;
    switch (kind) {
    case Kind::none:
        break;
    case Kind::list:
        // Listed numbers are not compared with frameCount; they go to the reader as given.
        frames = list;
        break;
    case Kind::sequence:
        for (int64_t i = 0; i < frameCount; ++i) frames.push_back(i);
        break;
    case Kind::random: {
        // The standard fixes this generator's output, so the same seed and frame count give the
        // same frames on every platform.
        std::mt19937_64 generator(randomSeed);
        // The frameCount test keeps an empty clip from causing a division by zero in the
        // remainder.
        for (int64_t i = 0; i < randomCount && frameCount > 0; ++i) {
            // A draw of 1007 with 250 frames selects frame 7. Frames can repeat.
            frames.push_back(int64_t(generator() % uint64_t(frameCount)));
        }
        break;
    }
    }
    return frames;
}

// Also serves as the mark of a help request: main compares the error with this text to choose exit
// status 0 over 2. The default format named here is set in parseHostProgramOptions, so the two
// must change together.
const char* hostProgramUsage()
{
    return "usage: zelkor-host [options] FILE\n"
           "  --plugins DIR        plug-in folder (default: the program's folder)\n"
           "  --frames LIST        frames to read: 0,10,20 | seq | rand N SEED\n"
           "  --format NAME        host pixel format of the frames (default BGRA_4444_8u)\n"
           "  --size WxH           frame size (default: the stream's)\n"
           "  --intent N           render intent of the requests (default 0, export)\n"
           "  --audio              read all audio and print its MD5\n"
           "  --png DIR            write the frames read as PNG files into DIR\n"
           "  --no-describe        do not print the file description\n"
           "  --fresh-buffers      a new canary-filled frame buffer per frame (default: the host reuses\n"
           "                       the buffers it takes back, so the read times are the importer's)\n"
           "  --verbose            also list the files of the plug-in folder that are not modules\n"
           "exit status: 0 everything asked delivered; 3 some frames or sound refused (reported in their\n"
           "place), the clip closed and everything given back; 1 the file not imported, the clip not\n"
           "closed or something not given back; 2 bad options\n";
}

// On false the options may be partly filled. A repeated option replaces its earlier value, while a
// second file name is an error.
bool parseHostProgramOptions(int argc, char** argv, HostProgramOptions& options, std::string& error)
{
    options.pixelFormat = PrPixelFormat_BGRA_4444_8u;
    // Takes the index by reference, so the main loop skips the value just used. The value may
    // begin with a dash, which "--intent -1" needs.
    auto value = [&](int& i) -> const char* {
        if (i + 1 >= argc) {
            error = std::string(argv[i]) + " needs a value";
            return nullptr;
        }
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* v = nullptr;
        if (arg == "--help" || arg == "-h") {
            error = hostProgramUsage();
            return false;
        } else if (arg == "--plugins") {
            if (!(v = value(i))) return false;
            options.pluginFolder = v;
        } else if (arg == "--format") {
            if (!(v = value(i))) return false;
            if (!parsePixelFormat(v, options.pixelFormat)) {
                error = std::string("unknown pixel format: ") + v;
                return false;
            }
        } else if (arg == "--size") {
            if (!(v = value(i))) return false;
            const std::string size = v;
            const size_t x = size.find('x');
            int64_t w = 0, h = 0;
            // "1920x1080" splits at index 4 into 1920 and 1080; "1x2x3" fails because "2x3" is not
            // a number. The test for a missing x comes first because the substrings depend on its
            // position. The upper limit keeps both casts to 32 bits exact.
            if (x == std::string::npos || !parseInteger(size.substr(0, x), w) || !parseInteger(size.substr(x + 1), h) ||
                w <= 0 || h <= 0 || w > 65535 || h > 65535) {
                error = "bad size (WxH): " + size;
                return false;
            }
            options.width = int32_t(w);
            options.height = int32_t(h);
        } else if (arg == "--intent") {
            if (!(v = value(i))) return false;
            int64_t intent = 0;
            if (!parseInteger(v, intent) || intent < -1 || intent > 100) {
                error = std::string("bad render intent: ") + v;
                return false;
            }
            options.renderIntent = int32_t(intent);
        } else if (arg == "--frames") {
            if (!(v = value(i))) return false;
            const std::string frames = v;
            if (frames == "seq") {
                options.frames.kind = FrameSelection::Kind::sequence;
            } else if (frames == "rand") {
                int64_t count = 0, seed = 0;
                // The index stands on "rand" here, with the count and seed in the next two
                // arguments. For "--frames rand 5 42" it moves from 2 to 4, and the loop goes on
                // at 5.
                if (i + 2 >= argc || !parseInteger(argv[i + 1], count) || !parseInteger(argv[i + 2], seed) ||
                    count < 0 || seed < 0) {
                    error = "--frames rand needs a count and a seed";
                    return false;
                }
                i += 2;
                options.frames.kind = FrameSelection::Kind::random;
                options.frames.randomCount = count;
                options.frames.randomSeed = uint64_t(seed);
            } else {
                options.frames.kind = FrameSelection::Kind::list;
                // parseFrameList appends, so a list from an earlier --frames has to go first.
                options.frames.list.clear();
                if (!parseFrameList(frames, options.frames.list)) {
                    error = "bad frame list: " + frames;
                    return false;
                }
            }
        } else if (arg == "--audio") {
            options.audio = true;
        } else if (arg == "--png") {
            if (!(v = value(i))) return false;
            options.pngFolder = v;
        } else if (arg == "--no-describe") {
            options.describe = false;
        } else if (arg == "--fresh-buffers") {
            options.freshBuffers = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (!arg.empty() && arg[0] == '-') {
            // Reached only after the known options, so a file name starting with a dash needs a
            // path in front, such as "./-clip.mov".
            error = "unknown option: " + arg;
            return false;
        } else if (options.file.empty()) {
            options.file = arg;
        } else {
            error = "one file only";
            return false;
        }
    }
    // Checked after the loop because the file may stand anywhere among the options.
    if (options.file.empty()) {
        error = "no file given";
        return false;
    }
    return true;
}

}  // namespace simhost
