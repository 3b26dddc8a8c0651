// The audio and video sample: files of kind 4, played from their first bytes.
#include "preview/MediaSample.h"

#include <QAudioOutput>
#include <QBuffer>
#include <QEventLoop>
#include <QMediaPlayer>
#include <QSlider>
#include <QTimer>
#include <QUrl>
#include <QVideoSink>
#include <QVideoWidget>
#include <algorithm>
#include <climits>

#include "app/AppState.h"
#include "base/Text.h"
#include "preview/PreviewArea.h"
#include "results/FoundEntry.h"

namespace {

struct MediaType {
  const char* extension;  // as the sample is named
  bool video;
};
constexpr MediaType kMediaTypes[] = {
    {".avi", true},  {".asf", true},  {".wmv", true},  {".mpg", true},  {".mpeg", true}, {".mp3", false},
    {".wav", false}, {".wma", false}, {".au", false},  {".midi", false}, {".mid", false}, {".rmi", false},
};

// The type of a name's extension (from its last ".", compared without regard to case).
const MediaType* MediaTypeOf(const std::u16string& name) {
  const std::string utf8 = Utf16ToUtf8(name);
  const size_t dot = utf8.rfind('.');
  if (dot == std::string::npos) return nullptr;
  const QString extension = QString::fromStdString(utf8.substr(dot));
  for (const MediaType& type : kMediaTypes)
    if (extension.compare(QLatin1String(type.extension), Qt::CaseInsensitive) == 0) return &type;
  return nullptr;
}

}  // namespace

CMediaViewer::CMediaViewer(QWidget* parent) : QFrame(parent) {
  setObjectName(QString::number(kWindowId));
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  hide();
}

CMediaViewer::~CMediaViewer() { Stop(); }

bool CMediaViewer::Play(const std::u16string& name, const PreviewDescriptor& descriptor, ScanSession& session) {
  // 1
  m_strName = name;
  m_descriptor = descriptor;
  // 2: the window, in the preview area with its right and bottom edges 1 pixel in.
  setGeometry(PreviewAreaRect(1));
  show();
  raise();
  // 3
  const MediaType* type = MediaTypeOf(name);
  if (descriptor.embeddedData || !type) return false;
  m_bVideo = type->video;
  // 4, 5: the sample, held in memory: the file's bytes from its start, read 2,048 at a time up
  // to the first piece that cannot be read. It ends where the file ends: zeros after a stream
  // keep some demultiplexers (ASF) waiting for more.
  m_strSampleName = QStringLiteral("Sample") + QLatin1String(type->extension);
  m_sample.clear();
  PreviewReader reader(session, descriptor);
  const uint64_t length = std::min(descriptor.size, m_bVideo ? kVideoSampleBytes : kAudioSampleBytes);
  uint8_t piece[2048];
  for (uint64_t at = 0; at < length; at += sizeof piece) {
    if (!reader.ReadFoundFileBytes(at, piece, sizeof piece)) break;
    m_sample.append(reinterpret_cast<const char*>(piece), qsizetype(std::min<uint64_t>(sizeof piece, length - at)));
  }
  // 6 to 8
  if (m_sample.isEmpty() || !OpenSample()) {
    Stop();
    return false;
  }
  m_player->play();
  return true;
}

bool CMediaViewer::OpenSample() {
  m_device = new QBuffer(&m_sample, this);
  m_device->open(QIODevice::ReadOnly);
  m_player = new QMediaPlayer(this);
  m_audio = new QAudioOutput(this);
  m_player->setAudioOutput(m_audio);
  if (m_bVideo) {
    m_video = new QVideoWidget(this);
    m_player->setVideoOutput(m_video);
    // Queued: the sink tells of a new size while it holds the lock that videoSize() takes.
    connect(m_video->videoSink(), &QVideoSink::videoSizeChanged, this, &CMediaViewer::PlaceVideo,
            Qt::QueuedConnection);
    PlaceVideo();
    m_video->show();
  } else {
    // The position of the sound, shown but not moved by the user.
    m_positionBar = new QSlider(Qt::Horizontal, this);
    m_positionBar->setEnabled(false);
    const int barHeight = m_positionBar->sizeHint().height();
    m_positionBar->setGeometry(0, std::max(0, height() - barHeight), width(), barHeight);
    connect(m_player, &QMediaPlayer::durationChanged, m_positionBar,
            [bar = m_positionBar](qint64 duration) { bar->setRange(0, int(std::min<qint64>(duration, INT_MAX))); });
    connect(m_player, &QMediaPlayer::positionChanged, m_positionBar,
            [bar = m_positionBar](qint64 position) { bar->setValue(int(std::min<qint64>(position, INT_MAX))); });
    m_positionBar->show();
  }
  // The sample is named by its extension, which tells the player what it holds.
  m_player->setSourceDevice(m_device, QUrl(m_strSampleName));
  // Opening is done when the player knows the media, or knows it cannot play it.
  const auto opening = [this] {
    const QMediaPlayer::MediaStatus status = m_player->mediaStatus();
    return m_player->error() == QMediaPlayer::NoError &&
           (status == QMediaPlayer::NoMedia || status == QMediaPlayer::LoadingMedia);
  };
  if (opening()) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(m_player, &QMediaPlayer::mediaStatusChanged, &loop, [&] {
      if (!opening()) loop.quit();
    });
    connect(m_player, &QMediaPlayer::errorOccurred, &loop, &QEventLoop::quit);
    timer.start(kOpenMilliseconds);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  return m_player->error() == QMediaPlayer::NoError && m_player->mediaStatus() != QMediaPlayer::InvalidMedia;
}

void CMediaViewer::PlaceVideo() {
  if (!m_video) return;
  const int W = width();
  const int H = height();
  const QSize source = m_video->videoSink()->videoSize();
  const int64_t w = source.width();
  const int64_t h = source.height();
  QRect dest(0, 0, W, H);  // until the video's size is known
  if (w > 0 && h > 0) {
    if (w < W && h < H) {
      dest = QRect(int((W - w) / 2), int((H - h) / 2), int(w), int(h));  // its own size
    } else if (int64_t{H} * w < h * int64_t{W}) {
      const int drawnW = int(int64_t{H} * w / h);  // full height
      dest = QRect((W - drawnW) / 2, 0, drawnW, H);
    } else {
      const int drawnH = int(int64_t{W} * h / w);  // full width
      dest = QRect(0, (H - drawnH) / 2, W, drawnH);
    }
  }
  m_video->setGeometry(dest);
}

QRect CMediaViewer::VideoRect() const { return m_video ? m_video->geometry() : QRect(); }

void CMediaViewer::Stop() {
  if (m_player) {
    // The pipeline is taken down before the player goes: a player deleted with its media still
    // set can be told of a decoder's pads after its video output is gone.
    m_player->stop();
    m_player->setSource(QUrl());
  }
  delete m_player;
  delete m_audio;
  delete m_video;
  delete m_positionBar;
  delete m_device;
  m_sample.clear();
  hide();
}

// --- the family --------------------------------------------------------------------------

namespace {

class MediaSample : public PreviewFamily {
 public:
  using PreviewFamily::PreviewFamily;
  ~MediaSample() override { Close(); }

  bool Load(PreviewClass cls, PreviewLoad& load) override {
    if (cls != PREVIEW_CLASS_MEDIA) return false;
    Close();
    const PreviewDescriptor descriptor = DescribePreview(load.session, load.entry, PREVIEW_TAG_VIEWER);
    m_viewer = new CMediaViewer(m_area.ViewerParent());
    if (m_viewer->Play(load.entry.name, descriptor, load.session)) return true;
    delete m_viewer;
    return false;
  }

  void Close() override {
    if (m_viewer) m_viewer->Stop();
    delete m_viewer;
  }

 private:
  QPointer<CMediaViewer> m_viewer;
};

}  // namespace

std::unique_ptr<PreviewFamily> MakeMediaSample(PreviewArea& area) { return std::make_unique<MediaSample>(area); }
