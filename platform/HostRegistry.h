#pragma once
// Stand-in for the user's registry as the ANSI registry functions reach it (RegOpenKeyExA,
// RegEnumKeyExA, RegQueryValueExA, RegCloseKey). The tree is read from a text file in the
// registry editor's export syntax (UTF-8, "REGEDIT4" or "Windows Registry Editor Version 5.00"):
//
//   [HKEY_CURRENT_USER\SOFTWARE\Adobe\Common 24.0\Media Cache]
//   "FolderPath"="/home/user/Media Cache Root"
//   "Count"=dword:00000010
//
// Key and value names match without regard to letter case. String values (with \\ and \" escapes),
// dword: and hex(b): (qword) values are kept; other value kinds and malformed lines are skipped.
// Sub-keys enumerate in case-insensitive name order, as the registry lists them.
#include <cstdint>
#include <filesystem>
#include <string>

// Result codes of the registry functions.
inline constexpr long kRegSuccess = 0;
inline constexpr long kRegFileNotFound = 2;    // ERROR_FILE_NOT_FOUND
inline constexpr long kRegInvalidParameter = 87;
inline constexpr long kRegMoreData = 234;      // ERROR_MORE_DATA
inline constexpr long kRegNoMoreItems = 259;   // ERROR_NO_MORE_ITEMS

// Value types.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegQword = 11;

struct HostRegistryKey;  // an open key; closed with hostRegCloseKey

// Opens a key below HKEY_CURRENT_USER of the registry file (read at this call). A missing file or
// key gives kRegFileNotFound.
long hostRegOpenCurrentUserKey(const std::filesystem::path& registryFile, const std::string& subKey,
                               HostRegistryKey** key);
// Opens a key below an open key ("A\B" walks two levels).
long hostRegOpenKey(HostRegistryKey* parent, const std::string& subKey, HostRegistryKey** key);
// The name of sub-key index into name (capacity bytes, NUL included). On success *length is the
// name's length without the NUL; a name that does not fit gives kRegMoreData; an index past the
// last gives kRegNoMoreItems.
long hostRegEnumKey(HostRegistryKey* key, std::uint32_t index, char* name, std::uint32_t* length);
// A value's type and bytes. Without data only *type and *size are filled. A string's size counts
// its terminating NUL. A buffer smaller than the value gives kRegMoreData and the needed size.
long hostRegQueryValue(HostRegistryKey* key, const std::string& valueName, std::uint32_t* type, std::uint8_t* data,
                       std::uint32_t* size);
void hostRegCloseKey(HostRegistryKey* key);
