#pragma once
// Where the updater starts: the update checker made at start-up, the start-up update check of
// the main window's first tick (or the tip of the day's Close), and the update wizard of the
// settings dialog's Update Now.
class QWidget;
class CUpdatePropertySheet;

// Makes the update checker (the application's m_pUpdater).
void MakeUpdateChecker();
// The check the main window's first tick runs when "Update"/"CheckUpdate" is set: a found update
// is offered (string 474) and Yes runs the wizard; a failed connection says so (475).
void CheckForUpdatesAtStartup();
// The update wizard over `parent`, then the end step: a setup downloaded by it is started when
// its signature verifies, and the program quits; one that does not verify is not started and the
// user is told.
void RunUpdateWizard(QWidget* parent);
// The wizard while it runs (null otherwise).
CUpdatePropertySheet* RunningUpdateWizard();
