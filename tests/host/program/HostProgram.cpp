// zelkor-host: stands in for an editing host. Loads the plug-in modules of a folder, registers them,
// lets the module that claims the file with the highest priority import it, and prints what the
// host received: the file description, one line per frame read (MD5 and time) and the audio's MD5.
// Like a host, it goes on past a frame or a block of sound the importer refuses (a line saying so
// takes its place), then closes the clip and shuts the modules down, and checks that the importer
// gave back everything it took.
// Exit status: 0 when everything asked was delivered; 3 when the importer refused some frames or
// sound but the clip closed and everything was given back; 1 when the file could not be imported,
// the clip did not close or the importer kept something; 2 for bad options.
#include "host/PluginFolder.h"
#include "host/SimHost.h"
#include "host/program/FramePng.h"
#include "host/program/HostProgramOptions.h"
#include "importer/SelectorNames.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

using namespace simhost;

namespace {

// The host's frame cache holds the importer's latest frame (a repeated request is a hit); an older
// one goes and its buffer returns to the host, so a sequential read turns over two buffers.
constexpr size_t kCachedFrames = 1;

constexpr int kSomethingRefused = 3;

// What the importer refused of what was asked: frames and blocks of sound.
struct Refusals {
    size_t frames = 0;
    size_t audioBlocks = 0;
    bool any() const { return frames != 0 || audioBlocks != 0; }
};

int fail(const std::string& line)
{
    std::cerr << "zelkor-host: " << line << "\n";
    return 1;
}

std::string answered(const char* selector, int result)
{
    return std::string(selector) + " answered " + importerErrorName(result) + " (" + std::to_string(result) + ")";
}

std::string programFolder()
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).parent_path().string();
}

// The clip's colour space as imGetIndColorSpace answers it: the host's name, or the H.273 code
// points as "primaries/transfer/matrix"; empty when the selector fails.
std::string describedColorSpace(SimClip& clip)
{
    HostColorSpaceRecord record{};
    std::string name;
    if (clip.colorSpace(0, record, name) != imNoErr) return {};
    if (record.colorSpaceType == 3)
        return std::to_string(record.primaries) + "/" + std::to_string(record.transfer) + "/" + std::to_string(record.matrix);
    return name;
}

std::string describeClip(SimClip& clip, const RegisteredImporter& importer)
{
    const HostFileInfo& info = clip.info;
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> json(text);
    json.StartObject();
    json.Key("file"); json.String(clip.path().c_str());
    json.Key("module"); json.String(std::filesystem::path(importer.module->path()).filename().c_str());
    json.Key("importer"); json.String(importer.module->properties().name.c_str());
    json.Key("priority"); json.Int(importer.priority);
    json.Key("result"); json.String(importerErrorName(clip.infoResult));
    json.Key("hasVideo"); json.Bool(info.hasVideo != 0);
    json.Key("width"); json.Int(info.imageWidth);
    json.Key("height"); json.Int(info.imageHeight);
    json.Key("pixelAspect"); json.StartArray(); json.Int(info.pixelAspectNum); json.Int(info.pixelAspectDen); json.EndArray();
    json.Key("frameRate"); json.StartArray(); json.Int(info.frameRateNum); json.Int(info.frameRateDen); json.EndArray();
    json.Key("frameCount"); json.Int64(info.frameCount);
    json.Key("alphaType"); json.Int(info.alphaType);
    json.Key("isStill"); json.Bool(info.isStill != 0);
    json.Key("colorInfoSupported"); json.Int(info.colorInfoSupported);
    if (info.hasVideo != 0) { json.Key("colorSpace"); json.String(describedColorSpace(clip).c_str()); }
    json.Key("codec"); json.String(clip.codecDescription.c_str());
    json.Key("hasAudio"); json.Bool(info.hasAudio != 0);
    json.Key("audioChannels"); json.Int(info.audioChannels);
    json.Key("audioSampleRate"); json.Double(info.audioSampleRate);
    json.Key("audioSampleType"); json.Int(info.audioSampleType);
    json.Key("audioDurationSamples"); json.Int64(info.audioDurationSamples);
    json.Key("accessModes"); json.Int(info.accessModes);
    json.Key("importerId"); json.Uint(info.importerId);
    json.EndObject();
    return text.GetString();
}

void showProgress(size_t done, size_t total)
{
    if (isatty(STDERR_FILENO)) {
        std::fprintf(stderr, "\r%zu/%zu frames", done, total);
        if (done == total) std::fprintf(stderr, "\n");
    }
}

std::string hexDigest(const uint8_t digest[16])
{
    static const char* const hex = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

// Reads the frames asked; a refused frame is reported in its place and counted. Non-zero only
// when writing a PNG fails.
int readFrames(SimClip& clip, const HostProgramOptions& options, Refusals& refusals)
{
    const std::vector<int64_t> frames = options.frames.resolve(clip.info.frameCount);
    if (clip.info.hasVideo == 0) {
        if (options.frames.kind != FrameSelection::Kind::none) std::printf("video none\n");
        return 0;
    }
    if (!options.pngFolder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(options.pngFolder, error);
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto start = std::chrono::steady_clock::now();
        SimFrame frame = clip.readFrame(frames[i], options.pixelFormat, options.width, options.height,
                                        options.renderIntent);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!frame.ok()) {
            std::printf("refused frame %lld: %s\n", static_cast<long long>(frames[i]),
                        answered("imGetSourceVideo", frame.result).c_str());
            ++refusals.frames;
            std::fflush(stdout);
            showProgress(i + 1, frames.size());
            continue;
        }
        std::printf("frame %lld %s %dx%d md5 %s %.3f ms\n", static_cast<long long>(frames[i]),
                    hostPixelFormatName(frame.buffer.pixelFormat), frame.buffer.width, frame.buffer.height,
                    frame.md5().c_str(), ms);
        if (!options.pngFolder.empty()) {
            char name[64];
            std::snprintf(name, sizeof name, "frame-%06lld.png", static_cast<long long>(frames[i]));
            const std::string path = (std::filesystem::path(options.pngFolder) / name).string();
            std::string error;
            if (!writeFramePng(frame, path, error)) {
                return fail("frame " + std::to_string(frames[i]) + ": " + error);
            }
            std::printf("png %s\n", path.c_str());
        }
        std::fflush(stdout);
        showProgress(i + 1, frames.size());
    }
    return 0;
}

// Reads all the sound in blocks; a refused block is reported in its place and counted, and the
// MD5 line is printed only when every block was delivered.
void readAudio(SimClip& clip, Refusals& refusals)
{
    const int64_t total = clip.info.audioDurationSamples;
    const int32_t channels = clip.info.audioChannels;
    if (clip.info.hasAudio == 0 || total <= 0 || channels <= 0) {
        std::printf("audio none\n");
        return;
    }
    AVMD5* md5 = av_md5_alloc();
    av_md5_init(md5);
    constexpr uint32_t kChunk = 48000;
    for (int64_t position = 0; position < total; position += kChunk) {
        const uint32_t count = uint32_t(std::min<int64_t>(kChunk, total - position));
        const AudioRead read = clip.readAudio(position, count, channels);
        if (read.result != imNoErr) {
            std::printf("refused audio at sample %lld: %s\n", static_cast<long long>(position),
                        answered("imImportAudio7", read.result).c_str());
            ++refusals.audioBlocks;
            continue;
        }
        // Interleaved little-endian float samples.
        std::vector<float> interleaved(size_t(count) * size_t(channels));
        for (uint32_t s = 0; s < count; ++s) {
            for (int32_t c = 0; c < channels; ++c) interleaved[size_t(s) * size_t(channels) + size_t(c)] = read.channels[size_t(c)][s];
        }
        av_md5_update(md5, reinterpret_cast<const uint8_t*>(interleaved.data()), interleaved.size() * sizeof(float));
    }
    uint8_t digest[16];
    av_md5_final(md5, digest);
    av_free(md5);
    if (refusals.audioBlocks == 0) {
        std::printf("audio %d channels %.0f Hz %lld samples md5 %s\n", channels, double(clip.info.audioSampleRate),
                    static_cast<long long>(total), hexDigest(digest).c_str());
    }
}

int run(const HostProgramOptions& options)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(options.file, error)) {
        return fail("no such file: " + options.file);
    }
    const std::string folder = options.pluginFolder.empty() ? programFolder() : options.pluginFolder;
    if (!std::filesystem::is_directory(folder, error)) {
        return fail("no such plug-in folder: " + folder);
    }

    SimHost host(EntryFunction{});
    host.setEchoMessages(true);
    // As a host does, bound the frame cache and hand the buffers taken back out again, so that a
    // read does not pay for mapping and filling a new buffer.
    host.setFrameCacheCapacity(kCachedFrames);
    host.setReuseFrameBuffers(!options.freshBuffers);
    const PluginFolderScan scan = loadPluginFolder(host, folder);
    for (const std::string& failure : scan.failures) {
        std::cerr << "zelkor-host: cannot load " << failure << "\n";
    }
    if (options.verbose) {
        for (const std::string& other : scan.notPlugins) std::cerr << "zelkor-host: not a plug-in: " << other << "\n";
        for (const RegisteredImporter& importer : scan.importers) {
            std::cerr << "zelkor-host: registered " << std::filesystem::path(importer.module->path()).filename().string()
                      << " priority " << importer.priority << ", " << importer.registration.formats.size()
                      << " formats\n";
        }
    }
    if (scan.importers.empty()) {
        return fail("no importer module could be loaded from " + folder);
    }
    const std::vector<const RegisteredImporter*> claiming = importersForFile(scan, options.file);
    if (claiming.empty()) {
        return fail("no module claims " + options.file);
    }
    // The file goes to the highest priority first; an importer that delegates passes it on.
    const RegisteredImporter* importer = nullptr;
    std::unique_ptr<SimClip> clip;
    for (const RegisteredImporter* candidate : claiming) {
        host.setEntry(candidate->module->entry());
        clip = host.openClip(options.file, 0);
        if (clip->infoResult != imDelegate) {
            importer = candidate;
            break;
        }
        if (options.verbose) {
            std::cerr << "zelkor-host: " << std::filesystem::path(candidate->module->path()).filename().string()
                      << " delegates the file\n";
        }
        clip->close();
    }
    if (importer == nullptr) {
        return fail(options.file + ": every module that claims it delegates it");
    }
    // A file the importer cannot open is still closed and the modules shut down, as a host does,
    // before the answer is reported.
    std::string refusedFile;
    if (clip->openResult != imNoErr) {
        refusedFile = answered("imOpenFile8", clip->openResult);
    } else if (!clip->opened()) {
        refusedFile = answered("imGetInfo8", clip->infoResult);
    }
    Refusals refusals;
    if (refusedFile.empty()) {
        if (options.describe) {
            std::printf("%s\n", describeClip(*clip, *importer).c_str());
            std::fflush(stdout);
        }
        if (int status = readFrames(*clip, options, refusals); status != 0) {
            return status;
        }
        if (options.audio) {
            readAudio(*clip, refusals);
        }
        std::fflush(stdout);
    }
    const int closed = clip->close();
    clip.reset();
    host.clearFrameCache();
    for (const RegisteredImporter& registered : scan.importers) {
        host.setEntry(registered.module->entry());
        host.shutdown();
    }
    const HostBalance balance = host.balance();
    bool failed = false;
    if (closed != imNoErr) {
        failed = fail(options.file + ": " + answered("imCloseFile", closed)) != 0;
    }
    if (!balance.describe().empty()) {
        failed = fail("the importer did not give back: " + balance.describe()) != 0;
    }
    if (!refusedFile.empty()) {
        return fail(options.file + ": " + refusedFile);
    }
    if (failed) {
        return 1;
    }
    if (refusals.any()) {
        fail(options.file + ": refused " + std::to_string(refusals.frames) + " frames, " +
             std::to_string(refusals.audioBlocks) + " blocks of sound");
        return kSomethingRefused;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    HostProgramOptions options;
    std::string error;
    if (!parseHostProgramOptions(argc, argv, options, error)) {
        const bool help = error == hostProgramUsage();
        std::cerr << (help ? "" : "zelkor-host: ") << error << (help ? "" : "\n");
        if (!help) std::cerr << hostProgramUsage();
        return help ? 0 : 2;
    }
    return run(options);
}
