#pragma once
// Names from a disc made into one safe path component of this system before anything is
// created with them.
//
// The rule, for every file system: the name ends at its first NUL; its trailing blanks are cut;
// '/', U+0000-U+001F and U+007F become '_'; "" becomes "_", "." becomes "_." and ".." becomes
// "_.."; the result is cut to 255 UTF-8 bytes on a character boundary, keeping the extension.
// On file systems that keep the old DOS rules (vfat, exFAT, NTFS, SMB/CIFS, as fstatfs tells)
// '\ : * ? " < > |' become '_' too, trailing dots become '_', and the reserved device names
// (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, with or without an extension, in any case) get a
// leading '_'.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

inline constexpr size_t kMaxComponentBytes = 255;

struct NameRules {
  bool dosNames = false;  // the destination keeps the DOS name rules
};

// The rules of the file system that holds the open folder `dirFd`.
NameRules NameRulesForFolder(int dirFd);
// The same from a statfs f_type value.
NameRules NameRulesForFsType(int64_t fsType);

// One safe component from a UTF-8 name (invalid UTF-8 bytes are kept as they are; only whole
// characters are cut).
std::string SafePathComponent(std::string_view name, const NameRules& rules);
// The same from a UTF-16 name as the store keeps it.
std::string SafePathComponent(std::u16string_view name, const NameRules& rules);

// Cuts a UTF-8 name to `maxBytes` on a character boundary, keeping its extension (the part from
// the last '.' when that is not the first character and is at most 32 bytes long).
std::string CutKeepingExtension(std::string_view name, size_t maxBytes = kMaxComponentBytes);

// `prefix` + n + "_" + name for n = 1, 2, ..., cut to 255 bytes, for the first n whose result
// `exists` says is free. Empty when no free name is found within `limit` tries.
std::string NumberedName(std::string_view name, std::string_view prefix,
                         const std::function<bool(const std::string&)>& exists,
                         uint32_t limit = 1000000);

// A name for the log: control characters and DEL as \xNN, so that a name cannot break the log
// into lines of its own.
std::string LoggableName(std::string_view name);
