#include "importer/ShowMessage.h"

#include <cstring>

#include "foundation/EnvSwitches.h"
#include "foundation/Logger.h"

int showMessage(const imStdParms* stdParms, std::uint32_t eventType, const char* title, const char* text) {
    title = title ? title : "";
    text = text ? text : "";
    if (getEnvString("ZELKOR_VHOST") == "1" && std::strcmp(title, kOverrideNoticeTitle) == 0) return 0;
    ZEL_LOG_FN(eventType == kMessageWarning ? zlog::warning : zlog::info, "showMessage",
               "User Message\nTITLE:   {}\nMESSAGE: {}", title, text);
    (void)stdParms;
    return 0;
}
