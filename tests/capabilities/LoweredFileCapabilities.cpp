/*
 * Takes three file capabilities out of the calling thread's effective set and puts the saved sets
 * back at destruction, which must happen on the same thread.
 */
#include "capabilities/LoweredFileCapabilities.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zeltest {

LoweredFileCapabilities::LoweredFileCapabilities() {
    // Version 3 passes each set as two 32-bit halves, so two structs of three words fill the six
    // elements of saved_.
    static_assert(sizeof(saved_) == 2 * sizeof(__user_cap_data_struct));
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    auto* saved = reinterpret_cast<__user_cap_data_struct*>(saved_);
    ::syscall(SYS_capget, &header, saved);
    __user_cap_data_struct lowered[2] = {saved[0], saved[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
    ::syscall(SYS_capset, &header, lowered);
}

LoweredFileCapabilities::~LoweredFileCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    ::syscall(SYS_capset, &header, reinterpret_cast<__user_cap_data_struct*>(saved_));
}

}  // namespace zeltest
