#pragma once
// The UDF reader (ECMA-167 / OSTA UDF): the volumes of the scan context's current session, with
// their physical, virtual, sparable and metadata partitions and older states, as found entries.
struct ScanContext;

// The reader's entry for the context's currentSessionNode; the file-system scan calls it for
// each readable data track of a session whose probe found UDF. Returns without work until the
// reader exists.
void ScanUdfVolume(ScanContext& context);
