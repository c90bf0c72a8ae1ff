/*
 * Holds the fake driver's shared state and the helpers that work on it: call logging with injected
 * failures, context reuse, per-thread context stacks and buffer range checks. Only enter locks the
 * mutex; the other helpers that touch the state expect the caller to hold it. Calling enter with
 * it held would lock a non-recursive mutex twice.
 */
#include "FakeCudaState.h"

#include <cctype>
#include <thread>

namespace fakecuda {

State& state() {
    static State* instance = new State();  // never freed: FFmpeg may release buffers at exit
    return *instance;
}

std::string baseName(const std::string& name) {
    const std::size_t suffix = name.rfind("_v");
    if (suffix == std::string::npos || suffix + 2 >= name.size()) return name;
    // Only an all-digit tail counts as a version: "cuMemFree_v2" gives "cuMemFree", while
    // "name_v2x" stays whole.
    for (std::size_t i = suffix + 2; i < name.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return name;
    return name.substr(0, suffix);
}

Result enter(const char* name, const std::string& detail) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.push_back(detail.empty() ? std::string(name) : std::string(name) + " " + detail);
    const auto found = s.failures.find(baseName(name));
    if (found == s.failures.end()) return 0;
    Failure& failure = found->second;
    // With skip 2 and times 1, two calls pass, the third fails and later ones pass. A negative
    // times never runs out.
    if (failure.skip > 0) {
        --failure.skip;
        return 0;
    }
    if (failure.times == 0) return 0;
    if (failure.times > 0) --failure.times;
    return failure.result;
}

// Kept in the shared state rather than in thread-local storage: LeakSanitizer's scan of the
// dynamic TLS of a library loaded with dlopen is not reliable here.
std::vector<Context*>& threadContexts() {
    return state().threadStacks[std::this_thread::get_id()];
}

Context* currentContext() {
    auto& stack = threadContexts();
    return stack.empty() ? nullptr : stack.back();
}

Context* newContextLocked() {
    State& s = state();
    Context* context = nullptr;
    if (!s.freeContexts.empty()) {
        context = s.freeContexts.back();
        s.freeContexts.pop_back();
    } else {
        s.contexts.push_back(std::make_unique<Context>());
        context = s.contexts.back().get();
    }
    // A reused context keeps its address, so the generation tells its new life from the old one.
    ++context->generation;
    context->alive = true;
    context->primary = false;
    context->primaryReferences = 0;
    return context;
}

void destroyContextLocked(Context* context) {
    context->alive = false;
    state().freeContexts.push_back(context);
    auto& stack = threadContexts();
    // Removes every occurrence, but from the calling thread's stack only.
    for (auto it = stack.begin(); it != stack.end();) it = *it == context ? stack.erase(it) : it + 1;
}

bool liveContextLocked(const Context* context) {
    if (context == nullptr) return false;
    // Compares addresses before reading, so an unknown pointer is never dereferenced.
    for (const auto& owned : state().contexts)
        if (owned.get() == context) return owned->alive;
    return false;
}

bool deviceRangeLocked(std::uintptr_t address, std::size_t bytes) {
    const auto& allocations = state().allocations;
    auto it = allocations.upper_bound(address);
    if (it == allocations.begin()) return false;
    --it;
    // Subtracting avoids overflow in address + bytes. For 100 bytes at 1000, address 1060 accepts
    // 40 bytes but not 41.
    return address >= it->first && address - it->first <= it->second && bytes <= it->second - (address - it->first);
}

}  // namespace fakecuda
