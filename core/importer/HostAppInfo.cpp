#include "importer/StartupEnvironment.h"

void queryHostAppInfo(const imStdParms* stdParms, std::uint32_t* code, std::uint32_t version[3]) {
    (void)stdParms;
    (void)code;
    (void)version;
}
