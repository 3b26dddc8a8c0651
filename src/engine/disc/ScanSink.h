#pragma once
// What a scan reports through: the GUI's scan progress dialog implements it (throttling its
// display updates and carrying each call to the interface thread); tests record the calls.
// Found entries are reported here as well once the results store exists.
#include <cstdint>
#include <string>

class ScanSink {
 public:
  virtual ~ScanSink() = default;

  // The scan's progress bar.
  virtual void SetProgressRange(int64_t low, int64_t high) = 0;
  virtual void SetProgressPosition(int64_t position) = 0;
  virtual void SetProgressStep(int64_t step) = 0;
  virtual void StepProgress() = 0;

  // The status text under the bar (UTF-8).
  virtual void SetStatusText(const std::string& text) = 0;

  // Enables or disables (in its disabled look) the Stop button.
  virtual void EnableStop(bool enable) = 0;

  // One entry of the session log: a heading, or an item.
  virtual void AddLogLine(const std::string& text, bool heading) = 0;
};

// A sink that shows nothing.
class NullScanSink : public ScanSink {
 public:
  void SetProgressRange(int64_t, int64_t) override {}
  void SetProgressPosition(int64_t) override {}
  void SetProgressStep(int64_t) override {}
  void StepProgress() override {}
  void SetStatusText(const std::string&) override {}
  void EnableStop(bool) override {}
  void AddLogLine(const std::string&, bool) override {}
};

// The shared null sink, for contexts made without one.
inline ScanSink& NullSink() {
  static NullScanSink sink;
  return sink;
}
