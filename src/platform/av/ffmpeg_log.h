// FFmpeg's own log output for the whole process.
//
// Left alone, libavformat, libavcodec and libx264 print banners ("264 - core ..."), statistics
// and demuxer warnings straight to stderr, mixed into our log. Every demuxer and muxer of the
// media layer is opened through `FFmpegInput::open` or `AssetWriter::create`, and both call
// `quietFFmpegLog` first, so the program, its tools and the tests print FFmpeg's errors only,
// and of those not the decoders' complaints about each damaged packet.
#pragma once

namespace tovalen {

/// Limits FFmpeg's log to errors, and leaves out the decoders' (the readers say once per file and
/// stream what they skipped); the first call does it, later calls cost one atomic read.
void quietFFmpegLog();

}  // namespace tovalen
