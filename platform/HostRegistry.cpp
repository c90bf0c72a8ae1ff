/*
 * Parses a registry export into a tree of keys and answers open, enumerate and query calls from
 * it. Opening below the current user reads the file and builds a new tree; opening below an open
 * key shares the parent's tree, so both see the same snapshot even if the file changes later.
 * Loading drops lines it cannot use instead of failing, and the tree is constant once loaded. Each
 * successful open allocates a key that the caller must close.
 */
#include "platform/HostRegistry.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

namespace {

// Orders names by their lowered bytes, so "Media Cache" and "MEDIA CACHE" share one map entry,
// which keeps the spelling seen first. The casts matter because tolower is undefined for negative
// char values.
struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
        });
    }
};

// Holds the data as a query returns it: text with its NUL, numbers with the low byte first.
struct RegistryValue {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
};

struct RegistryNode {
    std::map<std::string, RegistryNode, CaseInsensitiveLess> children;
    std::map<std::string, RegistryValue, CaseInsensitiveLess> values;
};

// The key names of one bracketed path, split at '\'; empty names are dropped.
std::vector<std::string> splitKeyPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// A quoted text starting at text[pos] == '"', with \\ and \" escapes; pos ends after the quote.
std::optional<std::string> readQuoted(const std::string& text, std::size_t& pos) {
    if (pos >= text.size() || text[pos] != '"') return std::nullopt;
    std::string out;
    for (++pos; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        if (c == '\\' && pos + 1 < text.size()) {
            // The character after a backslash is taken as it is, so an escaped quote does not end
            // the text and \n gives a plain n.
            out += text[++pos];
            continue;
        }
        out += c;
    }
    return std::nullopt;  // no closing quote
}

std::optional<std::vector<std::uint8_t>> parseHexBytes(const std::string& list) {
    std::vector<std::uint8_t> bytes;
    std::stringstream stream(list);
    std::string item;
    while (std::getline(stream, item, ',')) {
        item = trim(item);
        // Empty items are passed over, so a trailing comma does no harm.
        if (item.empty()) continue;
        // One or two hex digits fit a byte, and the check keeps stoul from throwing. One bad item
        // rejects the whole list.
        if (item.size() > 2 || !std::all_of(item.begin(), item.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(item, nullptr, 16)));
    }
    return bytes;
}

std::optional<RegistryValue> parseValueData(const std::string& data) {
    RegistryValue value;
    if (!data.empty() && data[0] == '"') {
        std::size_t pos = 0;
        auto text = readQuoted(data, pos);
        // Only blanks may follow the closing quote; other trailing text rejects the value.
        if (!text || !trim(data.substr(pos)).empty()) return std::nullopt;
        value.type = kRegSz;
        value.bytes.assign(text->begin(), text->end());
        // The NUL is stored with the text, so "abc" is kept and reported as 4 bytes.
        value.bytes.push_back(0);
        return value;
    }
    // The lowered copy serves only to match the type prefix; the digits are cut from the original,
    // where the offsets are the same.
    const std::string lower = [&] {
        std::string l = data;
        std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return std::tolower(c); });
        return l;
    }();
    if (lower.rfind("dword:", 0) == 0) {
        const std::string digits = trim(data.substr(6));
        // At most eight hex digits keep the number within 32 bits and stoul from throwing.
        if (digits.empty() || digits.size() > 8 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            return std::nullopt;
        const std::uint32_t number = static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16));
        value.type = kRegDword;
        // Stored low byte first on any host: dword:00000010 is 16 and becomes the bytes 10 00 00
        // 00.
        for (int i = 0; i < 4; ++i) value.bytes.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
        return value;
    }
    if (lower.rfind("hex(b):", 0) == 0) {
        auto bytes = parseHexBytes(data.substr(7));
        // A qword needs exactly eight bytes. They are kept in the order listed, low byte first, so
        // 10,00,00,00,00,00,00,00 is 16.
        if (!bytes || bytes->size() != 8) return std::nullopt;
        value.type = kRegQword;
        value.bytes = std::move(*bytes);
        return value;
    }
    return std::nullopt;  // other kinds are not kept
}

// Applies one "name"=data or @=data line to the key.
void applyValueLine(RegistryNode& key, const std::string& line) {
    std::string name;
    std::size_t pos = 0;
    if (line[0] == '@') {
        pos = 1;
    } else {
        auto quoted = readQuoted(line, pos);
        if (!quoted) return;
        name = std::move(*quoted);
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size() || line[pos] != '=') return;
    const std::string data = trim(line.substr(pos + 1));
    if (data == "-") {
        // A lone minus sign as data removes a value that an earlier line gave this key.
        key.values.erase(name);
        return;
    }
    // A later line for the same name replaces the earlier value, but one whose data cannot be
    // parsed leaves it as it was.
    if (auto value = parseValueData(data)) key.values[name] = std::move(*value);
}

// Logical lines: hex lists may continue over several lines, each but the last ending with '\'.
std::vector<std::string> logicalLines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    std::string line;
    std::string pending;
    while (std::getline(stream, line)) {
        line = trim(line);
        const bool continues = !line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos;
        if (!pending.empty() || continues) {
            pending += continues ? line.substr(0, line.size() - 1) : line;
            if (continues) continue;
            line = std::move(pending);
            pending.clear();
        }
        lines.push_back(line);
    }
    if (!pending.empty()) lines.push_back(pending);
    return lines;
}

std::shared_ptr<const RegistryNode> loadRegistryFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return nullptr;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    // Without this, a bracketed path on the first line would not start with '[' and would be
    // missed.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);

    auto root = std::make_shared<RegistryNode>();
    RegistryNode* current = nullptr;
    for (const std::string& line : logicalLines(text)) {
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            // Cleared before the header is checked, so the values under a rejected header are
            // skipped and do not land in the preceding key.
            current = nullptr;
            if (line.back() != ']' || line.size() < 3 || line[1] == '-') continue;  // deletions are not kept
            RegistryNode* node = root.get();
            // Missing levels are created on the way, so a parent can be enumerated without a
            // header of its own, and a repeated header adds to the same key. Map nodes do not
            // move, so the pointer stays valid as siblings are added.
            for (const std::string& part : splitKeyPath(line.substr(1, line.size() - 2))) node = &node->children[part];
            // A path made only of backslashes has no names and ends at the root, which takes no
            // values.
            current = node == root.get() ? nullptr : node;
            continue;
        }
        if (current && (line[0] == '"' || line[0] == '@')) applyValueLine(*current, line);
    }
    return root;
}

// Walks one level per name and gives null at the first one missing. A path without names returns
// the starting node, so opening an empty sub-key yields a second handle to the same key.
const RegistryNode* findChild(const RegistryNode* node, const std::string& path) {
    for (const std::string& part : splitKeyPath(path)) {
        const auto it = node->children.find(part);
        if (it == node->children.end()) return nullptr;
        node = &it->second;
    }
    return node;
}

}  // namespace

// The node pointer leads into the tree that the shared pointer owns. A key opened from another
// holds its own share, so the parent may be closed first.
struct HostRegistryKey {
    std::shared_ptr<const RegistryNode> tree;  // keeps the whole file alive while a key is open
    const RegistryNode* node = nullptr;
};

long hostRegOpenCurrentUserKey(const std::filesystem::path& registryFile, const std::string& subKey,
                               HostRegistryKey** key) {
    if (!key) return kRegInvalidParameter;
    *key = nullptr;
    auto tree = loadRegistryFile(registryFile);
    if (!tree) return kRegFileNotFound;
    const RegistryNode* user = findChild(tree.get(), "HKEY_CURRENT_USER");
    const RegistryNode* node = user ? findChild(user, subKey) : nullptr;
    if (!node) return kRegFileNotFound;
    *key = new HostRegistryKey{std::move(tree), node};
    return kRegSuccess;
}

long hostRegOpenKey(HostRegistryKey* parent, const std::string& subKey, HostRegistryKey** key) {
    if (!parent || !key) return kRegInvalidParameter;
    *key = nullptr;
    const RegistryNode* node = findChild(parent->node, subKey);
    if (!node) return kRegFileNotFound;
    *key = new HostRegistryKey{parent->tree, node};
    return kRegSuccess;
}

long hostRegEnumKey(HostRegistryKey* key, std::uint32_t index, char* name, std::uint32_t* length) {
    if (!key || !name || !length) return kRegInvalidParameter;
    if (index >= key->node->children.size()) return kRegNoMoreItems;
    // The tree does not change after loading, so an index names the same child on every call with
    // this key. Each call steps from the first child.
    const std::string& child = std::next(key->node->children.begin(), index)->first;
    // The capacity must cover the NUL: "Media Cache" needs 12 and returns 11 in length. As success
    // overwrites length, a caller in a loop must set it back to the capacity before each call.
    // When the name does not fit, both outputs are left untouched.
    if (child.size() + 1 > *length) return kRegMoreData;
    std::memcpy(name, child.c_str(), child.size() + 1);
    *length = static_cast<std::uint32_t>(child.size());
    return kRegSuccess;
}

long hostRegQueryValue(HostRegistryKey* key, const std::string& valueName, std::uint32_t* type, std::uint8_t* data,
                       std::uint32_t* size) {
    if (!key) return kRegInvalidParameter;
    const auto it = key->node->values.find(valueName);
    if (it == key->node->values.end()) return kRegFileNotFound;
    const RegistryValue& value = it->second;
    // Set before the size checks, so the type is known even when the buffer turns out too small.
    if (type) *type = value.type;
    const auto needed = static_cast<std::uint32_t>(value.bytes.size());
    if (!data) {
        if (size) *size = needed;
        return kRegSuccess;
    }
    if (!size) return kRegInvalidParameter;
    if (*size < needed) {
        *size = needed;
        return kRegMoreData;
    }
    std::memcpy(data, value.bytes.data(), needed);
    *size = needed;
    return kRegSuccess;
}

// Null is accepted. The tree is freed with the last key that shares it.
void hostRegCloseKey(HostRegistryKey* key) { delete key; }
