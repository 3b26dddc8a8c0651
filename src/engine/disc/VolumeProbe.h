#pragma once
// The volume descriptor probe of media identification: reads single sectors of a drive and
// recognises what they hold (the sector mode of a track start; ISO 9660 volume descriptors
// (ECMA-119 8), the El Torito boot record, the UDF volume recognition sequence, anchor and
// primary volume descriptor (ECMA-167 2/9, 3/10.1, 3/10.2), an Apple partition map or an
// HFS / HFS+ / HFSX volume header (Apple TN1150), and the state-table sectors that point to
// older volume states of a multisession disc). What it finds goes into the drive list's
// current session (`currentSession`) and the drive at the list's tail.
//
// Every sector is seen as a 2,352-byte raw CD sector: a CD sector is read raw (READ CD), a DVD
// or BD sector (READ(10), 2,048 bytes) is placed at byte 16 of a zeroed view whose mode byte is
// 1. "Data" is the view from the list's probeDataOffset on.
//
// A probe that follows a pointer (the state table, an anchor's main volume descriptor
// sequence) remembers the sectors it has looked at and goes at most kMaxProbeFollows deep, so
// pointers that lead back never loop.
#include <cstddef>
#include <cstdint>
#include <string>

#include "disc/DiscRecords.h"

class MmcDevice;

inline constexpr int kMaxProbeFollows = 8;

// Reads sector `lba` of `device` in the class of the list's tail drive. With `modeOut` it only
// reports the sector's mode; without it recognises descriptors into the records. Returns
// nonzero when the sector was read; a failed read changes nothing. Without a drive in the list
// (or, for descriptors, without a current session) nothing is read and 0 is returned.
int ProbeSector(DriveList& list, MmcDevice& device, uint32_t lba, SectorMode* modeOut);

// The HFS part of the probe over the data of the probe base (`size` bytes from `data`; at least
// three 512-byte blocks are needed): 1 when the current session holds an HFS, HFS+ or HFSX
// volume (a partition map naming "Apple_HFS", or a master directory block or volume header with
// a sane header), else 0. Sets the session's label and HFS partition fields as it goes.
int DetectHfsPartition(DriveList& list, const uint8_t* data, size_t size);

// The five probe offsets from a mode name: "Mode 1", "DVD Mode", "BD Mode" give 16, 23, 57,
// 174, 56; "Mode 2 Form1" gives 24, 31, 65, 182, 64; any other name leaves them.
void SetProbeOffsets(DriveList& list, const std::u16string& modeName);
