#pragma once
// The CUDA steps name the call that failed through an optional out-parameter.

// Sets *name to text where the caller asked for the name.
inline void setFailureName(const char** name, const char* text) {
    if (name != nullptr) *name = text;
}
