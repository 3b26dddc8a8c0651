/*
 * Sets up the application state, refills its contact texts, removes a leftover setup program and
 * empties the lists. DeleteLeftoverSetup takes the program's name from a contact slot, so
 * ReadContactValues has to run before it.
 */
#include "app/AppState.h"

#include <sys/utsname.h>
#include <unistd.h>

#include "disc/DiscRecords.h"
#include "platform/Folders.h"
#include "platform/MachineValues.h"
#include "preview/MdfReader.h"
#include "rawscan/HeaderFile.h"
#include "update/UpdateList.h"

AppState::AppState() {
  DetectOsBits();
  // The machine values are the same file whatever the architecture.
  m_strProductRegKey = machine::InstalledFile();
}

// Defaulted here because the header only declares MdfReader and MdfTableItem, and the unique_ptr
// members need the complete types to delete them.
AppState::~AppState() = default;

int AppState::OsBitsForMachine(std::string_view machine) {
  if (machine == "x86_64" || machine == "aarch64" || machine == "arm64") return 64;
  // The length is tested first, so the two indexed characters exist.
  if (machine.size() == 4 && machine[0] == 'i' && machine[1] >= '3' && machine[1] <= '6' &&
      machine.substr(2) == "86")
    return 32;
  return 0;
}

void AppState::DetectOsBits() {
  struct utsname u {};
  m_nOsBits = ::uname(&u) == 0 ? OsBitsForMachine(u.machine) : 0;
}

void AppState::ReadContactValues() {
  // Cleared before the availability test, so no old value survives when the machine values cannot
  // be read.
  for (std::u16string& slot : m_szContact) slot.clear();
  if (!MachineValuesAvailable()) return;
  for (int i = 0; i < kContactSlots; ++i)
    m_szContact[i] = ReadMachineValue(machine::kContactNames[i], machine::kMaxValueUnits);
}

// The leading :: picks the free function; without it this member would call itself.
bool AppState::IsPlainExeName(std::string_view name) { return ::IsPlainExeName(name); }

bool AppState::DeleteLeftoverSetup() {
  const std::string exeName = Utf16ToUtf8(m_szContact[kContactExeName]);
  if (!IsPlainExeName(exeName)) return false;
  const std::string folder = TempFolder();
  if (folder.empty()) return false;
  return ::unlink((folder + "/" + exeName + ".exe").c_str()) == 0;  // a missing file is ignored
}

void AppState::FreeLists() {
  FreeHeaderList();
  m_fileFilter.FreePatterns();
  m_maskCriteria.m_maskPatterns.clear();
  m_pPreviewBuffer.clear();
  // clear() alone keeps the capacity; this asks for the memory back.
  m_pPreviewBuffer.shrink_to_fit();
  m_nPreviewBufferLen = 0;
}

void AppState::FreeScanLists() {
  FreeEnabledHeaders();
  FreeLists();
}

AppState& GetAppState() {
  static AppState state;
  return state;
}
