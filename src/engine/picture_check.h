// The one check of a picture before it is placed on the timeline, shared by every way of placing
// one (the still-image import, image overlays and their replaced pictures, slideshows and story
// images) and by the media check before a frame is written.
//
// The picture is read and decoded whole, as the compositor will draw it: a picture over the pixel
// limit, one whose data ends or breaks before its last row (half a PNG, a WebP, a JPEG, which its
// decoder would draw grey below the cut, or a BMP, whose rows after the cut would be memory nobody
// filled), a file of another kind, a missing file, a FIFO or a device are each refused with the
// reason, naming the file. The picture decoded is kept for its drawing
// (image::readImageFileToDraw), so the check does not decode it a second time. Blocking, and a
// large picture takes a while: call it on a worker.
#pragma once

#include <QSize>
#include <QString>
#include <QUrl>

#include <optional>

namespace tovalen {

/// What the check found of one picture.
struct CheckedPicture {
  QSize size;                      ///< upright, in pixels, as drawn; invalid when refused
  std::optional<QString> refusal;  ///< why it cannot be drawn, naming the file
  bool readAnew = false;           ///< read from its file for this check and kept, not found kept
};

/// The picture at URL read as the compositor draws it.
CheckedPicture checkPicture(const QUrl& url);
/// Lets go of the picture at URL that a check read anew and kept for a drawing that is not to
/// come (the work it was checked for was called off).
void releaseCheckedPicture(const QUrl& url);

}  // namespace tovalen
