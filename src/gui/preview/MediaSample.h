#pragma once
// The audio and video sample (window 8996): a found audio or video file is previewed by playing
// its beginning, the first 2 MiB of an audio file or 3 MiB of a video file, held in memory and
// played with Qt Multimedia inside the preview area. A video is drawn at its size when it fits,
// else fitted keeping its proportions; an audio file shows a position bar that takes no input.
#include <QAudioOutput>
#include <QBuffer>
#include <QByteArray>
#include <QFrame>
#include <QMediaPlayer>
#include <QPointer>
#include <QSlider>
#include <QString>
#include <QVideoWidget>
#include <cstdint>
#include <string>

#include "preview/PreviewReader.h"

struct ScanSession;

class CMediaViewer : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kWindowId = 8996;
  static constexpr uint64_t kAudioSampleBytes = 2097152;
  static constexpr uint64_t kVideoSampleBytes = 3145728;
  // How long opening a sample may take before it plays.
  static constexpr int kOpenMilliseconds = 5000;

  explicit CMediaViewer(QWidget* parent);
  ~CMediaViewer() override;

  // Plays the beginning of the described file named `name`, read through `session`, in the
  // preview area. False when it cannot be played (a file embedded in its UDF file entry, an
  // extension without a player, a sample the player cannot open): the window is then empty
  // and the caller destroys it.
  bool Play(const std::u16string& name, const PreviewDescriptor& descriptor, ScanSession& session);
  // Stops playing and lets go of the player and the sample.
  void Stop();

  QMediaPlayer* Player() const { return m_player; }
  // The sample's bytes, and the name it is played under ("Sample" and the extension).
  const QByteArray& Sample() const { return m_sample; }
  const QString& SampleName() const { return m_strSampleName; }
  bool IsVideo() const { return m_bVideo; }
  // Where the video is drawn in the window; empty for audio.
  QRect VideoRect() const;

 private:
  bool OpenSample();
  void PlaceVideo();

  std::u16string m_strName;
  PreviewDescriptor m_descriptor;
  QString m_strSampleName;
  QByteArray m_sample;
  bool m_bVideo = false;
  QPointer<QMediaPlayer> m_player;
  QPointer<QAudioOutput> m_audio;
  QPointer<QBuffer> m_device;
  QPointer<QVideoWidget> m_video;
  QPointer<QSlider> m_positionBar;
};
