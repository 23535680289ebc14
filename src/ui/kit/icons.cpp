/*
 * Turns a symbol name into a coloured, cached picture. A name goes through fileFor() to an SVG
 * resource; pixmap() loads that drawing, sets its stroke width, renders it at the device's pixel
 * count and colours it; paint() fits the result into a box. IconView is a widget around paint()
 * for places that need a symbol in a layout. A failure travels the same path as an empty value: no
 * file gives a null pixmap, and a null pixmap paints nothing. The name table and QPixmapCache are
 * the only state shared between calls.
 */
#include "ui/kit/icons.h"

#include "ui/kit/accessibility.h"
#include "ui/kit/glass.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <cmath>

namespace tovalen::Icons {

namespace {

// Symbol name -> file under :/kit/icons (from the vendored set; its licence is beside the files).
const QHash<QString, QString>& table() {
  // Built on the first call and only read afterwards. Several names may share one drawing: "photo"
  // and "photo.artframe" both give outline-photo.svg. The reverse does not work: with a name
  // listed twice, the later entry replaces the earlier one. A name missing here draws nothing and
  // raises no error, so a new symbol needs its entry here and its file among the resources.
  static const QHash<QString, QString> t = {
      {QStringLiteral("checkmark.circle.fill"), QStringLiteral("filled-circle-check.svg")},
      {QStringLiteral("checkmark.circle"), QStringLiteral("outline-circle-check.svg")},
      {QStringLiteral("checkmark"), QStringLiteral("outline-check.svg")},
      {QStringLiteral("camera"), QStringLiteral("outline-camera.svg")},
      {QStringLiteral("xmark"), QStringLiteral("outline-x.svg")},
      {QStringLiteral("xmark.circle"), QStringLiteral("outline-circle-x.svg")},
      {QStringLiteral("xmark.circle.fill"), QStringLiteral("filled-circle-x.svg")},
      {QStringLiteral("arrow.up.left.and.arrow.down.right.circle.fill"), QStringLiteral("outline-arrows-diagonal.svg")},
      {QStringLiteral("arrow.up.left.and.arrow.down.right"), QStringLiteral("outline-arrows-diagonal.svg")},
      {QStringLiteral("photo.badge.plus"), QStringLiteral("outline-photo-plus.svg")},
      {QStringLiteral("arrow.up"), QStringLiteral("outline-arrow-up.svg")},
      {QStringLiteral("arrow.down"), QStringLiteral("outline-arrow-down.svg")},
      {QStringLiteral("arrow.right"), QStringLiteral("outline-arrow-right.svg")},
      {QStringLiteral("arrow.down.circle"), QStringLiteral("outline-circle-arrow-down.svg")},
      {QStringLiteral("speaker.slash.fill"), QStringLiteral("outline-volume-3.svg")},
      {QStringLiteral("speaker.slash"), QStringLiteral("outline-volume-3.svg")},
      {QStringLiteral("speaker.wave.1.fill"), QStringLiteral("outline-volume-2.svg")},
      {QStringLiteral("speaker.wave.2.fill"), QStringLiteral("outline-volume.svg")},
      {QStringLiteral("rectangle.portrait.rotate"), QStringLiteral("outline-rectangle-vertical.svg")},
      {QStringLiteral("rectangle.landscape.rotate"), QStringLiteral("outline-rectangle.svg")},
      {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("filled-alert-triangle.svg")},
      {QStringLiteral("exclamationmark.triangle"), QStringLiteral("outline-alert-triangle.svg")},
      {QStringLiteral("exclamationmark.circle"), QStringLiteral("outline-alert-circle.svg")},
      {QStringLiteral("pencil.tip"), QStringLiteral("outline-pencil.svg")},
      {QStringLiteral("pencil"), QStringLiteral("outline-pencil.svg")},
      {QStringLiteral("highlighter"), QStringLiteral("outline-highlight.svg")},
      {QStringLiteral("eraser"), QStringLiteral("outline-eraser.svg")},
      {QStringLiteral("pencil.tip.crop.circle.fill"), QStringLiteral("outline-writing.svg")},
      {QStringLiteral("eye"), QStringLiteral("outline-eye.svg")},
      {QStringLiteral("eye.fill"), QStringLiteral("filled-eye.svg")},
      {QStringLiteral("eye.slash.fill"), QStringLiteral("outline-eye-off.svg")},
      {QStringLiteral("waveform.and.mic"), QStringLiteral("outline-microphone.svg")},
      {QStringLiteral("waveform"), QStringLiteral("outline-wave-sine.svg")},
      {QStringLiteral("mic.fill"), QStringLiteral("filled-microphone.svg")},
      {QStringLiteral("square.and.arrow.up"), QStringLiteral("outline-share.svg")},
      {QStringLiteral("square.and.arrow.down"), QStringLiteral("outline-download.svg")},
      {QStringLiteral("sparkles"), QStringLiteral("outline-sparkles.svg")},
      {QStringLiteral("slider.horizontal.3"), QStringLiteral("outline-adjustments-horizontal.svg")},
      {QStringLiteral("slider.horizontal.below.rectangle"), QStringLiteral("outline-adjustments-alt.svg")},
      {QStringLiteral("rectangle.roundedtop"), QStringLiteral("outline-app-window.svg")},
      {QStringLiteral("rectangle"), QStringLiteral("outline-rectangle.svg")},
      {QStringLiteral("scope"), QStringLiteral("outline-scope.svg")},
      {QStringLiteral("plus.square.on.square"), QStringLiteral("outline-copy-plus.svg")},
      {QStringLiteral("play.rectangle.fill"), QStringLiteral("filled-brand-youtube.svg")},
      {QStringLiteral("play.fill"), QStringLiteral("filled-player-play.svg")},
      {QStringLiteral("pause.fill"), QStringLiteral("filled-player-pause.svg")},
      {QStringLiteral("photo.stack"), QStringLiteral("outline-photo-scan.svg")},
      {QStringLiteral("photo.artframe"), QStringLiteral("outline-photo.svg")},
      {QStringLiteral("photo"), QStringLiteral("outline-photo.svg")},
      {QStringLiteral("film.stack"), QStringLiteral("outline-movie.svg")},
      {QStringLiteral("film"), QStringLiteral("outline-movie.svg")},
      {QStringLiteral("line.diagonal"), QStringLiteral("outline-line.svg")},
      {QStringLiteral("folder.badge.plus"), QStringLiteral("outline-folder-plus.svg")},
      {QStringLiteral("doc.on.doc"), QStringLiteral("outline-copy.svg")},
      {QStringLiteral("doc.text"), QStringLiteral("outline-file-text.svg")},
      {QStringLiteral("arrow.down.doc"), QStringLiteral("outline-file-download.svg")},
      {QStringLiteral("delete.left"), QStringLiteral("outline-backspace.svg")},
      {QStringLiteral("crop"), QStringLiteral("outline-crop.svg")},
      {QStringLiteral("cpu"), QStringLiteral("outline-cpu.svg")},
      {QStringLiteral("bolt.trianglebadge.exclamationmark"), QStringLiteral("outline-bolt-off.svg")},
      {QStringLiteral("bolt.fill"), QStringLiteral("filled-bolt.svg")},
      {QStringLiteral("bolt"), QStringLiteral("outline-bolt.svg")},
      {QStringLiteral("cloud"), QStringLiteral("outline-cloud.svg")},
      {QStringLiteral("paintbrush"), QStringLiteral("outline-brush.svg")},
      {QStringLiteral("arrow.left.and.right"), QStringLiteral("outline-arrows-horizontal.svg")},
      {QStringLiteral("wand.and.stars"), QStringLiteral("outline-wand.svg")},
      {QStringLiteral("text.badge.xmark"), QStringLiteral("outline-text-decrease.svg")},
      {QStringLiteral("text.badge.checkmark"), QStringLiteral("outline-text-plus.svg")},
      {QStringLiteral("textformat"), QStringLiteral("outline-typography.svg")},
      {QStringLiteral("keyboard"), QStringLiteral("outline-keyboard.svg")},
      {QStringLiteral("star.fill"), QStringLiteral("filled-star.svg")},
      {QStringLiteral("square.on.circle"), QStringLiteral("outline-shape.svg")},
      {QStringLiteral("square.grid.2x2"), QStringLiteral("outline-layout-grid.svg")},
      {QStringLiteral("square.3.layers.3d.top.filled"), QStringLiteral("outline-stack-front.svg")},
      {QStringLiteral("square.3.layers.3d.bottom.filled"), QStringLiteral("outline-stack-back.svg")},
      {QStringLiteral("square.2.layers.3d.top.filled"), QStringLiteral("outline-stack-pop.svg")},
      {QStringLiteral("square.2.layers.3d.bottom.filled"), QStringLiteral("outline-stack-push.svg")},
      {QStringLiteral("sidebar.right"), QStringLiteral("outline-layout-sidebar-right.svg")},
      {QStringLiteral("scissors.badge.ellipsis"), QStringLiteral("outline-cut.svg")},
      {QStringLiteral("scissors"), QStringLiteral("outline-scissors.svg")},
      {QStringLiteral("rectangle.stack"), QStringLiteral("outline-stack-2.svg")},
      {QStringLiteral("rectangle.split.2x1"), QStringLiteral("outline-layout-columns.svg")},
      {QStringLiteral("rectangle.on.rectangle"), QStringLiteral("outline-picture-in-picture.svg")},
      {QStringLiteral("rectangle.fill"), QStringLiteral("filled-square.svg")},
      {QStringLiteral("plus.rectangle.on.rectangle"), QStringLiteral("outline-library-plus.svg")},
      {QStringLiteral("plus.magnifyingglass"), QStringLiteral("outline-zoom-in.svg")},
      {QStringLiteral("minus.magnifyingglass"), QStringLiteral("outline-zoom-out.svg")},
      {QStringLiteral("plus"), QStringLiteral("outline-plus.svg")},
      {QStringLiteral("person.crop.rectangle.badge.plus"), QStringLiteral("outline-user-plus.svg")},
      {QStringLiteral("person.crop.rectangle"), QStringLiteral("outline-user-square.svg")},
      {QStringLiteral("person.crop.circle.dashed"), QStringLiteral("outline-user-circle.svg")},
      {QStringLiteral("moon.fill"), QStringLiteral("filled-moon.svg")},
      {QStringLiteral("link"), QStringLiteral("outline-link.svg")},
      {QStringLiteral("snowflake"), QStringLiteral("outline-snowflake.svg")},
      {QStringLiteral("trash"), QStringLiteral("outline-trash.svg")},
      {QStringLiteral("folder"), QStringLiteral("outline-folder.svg")},
      {QStringLiteral("clipboard"), QStringLiteral("outline-clipboard.svg")},
      {QStringLiteral("graduationcap.fill"), QStringLiteral("outline-school.svg")},
      {QStringLiteral("gamecontroller.fill"), QStringLiteral("outline-device-gamepad.svg")},
      {QStringLiteral("face.smiling.inverse"), QStringLiteral("filled-mood-smile.svg")},
      {QStringLiteral("face.smiling"), QStringLiteral("outline-mood-smile.svg")},
      {QStringLiteral("ellipsis"), QStringLiteral("outline-dots.svg")},
      {QStringLiteral("circle.lefthalf.filled"), QStringLiteral("outline-contrast.svg")},
      {QStringLiteral("circle"), QStringLiteral("outline-circle.svg")},
      {QStringLiteral("captions.bubble"), QStringLiteral("outline-message-2.svg")},
      {QStringLiteral("camera.filters"), QStringLiteral("outline-filters.svg")},
      {QStringLiteral("arrow.uturn.forward"), QStringLiteral("outline-arrow-forward-up.svg")},
      {QStringLiteral("arrow.uturn.backward"), QStringLiteral("outline-arrow-back-up.svg")},
      {QStringLiteral("arrow.right.to.line"), QStringLiteral("outline-arrow-bar-to-right.svg")},
      {QStringLiteral("arrow.right.and.line.vertical.and.arrow.left"), QStringLiteral("outline-arrows-join.svg")},
      {QStringLiteral("arrow.left.to.line.compact"), QStringLiteral("outline-arrow-bar-to-left.svg")},
      {QStringLiteral("arrow.left.to.line"), QStringLiteral("outline-arrow-bar-to-left.svg")},
      {QStringLiteral("arrow.2.squarepath"), QStringLiteral("outline-repeat.svg")},
  };
  // Returned by reference, so that the constFind() and constEnd() calls in fileFor() work on the
  // same hash and their iterators can be compared.
  return t;
}

}  // namespace

// In the hash's arbitrary order; a caller that shows or compares the list has to sort it.
QStringList symbolNames() { return table().keys(); }

// The match is exact, including case: "xmark" gives ":/kit/icons/outline-x.svg", while an unknown
// name gives an empty string, which pixmap() takes as its sign to stop.
QString fileFor(const QString& symbol) {
  const auto it = table().constFind(symbol);
  return it == table().constEnd() ? QString() : QStringLiteral(":/kit/icons/") + *it;
}

// Returns a null pixmap for an unknown symbol, a size of 0 or less, a file that does not open or a
// drawing that does not parse. None of these failures is cached, so a later call tries again. The
// result is a square of SIZE points, rounded up to whole device pixels.
QPixmap pixmap(const QString& symbol, double size, const QColor& colour, double dpr, Weight weight) {
  const QString file = fileFor(symbol);
  if (file.isEmpty() || size <= 0) return {};
  // Each argument that changes the pixels is in the key. It holds the symbol and not the file, so
  // two names for one drawing are cached separately. The colour goes in as 64-bit hex with its
  // alpha, which keeps shades apart that differ only in opacity.
  const QString key = QStringLiteral("icon:%1:%2@%3#%4/%5")
                          .arg(symbol)
                          .arg(size)
                          .arg(dpr)
                          .arg(colour.rgba64(), 0, 16)
                          .arg(int(weight));
  QPixmap cached;
  if (QPixmapCache::find(key, &cached)) return cached;
  QFile svg(file);
  if (!svg.open(QIODevice::ReadOnly)) return {};
  QByteArray data = svg.readAll();
  // The drawings are stroked 2 units wide on a 24-unit grid; the weight thins or thickens them.
  static constexpr const char* kStroke[] = {"1.25", "2", "2.25", "2.5"};
  // A plain text replacement in the SVG source: only the exact attribute with the value 2 is
  // changed, so a drawing without it looks the same at each weight. WEIGHT indexes kStroke
  // directly and has to lie between 0 and 3. At index 2 a symbol of size 16 gets lines of 2.25 *
  // 16 / 24 = 1.5 points.
  data.replace("stroke-width=\"2\"", QByteArray("stroke-width=\"") + kStroke[int(weight)] + "\"");
  QSvgRenderer renderer(data);
  if (!renderer.isValid()) return {};
  // Rounded up so that the drawing never gets fewer pixels than it needs: size 13 at a ratio of
  // 1.5 is 19.5, hence 20 pixels. The pixmap then measures 13.33 points, slightly more than asked
  // for, which paint() evens out.
  const int pixels = int(std::ceil(size * dpr));
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    // Drawn at the device's own pixel count, then coloured through its coverage.
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, pixels, pixels));
    // SourceIn keeps the alpha already drawn and replaces the colour, so the colours inside the
    // SVG do not matter. A pixel half covered by a line ends up with half of COLOUR's alpha, which
    // keeps the edges smooth.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), colour);
  }
  // Set only after the drawing is done. With the ratio set earlier, the painter would work in
  // points, and a rectangle measured in pixels would reach past the image: at a ratio of 2 it
  // would be twice too large.
  image.setDevicePixelRatio(dpr);
  cached = QPixmap::fromImage(image);
  QPixmapCache::insert(key, cached);
  return cached;
}

// Fits the symbol into BOX without distortion, as a centred square of the shorter side: a box of
// 40 by 20 at the origin gets a 20 by 20 symbol starting at (10, 0). The square's side is also the
// size passed to pixmap(), so each box size has its own cached picture.
void paint(QPainter& p, const QString& symbol, const QRectF& box, const QColor& colour, Weight weight) {
  const double side = std::min(box.width(), box.height());
  const QPixmap pm = pixmap(symbol, side, colour, glass::pixelRatio(p), weight);
  // Covers an empty box as well as an unknown symbol: a side of 0 makes pixmap() return null.
  if (pm.isNull()) return;
  // The source rectangle is in the pixmap's own pixels, the target in the painter's units. Giving
  // both scales the rounded-up picture to exactly the requested square.
  p.drawPixmap(QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side), pm,
               QRectF(pm.rect()));
}

// The widget's size is fixed here for good, and paintEvent() fills that rectangle instead of using
// the exact SIZE. A size of 15.5 therefore makes a 16 by 16 widget with a symbol 16 wide.
IconView::IconView(const QString& symbol, double size, const QColor& colour, QWidget* parent, Weight weight)
    : QWidget(parent), symbol_(symbol), size_(size), colour_(colour), weight_(weight) {
  KitAccessibility::ensure();
  setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
  // Clicks pass through to the widget below, so an icon laid over a control does not block it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The new colour has its own cache key, so the symbol is rendered again the first time and then
// comes from the cache when the view switches back and forth.
void IconView::setColour(const QColor& colour) {
  colour_ = colour;
  update();
}

// Draws no background of its own, so with an unknown symbol the view stays blank but keeps its
// place in the layout.
void IconView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, symbol_, QRectF(rect()), colour_, weight_);
}

}  // namespace tovalen::Icons
