#include "foundation/TomlNesting.h"

#include <vector>

namespace {

// Skips the string that starts at text[i] (a quote) and returns the index after it. Basic strings
// ('"') know backslash escapes, literal ones ('\'') do not; tripled quotes open a multi-line string,
// which ends at the last quote of a run of three to five. A single-line string that runs into a
// line break ends there, so that the break is still seen.
std::size_t skipString(std::string_view text, std::size_t i, std::size_t& line) {
    const std::size_t n = text.size();
    const char quote = text[i];
    const bool escapes = quote == '"';
    if (i + 2 < n && text[i + 1] == quote && text[i + 2] == quote) {
        for (i += 3; i < n;) {
            const char c = text[i];
            if (c == '\\' && escapes) {
                if (i + 1 < n && text[i + 1] == '\n') ++line;
                i += 2;
                continue;
            }
            if (c == '\n') ++line;
            if (c == quote && i + 2 < n && text[i + 1] == quote && text[i + 2] == quote) {
                while (i < n && text[i] == quote) ++i;
                return i;
            }
            ++i;
        }
        return n;
    }
    for (++i; i < n;) {
        const char c = text[i];
        if (c == '\n') return i;
        if (c == quote) return i + 1;
        i += c == '\\' && escapes && i + 1 < n && text[i + 1] != '\n' ? 2 : 1;
    }
    return n;
}

class NestingScanner {
public:
    NestingScanner(std::string_view text, std::size_t limit) : text_(text), limit_(limit) {}

    TomlNestingScan run() {
        while (i_ < text_.size() && !overLimit()) step();
        return result_;
    }

private:
    struct Open {
        char bracket;       // '[' or '{'
        std::size_t depth;  // the level of what it holds
    };

    bool overLimit() const { return result_.depth > limit_; }
    std::size_t base() const { return open_.empty() ? headerLevels_ : open_.back().depth; }

    void reach(std::size_t depth) {
        if (depth > result_.depth) result_ = {depth, line_};
    }

    void beginKey() {
        inKey_ = true;
        keyDots_ = 0;
        keyLevels_ = 0;
    }

    void step() {
        const char c = text_[i_];
        switch (c) {
            case '"':
            case '\'': i_ = skipString(text_, i_, line_); lineStart_ = false; return;
            case '#':
                while (i_ < text_.size() && text_[i_] != '\n') ++i_;
                return;
            case '\n':
                ++line_;
                if (open_.empty()) {
                    beginKey();
                    lineStart_ = true;
                }
                break;
            case ' ':
            case '\t':
            case '\r': break;
            case '.':
                if (inKey_) reach(base() + ++keyDots_ + 1);
                lineStart_ = false;
                break;
            case '=':
                if (inKey_) {
                    keyLevels_ = keyDots_ + 1;
                    reach(base() + keyLevels_);
                    inKey_ = false;
                }
                lineStart_ = false;
                break;
            case '[':
            case '{':
                if (c == '[' && open_.empty() && lineStart_) {
                    tableHeader();
                    return;
                }
                open_.push_back({c, base() + keyLevels_ + 1});
                reach(open_.back().depth);
                if (c == '{') beginKey();
                else inKey_ = false;
                keyLevels_ = 0;
                lineStart_ = false;
                break;
            case ']':
            case '}':
                if (!open_.empty()) open_.pop_back();
                inKey_ = false;
                keyLevels_ = 0;
                lineStart_ = false;
                break;
            case ',':
                if (!open_.empty() && open_.back().bracket == '{') beginKey();
                keyLevels_ = 0;
                lineStart_ = false;
                break;
            default: lineStart_ = false; break;
        }
        ++i_;
    }

    // "[a.b]" or "[[a.b]]" at the start of a line: one level per key part, one more for an array
    // of tables. The keys below it nest inside it.
    void tableHeader() {
        std::size_t levels = 1;
        ++i_;
        if (i_ < text_.size() && text_[i_] == '[') {
            ++levels;
            ++i_;
        }
        while (i_ < text_.size() && text_[i_] != ']' && text_[i_] != '\n') {
            const char c = text_[i_];
            if (c == '"' || c == '\'') {
                i_ = skipString(text_, i_, line_);
                continue;
            }
            if (c == '.') ++levels;
            ++i_;
        }
        while (i_ < text_.size() && text_[i_] == ']') ++i_;
        headerLevels_ = levels;
        reach(levels);
        inKey_ = false;
        lineStart_ = false;
    }

    std::string_view text_;
    std::size_t limit_;
    std::size_t i_ = 0;
    std::size_t line_ = 1;
    TomlNestingScan result_;
    std::vector<Open> open_;
    std::size_t headerLevels_ = 0;  // levels of the last table header
    bool inKey_ = true;             // dots are key separators here
    bool lineStart_ = true;         // only blanks since the line began
    std::size_t keyDots_ = 0;
    std::size_t keyLevels_ = 0;     // levels of the key whose value comes next
};

}  // namespace

TomlNestingScan scanTomlNesting(std::string_view text, std::size_t limit) {
    return NestingScanner(text, limit).run();
}
