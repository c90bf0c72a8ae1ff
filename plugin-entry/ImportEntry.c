/* The plug-in module's one export: every host call goes unchanged to the core library, with the
 * byte that says which module made it. No state, no checks, nothing before or after the call. */
#include <stdbool.h>

#ifndef ZELKOR_MODULE_HIGH_PRIORITY
#error "ZELKOR_MODULE_HIGH_PRIORITY must be 0 or 1"
#endif

struct imStdParms;

/* The core library's entry (libZelkorAdobeBase.so). */
extern int xZelkorEntry(int selector, struct imStdParms* stdParms, void* param1, void* param2, bool highPriority);

__attribute__((visibility("default"))) int xImportEntry(int selector, struct imStdParms* stdParms, void* param1,
                                                        void* param2)
{
    return xZelkorEntry(selector, stdParms, param1, param2, ZELKOR_MODULE_HIGH_PRIORITY != 0);
}
