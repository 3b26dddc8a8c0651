#pragma once
// Where the updater starts: the update checker made at start-up, the start-up update check of
// the main window's first tick (or the tip of the day's Close), and the update wizard of the
// settings dialog's Update Now. Until the updater exists none of them does anything.
class QWidget;

// Makes the update checker (the application's m_pUpdater).
void MakeUpdateChecker();
// The check the main window's first tick runs when "Update"/"CheckUpdate" is set.
void CheckForUpdatesAtStartup();
// The update wizard over `parent`.
void RunUpdateWizard(QWidget* parent);
