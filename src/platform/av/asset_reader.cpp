/*
 * Sets up the decoding of one probed asset and keeps the single status that its outputs share.
 * Outputs can be added only while the status is Unknown; startReading then opens each with the
 * cleaned time range and moves the status to Reading. From there the outputs report back through
 * outputFinished and fail, and the first final status reached stays. `mutex_` guards the status,
 * the error and the count of finished outputs.
 */
#include "platform/av/asset_reader.h"

namespace tovalen {

AssetReaderOutput::AssetReaderOutput(AssetReader* reader, AssetTrack track) : reader_(reader), track_(std::move(track)) {}
AssetReaderOutput::~AssetReaderOutput() = default;

MediaResult<std::unique_ptr<AssetReader>> AssetReader::create(std::shared_ptr<Asset> asset) {
  if (!asset) return MediaError::make(MediaError::InvalidArgument, QStringLiteral("No asset to read."));
  auto info = asset->probe();
  if (!info) return info.error();
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<AssetReader>(new AssetReader(std::move(asset), info.value()));
}

AssetReader::AssetReader(std::shared_ptr<Asset> asset, std::shared_ptr<const AssetInfo> info)
    : asset_(std::move(asset)), info_(std::move(info)) {}

AssetReader::~AssetReader() = default;

void AssetReader::setTimeRange(const MediaTimeRange& range) {
  std::lock_guard lock(mutex_);
  if (status_ != Status::Unknown) return;
  timeRange_ = range;
}

bool AssetReader::canAddOutput(const AssetTrack& track, MediaType type) const {
  std::lock_guard lock(mutex_);
  if (status_ != Status::Unknown || track.mediaType != type) return false;
  // The track is matched against this reader's own probe, so one taken from another asset is
  // refused unless its ID, stream index and type all agree.
  const auto known = info_->trackWithID(track.trackID);
  return known && known->streamIndex == track.streamIndex && known->mediaType == type;
}

VideoTrackOutput* AssetReader::addVideoOutput(const AssetTrack& track, VideoOutputSettings settings) {
  if (!canAddOutput(track, MediaType::Video)) return nullptr;
  // The output gets the probe's copy of the track, so fields the caller altered in its own do not
  // reach it.
  auto* out = new VideoTrackOutput(this, *info_->trackWithID(track.trackID), settings);
  outputs_.emplace_back(out);
  return out;
}

AudioTrackOutput* AssetReader::addAudioOutput(const AssetTrack& track, AudioOutputSettings settings) {
  if (!canAddOutput(track, MediaType::Audio)) return nullptr;
  // Zero passes because it asks for the track's own value.
  if (settings.sampleRate < 0 || settings.channelCount < 0 || settings.channelCount > 64) return nullptr;
  auto* out = new AudioTrackOutput(this, *info_->trackWithID(track.trackID), settings);
  outputs_.emplace_back(out);
  return out;
}

bool AssetReader::startReading() {
  {
    std::lock_guard lock(mutex_);
    if (status_ != Status::Unknown) return status_ == Status::Reading;
    if (outputs_.empty()) {
      status_ = Status::Failed;
      error_ = MediaError::make(MediaError::InvalidArgument, QStringLiteral("The reader has no output."));
      return false;
    }
  }
  // An unusable range (invalid, negative, or not finite) reads everything; a range past the end
  // simply yields nothing.
  MediaTimeRange range = timeRange_;
  // A start of -1 s with a duration of 5 s therefore reads the whole file, not its first 4 s.
  if (!range.start.isNumeric() || range.start < MediaTime::zero()) range = MediaTimeRange::invalid();
  if (range.start.isValid() && !range.duration.isNumeric()) range.duration = MediaTime::positiveInfinity();
  if (range.duration.isNumeric() && range.duration < MediaTime::zero()) range = MediaTimeRange::invalid();

  // The outputs open without `mutex_` held, so status() does not block meanwhile.
  for (auto& out : outputs_) {
    if (auto err = out->open(info_->path, range)) {
      std::lock_guard lock(mutex_);
      status_ = Status::Failed;
      error_ = *err;
      return false;
    }
  }
  std::lock_guard lock(mutex_);
  status_ = Status::Reading;
  return true;
}

void AssetReader::cancelReading() {
  std::lock_guard lock(mutex_);
  // Cancelling before the start also counts: startReading then returns false.
  if (status_ == Status::Unknown || status_ == Status::Reading) status_ = Status::Cancelled;
}

AssetReader::Status AssetReader::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::optional<MediaError> AssetReader::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

bool AssetReader::isReading() const {
  std::lock_guard lock(mutex_);
  return status_ == Status::Reading;
}

void AssetReader::outputFinished() {
  std::lock_guard lock(mutex_);
  if (status_ != Status::Reading) return;
  // This counts calls, so an output must report its end only once. With two outputs the first call
  // leaves Reading, the second gives Completed.
  if (++finishedOutputs_ >= static_cast<int>(outputs_.size())) status_ = Status::Completed;
}

void AssetReader::fail(const MediaError& error) {
  std::lock_guard lock(mutex_);
  // Only the first failure is kept; one that comes after a cancel is dropped.
  if (status_ != Status::Reading) return;
  status_ = Status::Failed;
  error_ = error;
}

}  // namespace tovalen
