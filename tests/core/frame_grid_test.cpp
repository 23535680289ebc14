// Pictures that come once a frame or less often land on a grid of frames as ffmpeg 5.1's
// conversion to that rate lands them: the sequences below are what `ffmpeg -i FILE -r RATE` showed
// on each frame of movies whose pictures each carried their own number. Denser pictures show on
// the frames they start nearest. A reader that starts in the middle of the pictures chooses as a
// reader from their start does.
#include "core/frame_grid.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovalen {
namespace {

struct Picture {
  MediaTime start, duration;
};

// COUNT pictures I / RATE s, each lasting 1 / RATE s as its stream states.
std::vector<Picture> regular(int count, int rate) {
  std::vector<Picture> out;
  for (int i = 0; i < count; ++i) out.push_back({MediaTime::make(i, rate), MediaTime::make(1, rate)});
  return out;
}

// The picture each frame from 0 shows, reading the pictures in order from the run's start.
std::vector<int> shown(const std::vector<Picture>& pictures, const MediaTime& frame, const MediaTime& nominal, int frames) {
  PictureChoice choice(frame, nominal);
  choice.startRun(0);
  std::vector<int> out;
  size_t next = 0;
  for (int k = 0; k < frames; ++k) {
    while (!choice.decides(k)) {
      if (next < pictures.size()) {
        choice.offer(int64_t(next), pictures[next].start, pictures[next].duration);
        ++next;
      } else {
        choice.endPictures();
      }
    }
    out.push_back(int(choice.shown(k)));
    choice.forgetBefore(k);
  }
  return out;
}

struct Case {
  const char* what;
  std::vector<Picture> pictures;
  int rate;
  MediaTime nominal;
  std::vector<int> shown;
};

std::vector<Case> cases() {
  // A Matroska file of a 24 fps movie written at 60 fps keeps only the pictures that change, at
  // times rounded to its milliseconds, each stated to last 16 ms.
  std::vector<Picture> changed;
  for (int ms : {14, 64, 97, 147, 181, 231, 264, 314, 347, 397, 431, 481, 514, 564, 597, 647, 681, 731, 764, 814})
    changed.push_back({MediaTime::make(ms, 1000), MediaTime::make(16, 1000)});
  // An MPEG-TS file of a 30 fps movie whose pictures are up to 16 ms off its grid states its clock
  // as its rate: its pictures state no duration, and its own frame is a tick of 1/90000 s, which
  // ffmpeg's conversion lasts each of them, showing each on a frame of its own and holding the one
  // before over a gap, however early it comes after one that came late.
  std::vector<Picture> jittered;
  for (int ticks : {1920, 6163, 6664, 10944, 15150, 15653, 19968, 24137, 24641, 28992, 33124, 33630, 38016, 42111, 42620, 47040,
                    51097, 51610, 56065, 60083})
    jittered.push_back({MediaTime::make(ticks, 90000), MediaTime::invalid()});
  return {
      {"10 fps at 24", regular(20, 10), 24, MediaTime::make(1, 10),
       {0, 0, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 7, 7, 8, 8, 9, 9, 9}},
      {"10 fps at 30", regular(20, 10), 30, MediaTime::make(1, 10), {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}},
      {"15 fps at 24", regular(30, 15), 24, MediaTime::make(1, 15),
       {0, 0, 1, 1, 2, 3, 3, 4, 5, 5, 6, 6, 7, 8, 8, 9, 10, 10, 11, 11, 12, 13, 13, 14}},
      {"changed pictures at 60", changed, 60, MediaTime::make(1, 60),
       {0, 0, 0, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4, 5, 5, 6, 6, 6, 7, 7, 8, 8, 8, 9, 9, 10, 10, 10, 11, 11}},
      {"changed pictures at 24", changed, 24, MediaTime::make(1, 60), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      // Denser pictures: the nearest, the earlier at a tie. ffmpeg's conversion shows 0 1 2 4 7 9
      // 12 ... at 24 fps and 0 1 2 3 5 7 9 ... at 30, up to two frames behind.
      {"60 fps at 24", regular(30, 60), 24, MediaTime::make(1, 60), {0, 2, 5, 7, 10, 12, 15, 17, 20, 22, 25, 27}},
      {"60 fps at 30", regular(40, 60), 30, MediaTime::make(1, 60), {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26}},
      {"30 fps at 24", regular(45, 30), 24, MediaTime::make(1, 30),
       {0, 1, 2, 4, 5, 6, 7, 9, 10, 11, 12, 14, 15, 16, 17, 19, 20, 21, 22, 24, 25, 26, 27, 29}},
      {"pictures lasting a tick at 30", jittered, 30, MediaTime::make(1, 90000), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      {"pictures lasting a tick at 60", jittered, 60, MediaTime::make(1, 90000),
       {0, 0, 0, 0, 2, 2, 2, 3, 3, 3, 5, 5, 5, 6, 6, 7, 8, 8, 8, 9, 9, 10, 11, 11, 11, 12, 12, 13}},
  };
}

TEST(FrameGrid, PicturesLandWhereFfmpegsConversionLandsThemOrOnTheirNearestFrames) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shown(c.pictures, MediaTime::make(1, c.rate), c.nominal, int(c.shown.size())), c.shown);
  }
}

// A reader that starts a few frames before each frame, its pictures from the one showing there,
// shows what the reader from the run's start shows.
TEST(FrameGrid, AReaderStartingMidwayChoosesAsOneFromTheStart) {
  std::vector<Case> all = cases();
  all.push_back({"25 fps at 24", regular(120, 25), 24, MediaTime::make(1, 25), {}});
  all.push_back({"24 fps at 25", regular(120, 24), 25, MediaTime::make(1, 24), {}});
  all.push_back({"30 fps at 30", regular(60, 30), 30, MediaTime::make(1, 30), {}});
  for (const Case& c : all) {
    SCOPED_TRACE(c.what);
    const MediaTime frame = MediaTime::make(1, c.rate);
    const int frames = int(c.pictures.back().start.seconds() * c.rate);
    const std::vector<int> truth = shown(c.pictures, frame, c.nominal, frames);
    for (int k = 0; k < frames; ++k) {
      PictureChoice choice(frame, c.nominal);
      // The picture showing four frames before K, or the first.
      const MediaTime from = frame.multiply(k - 4, 1);
      size_t next = 0;
      while (next + 1 < c.pictures.size() && c.pictures[next + 1].start <= from) ++next;
      if (next == 0)
        choice.startRun(0);
      else
        choice.resumeRun(0);
      // Past the last picture, the pictures end, as for the reader from the start.
      while (!choice.decides(k)) {
        if (next < c.pictures.size()) {
          choice.offer(int64_t(next), c.pictures[next].start, c.pictures[next].duration);
          ++next;
        } else {
          choice.endPictures();
        }
      }
      EXPECT_EQ(choice.shown(k), truth[size_t(k)]) << "frame " << k;
    }
  }
}

TEST(FrameGrid, FramesOfTimes) {
  const FrameGrid grid(MediaTime::make(1, 24), MediaTime::invalid());
  EXPECT_EQ(grid.frameAt(MediaTime::make(25, 600)), 1);
  EXPECT_EQ(grid.frameAt(MediaTime::make(12, 600)), 0);  // half a frame: the earlier
  EXPECT_EQ(grid.frameAt(MediaTime::make(13, 600)), 1);
  EXPECT_EQ(grid.frameAt(MediaTime::make(-13, 600)), -1);
  EXPECT_EQ(grid.lastFrameBefore(MediaTime::make(1, 24)), 0);
  EXPECT_EQ(grid.lastFrameBefore(MediaTime::make(26, 600)), 1);
  EXPECT_EQ(grid.timeOf(48), MediaTime::make(2, 1));
}

}  // namespace
}  // namespace tovalen
