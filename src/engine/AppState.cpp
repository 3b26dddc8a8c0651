/*
 * Builds the one shared state on first use, with its member types complete.
 */
#include "AppState.h"

#include "disc/DiscRecords.h"
#include "disc/ScanContext.h"
#include "platform/MmcDevice.h"

AppState::AppState() = default;
AppState::~AppState() = default;

AppState& GetAppState() {
  static AppState state;
  return state;
}
