#pragma once
// The raw signature sweep: every sector of the scan's medium or image matched against the
// enabled file-type definitions, each find sized by its length finder or by growing it, and
// filed into group folders by type.
struct ScanContext;

// The sweep over the context's source; the scan thread runs it for a surface scan and for a
// medium that was not identified. It does not end the scan. Returns without work until the
// sweep exists.
void RunRawScan(ScanContext& context);
