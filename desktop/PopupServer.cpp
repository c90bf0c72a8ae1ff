#include "PopupServer.h"

#include <thread>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "HostSettingsPopup.h"
#include "OwnerWindowWatch.h"
#include "PopupRequest.h"
#include "Utils/TextConversions.h"
#include "foundation/Logger.h"

PopupHandlerMap buildPopupHandlerMap() {
    PopupHandlerMap map;
    map["HostSettings"] = PopupHandlerEntry{&hostSettingsPopupHandler, nullptr};
    return map;
}

namespace {

// The compact writer, with every string and key made valid UTF-8 on the way out: the request's
// text is echoed in the reply, and the parser takes its bytes as they come.
class Utf8JsonWriter : public rapidjson::Writer<rapidjson::StringBuffer> {
public:
    using Writer::Writer;
    bool String(const Ch* text, rapidjson::SizeType length, bool copy = false) {
        const std::string valid = utf8WithReplacements(std::string_view(text, length));
        return Writer::String(valid.data(), static_cast<rapidjson::SizeType>(valid.size()), copy);
    }
    bool Key(const Ch* text, rapidjson::SizeType length, bool copy = false) { return String(text, length, copy); }
};

std::string compactJson(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    Utf8JsonWriter writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Runs the handler with the owner watcher beside it; the watcher has ended when this returns.
int runHandlerWithWatcher(const PopupHandlerEntry& entry, PopupArgs& args, WindowHandle owner) {
    OwnerWindowWatch watch;
    watch.owner = owner;
    std::thread watcher;
    try {
        watcher = std::thread(watchOwnerWindow, std::ref(watch));
    } catch (const std::exception& e) {
        // Without the watcher the pop-up still works; only the owner is not kept below it.
        ZEL_LOG_WARN("Failed to start the owner window watcher: {}", e.what());
    }
    const int code = entry.handler(entry.userData, args);
    watch.stop.store(true);
    if (watcher.joinable()) watcher.join();
    return code;
}

}  // namespace

int runPopupServer(std::vector<std::string> args, std::istream& input, std::FILE* out, std::FILE* err,
                   const PopupHandlerMap& handlers) {
    if (args.empty()) args = {"-popup", kDefaultPopupRequest};
    if (args[0] != "-popup") {
        std::fprintf(err, "Unsupported command line option: %s\n", args[0].c_str());
        std::fflush(err);
        return kPopupExitBadRequest;
    }
    std::string request;
    bool withinBound = true;
    if (args.size() >= 2 && !args[1].empty()) {
        request = std::move(args[1]);
        withinBound = request.size() <= kPopupRequestMaxBytes;
    } else {
        withinBound = readBoundedRequestLine(input, kPopupRequestMaxBytes, request);
    }
    if (!withinBound) {
        // Refused like any unusable request; the part read is not echoed as if it were the request.
        std::fputs("options:\n", out);
        std::fflush(out);
        std::fprintf(err, "The request is longer than %zu bytes and was refused.\n", kPopupRequestMaxBytes);
        std::fflush(err);
        return kPopupExitBadRequest;
    }

    // The request as received, every byte of it (a NUL included).
    std::fputs("options:", out);
    std::fwrite(request.data(), 1, request.size(), out);
    std::fputc('\n', out);
    std::fflush(out);

    rapidjson::Document options;
    if (!parsePopupRequestText(request, options) || !hasPopupAndOwner(options)) return kPopupExitBadRequest;
    // Members of another type than the client writes are refused like an unusable request.
    if (!popupRequestMembersTyped(options)) return kPopupExitBadRequest;

    rapidjson::Document result;
    result.SetObject();
    const std::string name = requestStringMember(options, "popup");
    result.AddMember("popup", rapidjson::Value(name.c_str(), static_cast<rapidjson::SizeType>(name.size()),
                                               result.GetAllocator()),
                     result.GetAllocator());
    const auto owner = static_cast<WindowHandle>(requestOwnerHandle(options));

    int code = kPopupExitBadRequest;
    const auto it = handlers.find(name);
    if (it != handlers.end() && it->second.handler) {
        PopupArgs popupArgs{options, result};
        code = runHandlerWithWatcher(it->second, popupArgs, owner);
    }
    std::fprintf(out, "json:%s\n", compactJson(result).c_str());
    std::fflush(out);
    return code;
}
