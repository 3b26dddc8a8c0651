#pragma once
// The scan-information file: the results of a scan saved with the records of their source, and
// loaded back so that recovery goes on without scanning again.
class ScanPrompter;
class ScanSink;
struct ScanSession;

// The loader of a resumed scan (the session's m_strResumePath), on the scan thread: fills the
// session (records, source, results) and ends with the sink's Finished event. 1 when the load
// started, 0 when it did not (the scan thread then reports the failed load). Returns 0 until
// the loader exists.
int LoadScanInfoFile(ScanSession& session, ScanSink& sink, ScanPrompter& prompter);
