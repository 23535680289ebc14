// The pixel size of a picture file, read from its header alone.
//
// Image clips are sized from their picture when they are refitted, on the main thread: only the
// file's header is read (a 50-megapixel photo is never decoded for it), and only a local regular
// file is opened, so a FIFO or a device named by a project cannot block the editor. The size is
// the picture as shown, after its EXIF orientation, as the compositor draws it. (A picture added
// or replaced is checked whole on a worker first, picture_check.h, which gives its size.)
#pragma once

#include <QSize>
#include <QUrl>

#include <optional>

namespace tovalen {

/// The width and height in pixels of the picture at URL as shown (a quarter turn in its EXIF
/// orientation swaps them); nothing when URL is not a local regular file or its header cannot
/// be read as a picture.
std::optional<QSize> readImagePixelSize(const QUrl& url);

}  // namespace tovalen
