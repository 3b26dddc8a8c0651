#pragma once
// The 44-byte RIFF/WAVE header put before a saved audio track: CD-DA samples, PCM (format 1),
// 2 channels, 44,100 samples a second, 16 bits a sample (176,400 bytes a second, block align 4).
// Every field is little-endian at its fixed offset.
#include <cstddef>
#include <cstdint>

inline constexpr size_t kWavHeaderSize = 44;

// Fills header[0..43] for `dataSize` bytes of samples. The RIFF size is dataSize + 36; a data
// size too large for the 32-bit fields is clamped so that the RIFF size still fits.
void FillWavHeader(uint8_t* header, uint64_t dataSize);
