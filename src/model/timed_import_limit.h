// How much one timed import (the cues of a subtitle or transcript file, a slideshow, story images)
// may put on a timeline, and the words that refuse one that would put more.
//
// Each clip costs the timeline its track, and every rebuild of the playback composition copies it
// into the drawing instruction of each slice it spans (a slice ends wherever a clip starts or
// ends). An import is therefore measured by its slice entries: each of its clips once for every
// slice that its own clips cut it into. Clips that follow one another count once each; a clip
// counts once more for every start or end of another clip that falls inside it, so a file whose
// cues pile up on one another weighs what its rebuild costs, not what its length suggests (a few
// thousand cues each shown for an hour would otherwise make millions of copies).
//
// One limit serves every timed import, checked before any track is built; the readers of the
// files count as they read, so a file with more cues or entries than the limit is refused before
// its list is whole. At the limit a rebuild after an edit takes a few tenths of a second and the
// import, its rebuild, undo and save stay well under a gigabyte (bench/timed_imports).
#pragma once

#include <QString>
#include <QtGlobal>

namespace tovalen {

/// The most slice entries one timed import may add (see above): as many cues of a file whose cues
/// do not overlap, a third as many images of a slideshow that cross-fades from each to the next.
inline constexpr qsizetype kMaxTimedImportEntries = 25'000;

/// What a timed import places.
enum class TimedImportItems {
  cues,    ///< the cues of a subtitle or transcript file
  images,  ///< the images of a slideshow or of story scenes
};

/// The user's words for an import of ITEMS refused by kMaxTimedImportEntries, with the limit.
QString timedImportLimitMessage(TimedImportItems items);

}  // namespace tovalen
