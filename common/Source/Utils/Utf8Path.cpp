/*
 * Edits path text through target_, which points either at the object's own storage_ or at a
 * caller's string. The constructors normalise the text with applyFlags, and the other methods
 * accept both separators afterwards. A wrapping object does not own its string, so the string must
 * outlive it, and edits show up on both sides. Positions are code points, as the Utf8Text
 * functions count them.
 */
#include "Utils/Utf8Path.h"

#include <vector>

#include "Utils/StringBuilders.h"
#include "Utils/Utf8Text.h"
#include "platform/NativeFiles.h"

namespace {

void replaceSeparator(std::string& text, char from, char to) {
    utf8ReplaceAll(text, makeCodePoint(from), makeCodePoint(to));
}

// Splits at every '/', walking code points; an invalid lead byte ends the walk and the piece in
// progress is the last one.
std::vector<std::string> splitAtSlashes(const std::string& text) {
    // Starts with one piece, so separators at either end give empty pieces: '/a/' splits into '',
    // 'a' and ''.
    std::vector<std::string> pieces(1);
    std::size_t offset = 0;
    while (offset < text.size()) {
        const int length = utf8SequenceLength(static_cast<unsigned char>(text[offset]));
        if (length == 0 || offset + length > text.size()) break;
        if (length == 1 && text[offset] == '/') {
            pieces.emplace_back();
        } else {
            pieces.back().append(text, offset, length);
        }
        offset += length;
    }
    return pieces;
}

}  // namespace

Utf8Path::Utf8Path(const std::string& text, int flags) : storage_(text), target_(&storage_) { applyFlags(flags); }

Utf8Path::Utf8Path(std::string* wrapped) : Utf8Path(wrapped, ToForwardSlashes | StripTrailingSeparators) {}

Utf8Path::Utf8Path(std::string* wrapped, int flags) : target_(wrapped) { applyFlags(flags); }

// Copying target_ from an owning path would leave the new object pointing into the other one's
// storage_.
Utf8Path::Utf8Path(const Utf8Path& other)
    : storage_(other.storage_), target_(other.wraps() ? other.target_ : &storage_) {}

Utf8Path& Utf8Path::operator=(const Utf8Path& other) {
    if (this == &other) return *this;
    storage_ = other.storage_;
    // Assigning an owning path to a wrapping one ends the wrapping; the formerly wrapped string is
    // not written to.
    target_ = other.wraps() ? other.target_ : &storage_;
    return *this;
}

// The order decides the result when flags are combined: stripping runs last, so it also removes a
// backslash that AddTrailingBackslash has just added.
void Utf8Path::applyFlags(int flags) {
    if (flags & ToForwardSlashes) replaceSeparator(*target_, '\\', '/');
    if (flags & ToForwardSlashesAlt) toForwardSlashes();
    if (flags & ToBackslashes) replaceSeparator(*target_, '/', '\\');
    if ((flags & AddTrailingBackslash) && !endsWithSeparator()) target_->push_back('\\');
    if (flags & StripTrailingSeparators) {
        while (endsWithSeparator()) *target_ = utf8Substr(*target_, 0, utf8Length(*target_) - 1);
    }
}

std::string Utf8Path::parentFolder() const {
    std::string copy = *target_;
    // Replacing separators is one for one and stripping only shortens the end, so an index found
    // in copy also fits the original. For 'C:\a\b\' the copy is 'C:/a/b' with its last '/' at 4.
    Utf8Path normalised(&copy);
    const std::int64_t last = utf8FindLast(copy, "/");
    if (last < 0) return {};
    return utf8Substr(*target_, 0, static_cast<std::uint64_t>(last));
}

Utf8Path& Utf8Path::appendComponent(const std::string& component) {
    std::string forward = component;
    replaceSeparator(forward, '\\', '/');
    // The length is also 0 for a component that starts with an invalid byte or ends in a cut-off
    // sequence; the path then stays as it is.
    if (utf8Length(forward) == 0) return *this;
    for (const std::string& piece : splitAtSlashes(forward)) {
        // An empty piece adds at most this separator: 'a' with 'x//y/' becomes 'a\x\y\'.
        if (!endsWithSeparator()) target_->push_back('\\');
        appendCStr(*target_, piece);
    }
    return *this;
}

bool Utf8Path::exists() const { return nativeAccess(*target_) == 0; }

bool Utf8Path::endsWithSeparator() const {
    const std::int64_t length = utf8Length(*target_);
    if (length == 0) return false;
    const CodePointBytes last = utf8CodePointAt(*target_, length - 1);
    return last.size() == 1 && (last[0] == '/' || last[0] == '\\');
}

Utf8Path& Utf8Path::toForwardSlashes() {
    replaceSeparator(*target_, '\\', '/');
    return *this;
}
