// The host application's code and version through the host's application info suite.
#include "importer/StartupEnvironment.h"

void queryHostAppInfo(const imStdParms* stdParms, std::uint32_t* code, std::uint32_t version[3]) {
    ScopedHostSuite<HostAppInfoSuite> appInfo(stdParms);
    if (!appInfo || !appInfo->getAppInfo) return;
    if (code) appInfo->getAppInfo(kHostAppInfoItemCode, code);
    if (version) appInfo->getAppInfo(kHostAppInfoItemVersion, version);
}
