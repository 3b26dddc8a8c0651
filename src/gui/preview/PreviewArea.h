#pragma once
// The console's preview area: which viewer a file of the results list gets and the teardown of
// the one that is open. A click on a row prepares the window of the row's kind (PreviewKind)
// and runs the list's loader of the selected row; the loader reads the entry with the viewer of
// its class (PreviewClass), and whatever a viewer cannot show goes to the hex view.
//
// The viewers come in families, one file each: the text, RTF and picture viewers
// (TextViewers.cpp), the audio and video sample (MediaSample.cpp), the archive and backup-set
// listings (Listings.cpp), the browser documents and PDF (Documents.cpp) and the tables
// (Tables.cpp). Each is reached through its PreviewFamily; one that does not show a file
// answers "not handled" and the hex view shows it.
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "preview/CHexViewer.h"
#include "preview/PreviewKinds.h"

class PreviewArea;
struct FoundEntry;
struct ScanSession;

// What a loader is handed: the session to read through, the entry (with its name) and its
// extension as PreviewClassExtension gives it.
struct PreviewLoad {
  ScanSession& session;
  const FoundEntry& entry;
  const std::string& extension;
};

class PreviewFamily {
 public:
  explicit PreviewFamily(PreviewArea& area) : m_area(area) {}
  virtual ~PreviewFamily() = default;
  PreviewFamily(const PreviewFamily&) = delete;
  PreviewFamily& operator=(const PreviewFamily&) = delete;

  // A click on a file of `kind` (lower-cased `extension`): prepares the kind's window and runs
  // `loadPreview`, the loader of the list's selected row, as often as the kind needs. By
  // default it runs it once.
  virtual void Click(PreviewKind kind, const std::string& extension, const std::function<void()>& loadPreview);
  // Shows the entry with the loader of `cls`; false: not handled (the hex view shows it). By
  // default: not handled.
  virtual bool Load(PreviewClass cls, PreviewLoad& load);
  // Closes and lets go of what the family has open. By default there is nothing.
  virtual void Close() {}

 protected:
  PreviewArea& m_area;
};

// The application's preview area (m_rcPreview) as a rectangle of the viewers' parent, its right
// and bottom edges `inset` pixels in (a side never below 0).
QRect PreviewAreaRect(int inset = 0);

std::unique_ptr<PreviewFamily> MakeTextViewers(PreviewArea& area);  // kinds 2, 7, 8; classes 0, 4, 8
std::unique_ptr<PreviewFamily> MakeMediaSample(PreviewArea& area);  // kind 4; class 7
std::unique_ptr<PreviewFamily> MakeListings(PreviewArea& area);     // kinds 1, 6; classes 2, 6
std::unique_ptr<PreviewFamily> MakeDocuments(PreviewArea& area);    // kinds 3, 9; class 5
std::unique_ptr<PreviewFamily> MakeTables(PreviewArea& area);       // kind 5; class 3

class PreviewArea : public QObject {
  Q_OBJECT

 public:
  // The area of `console`, which owns it.
  explicit PreviewArea(QWidget* console);
  ~PreviewArea() override;

  QWidget* Console() const { return m_console; }
  // The parent of the viewer windows (m_pPreviewParent), the console when none is set.
  QWidget* ViewerParent() const;

  // Step 5 of a click on a file row: the window of `kind` and the load. The hex kind sets
  // m_bHexPreview, so that the load takes the hex view.
  void Click(PreviewKind kind, const std::string& extension, const std::function<void()>& loadPreview);
  // Shows `entry` (steps 2 and 3 of the list's loader): a folder, a name without an extension
  // and every file while m_bKeepHexView or m_bHexPreview is set in the hex view, any other file
  // with the loader of its class, falling back to the hex view.
  void Load(ScanSession& session, const FoundEntry& entry);
  // The hex view of `entry`; nothing without a scan context.
  void LoadHexPreview(ScanSession& session, const FoundEntry& entry);
  // Closes every preview window (the teardown's steps 2 to 10).
  void CloseViewers();
  // Unloads and destroys an open hex view.
  void CloseHexView();

  // Deletes a preview's temporary file (one made with MakeTempFile, platform/Folders.h): the
  // path is kept as the pending one (m_strPendingTempFile) and, when it cannot be deleted,
  // m_bTempCopyDeleted becomes 0 so that the console tries again. A file already gone counts as
  // deleted. True when it is gone.
  static bool DeleteTempFile(const std::string& path);

  CHexViewer* HexViewer() const { return m_hex; }
  // Puts `family` in the place of the family that serves `kind` (and the classes of its
  // files); returns the one it replaces. Not for the hex kind.
  std::unique_ptr<PreviewFamily> ReplaceFamily(PreviewKind kind, std::unique_ptr<PreviewFamily> family);

 private:
  std::unique_ptr<PreviewFamily>* SlotOfKind(PreviewKind kind);
  PreviewFamily* FamilyOfKind(PreviewKind kind);
  PreviewFamily* FamilyOfClass(PreviewClass cls);

  QPointer<QWidget> m_console;
  QPointer<CHexViewer> m_hex;
  std::unique_ptr<PreviewFamily> m_text;
  std::unique_ptr<PreviewFamily> m_media;
  std::unique_ptr<PreviewFamily> m_listings;
  std::unique_ptr<PreviewFamily> m_documents;
  std::unique_ptr<PreviewFamily> m_tables;
};
