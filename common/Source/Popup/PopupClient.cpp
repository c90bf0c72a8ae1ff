/*
 * Runs the settings pop-up as a child process and reads its answer. ShowPopup builds the request
 * line, hands the callbacks and a SpawnContext to the spawn, then parses the collected output.
 * During the run the callbacks write the request, block the host's windows and raise the child's
 * dialog, sharing their state through options.user. LaunchPopupProcess puts the windows back once
 * the spawn has returned, before the reply is parsed.
 */
#include "Popup/PopupClient.h"

#include <unistd.h>

#include <cerrno>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "Popup/SpawnNarrow.h"
#include "Utils/ModulePath.h"
#include "Utils/Utf8Path.h"
#include "Utils/cvLogging.h"
#include "platform/MessageBox.h"
#include "platform/NativeFiles.h"
#include "platform/ThreadInput.h"

namespace {

constexpr std::uint64_t kPopupFlags = 0x473FE;  // message-aware wait, all input, start position
// Each 16-bit half is 0x8000, which is -32768 when read as a signed number.
constexpr std::uint32_t kPopupPositionWord = 0x80008000u;  // x = -32768, y = -32768

std::string writeCompact(const rapidjson::Document& document) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    return {buffer.GetString(), buffer.GetSize()};
}

// The cast is unchecked: options.user must point to a live SpawnContext before a callback runs.
SpawnContext& contextOf(SpawnOptions& options) { return *static_cast<SpawnContext*>(options.user); }

std::uint32_t thisProcessId() { return static_cast<std::uint32_t>(::getpid()); }

// The child's dialog, searched with the ids the spawn options hold from the start.
WindowHandle findChildDialog(SpawnOptions& options) {
    SpawnContext& context = contextOf(options);
    // Zero means not found yet, so the search is repeated on each call until it yields a window,
    // which is then kept.
    if (context.dialog == 0) context.dialog = platformFindChildDialog(options.childProcessId, options.childThreadId);
    return context.dialog;
}

}  // namespace

std::string buildHostSettingsPopupRequest(HostKind host, const std::string& configText) {
    rapidjson::Document request(rapidjson::kObjectType);
    auto& allocator = request.GetAllocator();
    // Cuts the text at its first NUL; without one, find returns npos and substr keeps everything.
    const std::string config = configText.substr(0, configText.find('\0'));
    request.AddMember("popup", "HostSettings", allocator);
    request.AddMember("host", static_cast<int>(host), allocator);
    request.AddMember("plugin", 8, allocator);
    request.AddMember("tab", 1, allocator);
    // Passing the allocator makes the value own a copy of the text, so the document does not point
    // into the local string.
    request.AddMember("startupConfig", rapidjson::Value(config.c_str(), static_cast<rapidjson::SizeType>(config.size()), allocator),
                      allocator);
    return writeCompact(request);
}

void launchHostSettingsPopup(HostKind host, const std::string& startupConfigToml) {
    PopupJsonResult result;
    ShowPopup(GetPopupAppPath(), buildHostSettingsPopupRequest(host, startupConfigToml), result);
}

std::string GetPopupAppPath() {
    std::string modulePath;
    if (GetDynamicLibPath(modulePath).failed || modulePath.empty()) return kPopupFallbackAppPath;
    const std::string folder = Utf8Path(modulePath, 0).parentFolder();
    // With an empty folder the bare file name is used, as a leading slash would make it a path in
    // the root folder.
    const std::string path = (folder.empty() ? std::string() : folder + "/") + kPopupAppFileName;
    return nativeAccess(path) == 0 ? path : kPopupFallbackAppPath;
}

OperationResult ShowPopup(const std::string& appPath, const std::string& requestJson, PopupJsonResult& result) {
    // Lives on this stack frame while options points to it, so the options must not be used after
    // this function returns.
    SpawnContext context;
    context.requestText = BuildPopupRequestText(requestJson);
    SpawnOptions options;
    options.user = &context;
    options.flags = kPopupFlags;
    options.positionWord = kPopupPositionWord;
    options.onStart = &WriteRequestToStdin;
    options.onInput = &PumpBlockedHostWindows;
    options.onIdle = &RaisePopupWindow;
    std::string output;
    const OperationResult launched = LaunchPopupProcess(appPath, kPopupArgument, output, options);
    if (launched.failed) return launched;
    return ParseStdOutResult(output, result);
}

std::string BuildPopupRequestText(const std::string& requestJson) {
    rapidjson::Document request;
    request.Parse(requestJson.c_str(), requestJson.size());
    // AddMember needs an object. Text that does not parse, or holds an array or a number, is
    // replaced by {} and the request then carries only "owner".
    if (!request.IsObject()) request.SetObject();
    const WindowHandle owner = platformFirstVisibleWindow(thisProcessId());
    request.AddMember("owner", static_cast<std::int64_t>(owner), request.GetAllocator());
    // The writer adds no line breaks and escapes those inside strings, so the final LF is the only
    // one and marks the end of the request.
    return writeCompact(request) + "\n";
}

OperationResult LaunchPopupProcess(const std::string& appPath, const std::string& argument, std::string& output,
                                   SpawnOptions& options) {
    if (nativeAccess(appPath) != 0) {
        const WindowHandle owner = platformFirstVisibleWindow(thisProcessId());
        platformShowMessageBox(owner, MessageBoxIcon::Error, "Zelkor",
                               "The Zelkor application cannot be found at " + appPath +
                                   ".\nPlease reinstall the software; the plug-ins can be downloaded again from the "
                                   "Zelkor download page.");
        return makeFailureResult("Application or Plugin impossible to locate at : " + appPath);
    }
    // The returned value is not used: the outcome is judged from the output in ParseStdOutResult.
    SpawnNarrow({nativePath(appPath), argument}, output, options);
    // The windows are restored before the owner is raised; an owner of 0 means none were blocked
    // and nothing is raised.
    if (const WindowHandle owner = RestoreSubclassedWindows(options)) platformRestoreAndRaiseWindow(owner);
    return {};
}

// Only the first line with the prefix decides; later ones are not looked at. From
// "log\njson:{}\r\n" the first line is skipped and the second yields "{}".
OperationResult ParseStdOutResult(const std::string& output, PopupJsonResult& result) {
    std::size_t start = 0;
    while (start < output.size()) {
        const std::size_t end = output.find('\n', start);
        std::string line = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A last line without LF is still examined; start then equals the size and ends the loop.
        start = end == std::string::npos ? output.size() : end + 1;
        if (line.size() < 5 || line.compare(0, 5, "json:") != 0) continue;
        std::erase(line, '\r');
        const std::string json = line.substr(5);
        if (result.ParseFailed(json)) {
            traceLog("Json StdOut Impossible to parse : " + json, TraceLevel::Err, "PopupClient", "ParseStdOutResult");
            return makeFailureResult("Json StdOut Impossible to Parse !");
        }
        return {};
    }
    return makeFailureResult("Json prefix not found in stdOut");
}

int WriteRequestToStdin(SpawnOptions& options) {
    const std::string& request = contextOf(options).requestText;
    std::size_t written = 0;
    while (written < request.size()) {
        // A pipe may accept fewer bytes than offered, so each round continues behind what was
        // already written.
        const ssize_t count = ::write(options.standardInput, request.data() + written, request.size() - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            // A write of zero bytes sets no errno, so EIO stands in for it; trying again could
            // loop without end.
            return count < 0 ? errno : EIO;
        }
    }
    return 1;
}

int PumpBlockedHostWindows(SpawnOptions& options) {
    SpawnContext& context = contextOf(options);
    // A non-zero owner doubles as the mark that blocking was done, so it happens once per run.
    // While the host has no visible window, each call looks again.
    if (context.owner == 0) {
        const WindowHandle owner = platformFirstVisibleWindow(thisProcessId());
        if (owner != 0) {
            context.childProcessId = options.childProcessId;
            context.childThreadId = options.childThreadId;
            context.owner = owner;
            // The list is stored so that RestoreSubclassedWindows treats exactly the windows
            // blocked here, not those opened later.
            context.windows = platformProcessTopLevelWindows(thisProcessId());
            for (const WindowHandle window : context.windows) platformBlockWindowTree(window);
        }
    }
    dispatchThreadInput();
    return 0;
}

void RaisePopupWindow(SpawnOptions& options) {
    // Acts only while this host process owns the foreground window, so the dialog does not take
    // the focus from another program the user has switched to.
    if (platformForegroundWindowProcessId() != thisProcessId()) return;
    if (const WindowHandle dialog = findChildDialog(options)) platformSetForegroundWindow(dialog);
}

WindowHandle RestoreSubclassedWindows(SpawnOptions& options) {
    SpawnContext& context = contextOf(options);
    if (context.owner == 0) return 0;
    for (const WindowHandle window : context.windows) platformRestoreWindowTree(window);
    return context.owner;
}
