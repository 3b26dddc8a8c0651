#pragma once
// Placeholder: the scan context comes here.
struct ScanContext {};
