#pragma once
// The state of one scan. The application state holds the current one (m_pScanContext) until the
// next scan, a return to the main window or the end of the program.
//
// These are the fields that sector reading uses; the scan thread's fields (session nodes,
// counters, raw-sweep groups, CD-Text scratch ...) follow here with it. Every field has its
// initial value as a member initialiser, so that InitScanContext can reset the record whole.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "disc/ScanSink.h"

// An open file kept for the length of a scan. The file behind it is opened on first use and
// stays open until it is closed, or until a different path is asked for. A reader that got the
// file keeps it valid for as long as it holds it, even when the scan closes it meanwhile.
class ScanImageFile {
 public:
  struct Handle {
    explicit Handle(int descriptor) : fd(descriptor) {}
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    const int fd;
  };

  ScanImageFile();
  ~ScanImageFile();
  ScanImageFile(ScanImageFile&&) noexcept;
  ScanImageFile& operator=(ScanImageFile&&) noexcept;

  // `path` open for reading (O_RDONLY | O_CLOEXEC); null when it cannot be opened (a later call
  // tries again).
  std::shared_ptr<const Handle> Get(const std::string& path);
  void Close();

 private:
  struct State {
    std::mutex lock;
    std::shared_ptr<const Handle> handle;
    std::string path;
  };
  std::unique_ptr<State> m_state;
};

struct ScanContext {
  ScanSink* sink = nullptr;      // the scan dialog's progress, status, Stop and log; null: none
  int32_t cookedImage = 0;       // 1 once ConvertRawImage replaced the image by its 2,048-byte copy
  uint8_t sectorsPerBlock = 1;   // 0 (from a file) is read as 1
  uint8_t driveIndex = 0;
  uint8_t mediaClass = 0;        // MediaClass
  uint8_t imageSource = 0;       // 1 = the source is an image file
  std::string imagePath;         // the image file read by ReadImageSectors (UTF-8)
  ScanImageFile imageFile;       // imagePath, open for the scan

  ScanSink& Sink() const { return sink ? *sink : NullSink(); }
  // sectorsPerBlock, never 0.
  uint32_t SectorsPerBlock() const { return sectorsPerBlock ? sectorsPerBlock : 1u; }
};

// Resets the whole record to its initial values (sectorsPerBlock 1); closes its image file.
void InitScanContext(ScanContext& context);

// Teardown: closes the scan's image file and deletes the cooked temporary image that
// ConvertRawImage made (the application state's m_strRawImagePath), then forgets its path.
// The caller deletes the record.
void ReleaseScanContext(ScanContext& context);
