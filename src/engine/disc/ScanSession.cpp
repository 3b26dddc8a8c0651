#include "disc/ScanSession.h"

#include "disc/DiscRecords.h"
#include "disc/ScanContext.h"
#include "disc/SectorSource.h"
#include "platform/MmcDevice.h"

ScanSession::ScanSession() = default;
ScanSession::~ScanSession() = default;

DriveInfo* ScanSession::SelectedDrive() const { return m_pDriveList ? m_pDriveList->selectedDrive : nullptr; }

void ScanSession::SetDriveList(std::unique_ptr<DriveList> list) {
  source.reset();  // it points at a record of the old list
  fragments.Clear();  // the pieces of files on the old list's media
  if (m_pDriveList) ClearDriveList(*m_pDriveList);
  m_pDriveList = std::move(list);
}
