// The entry functions the simulated host can drive.
#include "host/SimHost.h"

#include "host/PluginModules.h"

#include <stdexcept>

// The core library's entry. Weak, so that programs that load the core library only through a
// plug-in module (and must not have it loaded before) link without it.
extern "C" int xZelkorEntry(int selector, imStdParms* stdParms, void* param1, void* param2, bool highPriority)
    __attribute__((weak));

namespace simhost {

bool coreEntryAvailable() { return &xZelkorEntry != nullptr; }

EntryFunction coreEntry(bool highPriority)
{
    return [highPriority](int selector, imStdParms* stdParms, void* param1, void* param2) {
        if (!coreEntryAvailable()) {
            return int(imOtherErr);
        }
        return xZelkorEntry(selector, stdParms, param1, param2, highPriority);
    };
}

EntryFunction moduleEntry(bool highPriority)
{
    const std::string path = std::string(ZELKOR_SIM_MODULE_DIR) + (highPriority ? "/ZelkorAdobeHP.so" : "/ZelkorAdobe.so");
    std::string error;
    std::unique_ptr<PluginModule> module = PluginModule::load(path, error);
    if (!module) {
        throw std::runtime_error(path + ": " + error);
    }
    return module->entry();  // the module stays loaded for the life of the process
}

}  // namespace simhost
