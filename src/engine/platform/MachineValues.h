#pragma once
// The machine values: what the installer records about the installed program (its folder, its
// version, the base name of its update files, the upgrade page and the About box's contact texts).
//
// They live in machine.ini in the data folder, installed with the program and only ever opened
// read-only. The one value the program writes itself, "ScanPath" (the last disc image or
// scan-information file written), lives in a per-user file of the same form, machine.ini in the
// configuration folder, replaced atomically on every write.
//
// Both files are INI files with the values in the section [Product]. Value names compare without
// regard to ASCII case. A value read is a text of at most `maxUnits` UTF-16 units; one that is
// missing or longer reads as empty (the limit of the product key's string reads: 260 bytes, that
// is 129 characters and the terminator).
#include <cstddef>
#include <string>
#include <string_view>

namespace machine {

inline constexpr const char* kFileName = "machine.ini";
inline constexpr const char* kSection = "Product";

inline constexpr const char* kPath = "Path";          // installation folder ("." = the data folder)
inline constexpr const char* kVersion = "Version";    // installed version
inline constexpr const char* kExeName = "ExeName";    // base name of the update files
inline constexpr const char* kUpdate = "Update";      // address of the upgrade page
// The update server: a host name, or "http://host[:port]" / "https://host[:port]".
inline constexpr const char* kUpdateServer = "UpdateServer";
inline constexpr const char* kScanPath = "ScanPath";  // per-user: last image or scan file written

// The limit of a value read: 129 characters and the terminator in 260 bytes.
inline constexpr size_t kMaxValueUnits = 129;

// The contact values, in the order of the application's contact slots.
inline constexpr int kContactCount = 26;
inline constexpr const char* kContactNames[kContactCount] = {
    "HomePage",     "Sales",       "Tel1",         "Tel1Val",     "Tel2",    "Tel2Val",
    "Tel3",         "Tel3Val",     "Tel4",         "Tel4Val",     "Tel5",    "Tel5Val",
    "Tel6",         "Tel6Val",     "Messenger",    "MessengerVal", "EmailSup", "SupTick",
    "KB",           "HomePageText", "SalesText",   "EmailSupText", "SupTickText", "KBText",
    "ExeName",      "Update"};

// <DataFolder()>/machine.ini and <ConfigFolder()>/machine.ini.
std::string InstalledFile();
std::string UserFile();

}  // namespace machine

// The machine values can be read: the installed file opens (read-only).
bool MachineValuesAvailable();

// The value `name` as UTF-8; empty when the file or the value is missing, or the value as stored
// is longer than `maxUnits` UTF-16 units. "ScanPath" comes from the per-user file, every other
// value from the installed one. "Path" is given as a folder: "." or a relative path is taken from
// the folder of the installed file (the data folder); an empty value stays empty.
std::string ReadMachineValueUtf8(std::string_view name, size_t maxUnits = machine::kMaxValueUnits);

// The same as UTF-16 (bytes that are not UTF-8 become U+FFFD).
std::u16string ReadMachineValue(std::string_view name, size_t maxUnits = machine::kMaxValueUnits);

// Writes a value the program keeps per user ("ScanPath"); any other name is refused, as is a
// value that holds a line break. False when refused or the file cannot be replaced.
bool WriteMachineValue(std::string_view name, std::string_view utf8Value);
