#pragma once
// The client side of the settings pop-up: runs the desktop program `Zelkor` with "-popup", hands
// it a one-line JSON request on its standard input and takes its reply from the first output
// line that begins with "json:". Blocks the calling host thread until the program ends (there is
// no time-out: the user may keep the settings open as long as they like).
#include <cstdint>
#include <string>

#include "Adobe/cvHost.h"
#include "Popup/PopupJsonResult.h"
#include "Utils/OperationResult.h"
#include "platform/HostWindows.h"
#include "platform/ProcessSpawn.h"

// Where the desktop program is installed when it is not beside the core library (root-owned).
inline constexpr const char kPopupFallbackAppPath[] = "/opt/Corvantis/Zelkor/Zelkor";
inline constexpr const char kPopupAppFileName[] = "Zelkor";
inline constexpr const char kPopupArgument[] = "-popup";

// The state of one pop-up run, shared by the spawn callbacks.
struct SpawnContext {
    std::string requestText;           // the request line written to the child's standard input
    std::uint32_t childProcessId = 0;
    std::uint32_t childThreadId = 0;
    WindowHandle dialog = 0;           // the child's dialog once found
    WindowHandle owner = 0;            // non-zero: the host's windows are blocked
    std::vector<WindowHandle> windows; // the host's top-level windows that were blocked
    std::string ownerTitle;
};

// The request without "owner": {"popup":"HostSettings","host":..,"plugin":8,"tab":1,"startupConfig":".."}.
std::string buildHostSettingsPopupRequest(HostKind host, const std::string& configText);

// Shows the settings pop-up for the host and drops the outcome; the caller reloads Config.toml.
void launchHostSettingsPopup(HostKind host, const std::string& startupConfigToml);

// `Zelkor` in the folder of the module holding this code, else kPopupFallbackAppPath.
std::string GetPopupAppPath();

OperationResult ShowPopup(const std::string& appPath, const std::string& requestJson, PopupJsonResult& result);

// The request with "owner" (the host's first visible top-level window, 0 when none) and a final LF.
std::string BuildPopupRequestText(const std::string& requestJson);

OperationResult LaunchPopupProcess(const std::string& appPath, const std::string& argument, std::string& output,
                                   SpawnOptions& options);

OperationResult ParseStdOutResult(const std::string& output, PopupJsonResult& result);

// Spawn callbacks (options.user is the run's SpawnContext).
int WriteRequestToStdin(SpawnOptions& options);
int PumpBlockedHostWindows(SpawnOptions& options);
void RaisePopupWindow(SpawnOptions& options);
// Puts the blocked windows back; returns the owner window (0 when nothing was blocked).
WindowHandle RestoreSubclassedWindows(SpawnOptions& options);
