/* A stand-in core library for the module tests: its xZelkorEntry writes what it received into the
 * record that param1 points to, and answers a value made from the selector (negative for
 * selectors above 1000), so that a test sees every argument and the result pass through a module.
 * For imInit it writes a priority of 1000 + the module byte into the importer information, and it
 * offers no formats, so the host program can show the byte. */
#include <stdbool.h>
#include <stdint.h>

struct imStdParms;

struct FakeCall {
    int32_t selector;
    int32_t highPriority;
    void* stdParms;
    void* param2;
};

__attribute__((visibility("default"))) int xZelkorEntry(int selector, struct imStdParms* stdParms, void* param1,
                                                        void* param2, bool highPriority)
{
    if (selector == 0 && param1 != 0) {
        /* imInit: the priority at byte 52 of the importer information. */
        int32_t priority = 1000 + (highPriority ? 1 : 0);
        unsigned char* info = (unsigned char*)param1;
        __builtin_memcpy(info + 52, &priority, sizeof priority);
        return 0;
    }
    if (selector == 14) {
        return 301; /* imGetIndFormat: no formats */
    }
    if (selector >= 1000 && param1 != 0) {
        struct FakeCall* call = (struct FakeCall*)param1;
        call->selector = selector;
        call->highPriority = highPriority ? 1 : 0;
        call->stdParms = stdParms;
        call->param2 = param2;
        return -selector;
    }
    return selector == 36 ? 101 : 3;
}
