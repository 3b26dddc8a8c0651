/*
 * Routes a found file to the viewer that can show it and keeps track of what is open. A click goes
 * by kind to a family, which prepares its window and runs the caller's loader; Load then picks a
 * family by class, and the hex view takes what no family handles. Both routes end in the same five
 * slots, so replacing a family changes clicks and loads together. The hex view is held apart from
 * the families, and the application state's flags can force it for every file.
 */
#include "preview/PreviewArea.h"

#include <unistd.h>

#include <QWidget>
#include <algorithm>
#include <cerrno>

#include "app/AppState.h"
#include "base/Text.h"
#include "disc/DiscRecords.h"
#include "preview/CHexViewer.h"
#include "preview/PreviewReader.h"
#include "results/FoundEntry.h"
#include "ui/DialogLook.h"

// An area from left 10 to right 110 with inset 1 gives a width of 99. An inset larger than the
// area gives 0 rather than a negative size.
QRect PreviewAreaRect(int inset) {
  const AppRect& a = GetAppState().m_rcPreview;
  return QRect(a.left, a.top, std::max(0, a.right - a.left - inset), std::max(0, a.bottom - a.top - inset));
}

void PreviewFamily::Click(PreviewKind, const std::string&, const std::function<void()>& loadPreview) {
  loadPreview();
}

bool PreviewFamily::Load(PreviewClass, PreviewLoad&) { return false; }

// The families receive a reference to an area still under construction. Members are initialised in
// the order the class declares them, so m_console is set before the first family is made.
PreviewArea::PreviewArea(QWidget* console)
    : QObject(console),
      m_console(console),
      m_text(MakeTextViewers(*this)),
      m_media(MakeMediaSample(*this)),
      m_listings(MakeListings(*this)),
      m_documents(MakeDocuments(*this)),
      m_tables(MakeTables(*this)) {}

// Viewers are closed here while the families still exist; the members are destroyed only after
// this body.
PreviewArea::~PreviewArea() { CloseViewers(); }

QWidget* PreviewArea::ViewerParent() const {
  QWidget* parent = GetLook().previewParent;
  return parent ? parent : m_console.data();
}

// Returns the slot's address rather than the family, so that ReplaceFamily can exchange what it
// holds. Kinds that share a family share one slot.
std::unique_ptr<PreviewFamily>* PreviewArea::SlotOfKind(PreviewKind kind) {
  switch (kind) {
    case PREVIEW_KIND_PICTURE:
    case PREVIEW_KIND_RTF:
    case PREVIEW_KIND_TEXT: return &m_text;
    case PREVIEW_KIND_MEDIA: return &m_media;
    case PREVIEW_KIND_ARCHIVE:
    case PREVIEW_KIND_BACKUP: return &m_listings;
    case PREVIEW_KIND_DOCUMENT:
    case PREVIEW_KIND_PDF: return &m_documents;
    case PREVIEW_KIND_TABLE: return &m_tables;
    case PREVIEW_KIND_HEX: break;
  }
  return nullptr;
}

PreviewFamily* PreviewArea::FamilyOfKind(PreviewKind kind) {
  std::unique_ptr<PreviewFamily>* slot = SlotOfKind(kind);
  return slot ? slot->get() : nullptr;
}

PreviewFamily* PreviewArea::FamilyOfClass(PreviewClass cls) {
  // Each class is the loader of one kind's files (web, Office and PDF documents share theirs).
  switch (cls) {
    case PREVIEW_CLASS_PICTURE: return FamilyOfKind(PREVIEW_KIND_PICTURE);
    case PREVIEW_CLASS_RTF: return FamilyOfKind(PREVIEW_KIND_RTF);
    case PREVIEW_CLASS_TEXT: return FamilyOfKind(PREVIEW_KIND_TEXT);
    case PREVIEW_CLASS_MEDIA: return FamilyOfKind(PREVIEW_KIND_MEDIA);
    case PREVIEW_CLASS_ARCHIVE: return FamilyOfKind(PREVIEW_KIND_ARCHIVE);
    case PREVIEW_CLASS_BACKUP: return FamilyOfKind(PREVIEW_KIND_BACKUP);
    case PREVIEW_CLASS_DOCUMENT: return FamilyOfKind(PREVIEW_KIND_DOCUMENT);
    case PREVIEW_CLASS_TABLE: return FamilyOfKind(PREVIEW_KIND_TABLE);
    case PREVIEW_CLASS_HEX: break;
  }
  return nullptr;
}

std::unique_ptr<PreviewFamily> PreviewArea::ReplaceFamily(PreviewKind kind, std::unique_ptr<PreviewFamily> family) {
  std::unique_ptr<PreviewFamily>* slot = SlotOfKind(kind);
  if (!slot) return family;
  // The outgoing family closes its windows while it is still in place. After the swap, family
  // holds the old one, which passes to the caller.
  if (*slot) (*slot)->Close();
  slot->swap(family);
  return family;
}

void PreviewArea::Click(PreviewKind kind, const std::string& extension, const std::function<void()>& loadPreview) {
  if (PreviewFamily* family = FamilyOfKind(kind)) {
    family->Click(kind, extension, loadPreview);
    return;
  }
  // The flag must be set before the loader runs, because Load reads it to choose the hex class.
  GetAppState().m_bHexPreview = 1;
  loadPreview();
}

void PreviewArea::Load(ScanSession& session, const FoundEntry& entry) {
  const AppState& app = GetAppState();
  const std::string extension = PreviewClassExtension(Utf16ToUtf8(entry.name));
  PreviewClass cls = entry.IsDirectory() || extension.empty() ? PREVIEW_CLASS_HEX : GetPreviewClass(extension);
  // Either flag overrides the class found from the extension.
  if (app.m_bKeepHexView || app.m_bHexPreview) cls = PREVIEW_CLASS_HEX;
  if (PreviewFamily* family = FamilyOfClass(cls)) {
    // PreviewLoad holds references only, so it is valid just for this call, while extension is
    // alive.
    PreviewLoad load{session, entry, extension};
    if (family->Load(cls, load)) return;
  }
  LoadHexPreview(session, entry);
}

void PreviewArea::LoadHexPreview(ScanSession& session, const FoundEntry& entry) {
  if (!session.m_pScanContext) return;
  // Closing first keeps an earlier hex view from being left open when m_hex is overwritten.
  CloseHexView();
  const PreviewDescriptor descriptor = DescribePreview(session, entry, PREVIEW_TAG_HEX);
  const DriveInfo* drive = session.SelectedDrive();
  // The path is filled only when a drive is selected and the descriptor reads from an image;
  // otherwise it is empty.
  const std::string imagePath = drive && descriptor.fromImage ? GetTextUtf8(drive->imagePath) : std::string();
  m_hex = new CHexViewer(ViewerParent());
  m_hex->Load(entry.name, descriptor, imagePath, HexViewReadsRaw(entry), session);
}

void PreviewArea::CloseHexView() {
  if (!m_hex) return;
  // Unload comes before the delete, which also nulls m_hex, so a second call returns at once.
  m_hex->Unload();
  delete m_hex;
}

void PreviewArea::CloseViewers() {
  for (PreviewFamily* family : {m_listings.get(), m_tables.get(), m_text.get(), m_documents.get(), m_media.get()})
    if (family) family->Close();
  CloseHexView();
}

bool PreviewArea::DeleteTempFile(const std::string& path) {
  AppState& app = GetAppState();
  app.m_strPendingTempFile = path;
  // errno is looked at only after unlink has failed, when it holds that call's reason.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  app.m_bTempCopyDeleted = 0;
  return false;
}
