#pragma once
// Utf8Path: an editable path over a UTF-8 string, either its own or a caller's string that it
// wraps and edits in place. Both separators are accepted: '\' and '/'.
#include <string>

enum PathFlags : int {
    ToForwardSlashes = 0x10,         // every '\' becomes '/'
    ToForwardSlashesAlt = 0x20,      // the same, through toForwardSlashes()
    ToBackslashes = 0x40,            // every '/' becomes '\'
    AddTrailingBackslash = 0x01,     // append '\' when the path does not end with a separator
    StripTrailingSeparators = 0x02,  // remove every trailing '/' and '\'
};

class Utf8Path {
public:
    // Owns a copy of the text, then applies the flags in the order 0x10, 0x20, 0x40, 0x01, 0x02.
    Utf8Path(const std::string& text, int flags);
    // Wraps the caller's string with ToForwardSlashes | StripTrailingSeparators (0x12).
    explicit Utf8Path(std::string* wrapped);
    // Wraps the caller's string with any flags (0: only wraps).
    Utf8Path(std::string* wrapped, int flags);

    // A copy of an owning path owns its own copy; a copy of a wrapping path wraps the same string.
    Utf8Path(const Utf8Path& other);
    Utf8Path& operator=(const Utf8Path& other);

    const std::string& text() const { return *target_; }

    // The text before the last separator, trailing separators ignored, with the original
    // separators kept; empty when there is none ('C:\a\b\' gives 'C:\a', 'name' gives '').
    std::string parentFolder() const;
    // Appends the component's pieces, each after one '\' unless the path already ends with a
    // separator; runs of separators collapse.
    Utf8Path& appendComponent(const std::string& component);
    bool exists() const;
    bool endsWithSeparator() const;
    Utf8Path& toForwardSlashes();

private:
    void applyFlags(int flags);
    bool wraps() const { return target_ != &storage_; }

    std::string storage_;
    std::string* target_;
};
