#pragma once
// CommonAppInfo: the desktop program's common application record, empty until the desktop program
// fills it just before its log export. Read by the user-home road of the user data folders and by
// the trace log's folder helpers.
#include <cstdint>
#include <string>

struct CommonAppInfo {
    std::int32_t firstNumber = 0;        // 0x1000002 in the desktop program
    std::int32_t secondNumber = 0;       // 153 in the desktop program
    std::string productName;             // "Zelkor"
    std::string secondText;
    std::string secondProductName;       // "Zelkor"
    std::string productWebPage;
    std::string userDataSubFolderName;   // "Zelkor"
    std::string settingsFileName;        // "Config.toml"
    std::string thirdText;
    std::string logsSubFolderName;       // "Logs"
};

// A copy of the process-wide record.
CommonAppInfo commonAppInfo();
// Replaces the process-wide record.
void setCommonAppInfo(const CommonAppInfo& info);
