#pragma once
// The scan worker. The scan progress dialog starts ScanThreadProc on a thread of its own; the
// worker runs the scan the session's kind asks for (m_nScanKind) in a new scan context of the
// session (its m_pScanContext): the file-system scan of a disc, the listing of an audio CD, the
// raw signature sweep, or the loader of a scan-information file.
//
// The worker never touches a window: it reports through the sink (progress, texts, log lines,
// and the events ScanStarted, TotalsChanged and, last, Finished), asks through the prompter,
// and adds found entries to the session's store. The GUI decides on each event what the
// windows show.
class ScanPrompter;
class ScanSink;
struct ScanSession;

// The worker: see the file comment. Clears the stop request when it starts and leaves m_bBusy
// 0 when it ends. The scan context it made stays in the session, no longer tied to the sink
// and prompter (the dialog is gone after the scan).
void ScanThreadProc(ScanSession& session, ScanSink& sink, ScanPrompter& prompter);
