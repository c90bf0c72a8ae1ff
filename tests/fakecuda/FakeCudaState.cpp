#include "FakeCudaState.h"

#include <cctype>
#include <cstring>

namespace fakecuda {

State& state() {
    static State* instance = new State();  // never freed: FFmpeg may release buffers at exit
    return *instance;
}

std::string baseName(const std::string& name) {
    const std::size_t suffix = name.rfind("_v");
    if (suffix == std::string::npos || suffix + 2 >= name.size()) return name;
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
    if (failure.skip > 0) {
        --failure.skip;
        return 0;
    }
    if (failure.times == 0) return 0;
    if (failure.times > 0) --failure.times;
    return failure.result;
}

std::vector<Context*>& threadContexts() {
    thread_local std::vector<Context*> stack;
    return stack;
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
    for (auto it = stack.begin(); it != stack.end();) it = *it == context ? stack.erase(it) : it + 1;
}

bool liveContextLocked(const Context* context) {
    if (context == nullptr) return false;
    for (const auto& owned : state().contexts)
        if (owned.get() == context) return owned->alive;
    return false;
}

bool deviceRangeLocked(std::uintptr_t address, std::size_t bytes) {
    const auto& allocations = state().allocations;
    auto it = allocations.upper_bound(address);
    if (it == allocations.begin()) return false;
    --it;
    return address >= it->first && address - it->first <= it->second && bytes <= it->second - (address - it->first);
}

namespace {

constexpr std::uint32_t containerMagic = 0xBA55ED50u;

std::string imageText(const void* image) {
    const auto* bytes = static_cast<const unsigned char*>(image);
    std::uint32_t magic = 0;
    std::memcpy(&magic, bytes, sizeof(magic));
    if (magic != containerMagic) return std::string(reinterpret_cast<const char*>(bytes));
    std::uint16_t headerSize = 0;
    std::uint64_t payloadSize = 0;
    std::memcpy(&headerSize, bytes + 6, sizeof(headerSize));
    std::memcpy(&payloadSize, bytes + 8, sizeof(payloadSize));
    return std::string(reinterpret_cast<const char*>(bytes), headerSize + payloadSize);
}

}  // namespace

std::vector<std::string> ptxEntryNames(const void* image) {
    std::vector<std::string> names;
    if (image == nullptr) return names;
    const std::string text = imageText(image);
    const std::string token = ".entry";
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + token.size())) {
        const bool startsToken = at == 0 || std::isspace(static_cast<unsigned char>(text[at - 1]));
        std::size_t name = at + token.size();
        if (!startsToken || name >= text.size() || !std::isspace(static_cast<unsigned char>(text[name]))) continue;
        while (name < text.size() && std::isspace(static_cast<unsigned char>(text[name]))) ++name;
        std::size_t end = name;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_' ||
                                     text[end] == '$' || text[end] == '.'))
            ++end;
        if (end > name) names.push_back(text.substr(name, end - name));
    }
    return names;
}

}  // namespace fakecuda
