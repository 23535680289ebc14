// Draws every piece of the kit in its states on a sheet background and keeps the pictures (ratio
// 1 and 2) under the build's artefacts folder, for a person to look at; checks that the ratio-2
// picture is drawn at that ratio (detail finer than 2 x 2 pixels), not enlarged.
#include "ui/kit/dividers.h"
#include "ui/kit/empty_drop_zone.h"
#include "ui/kit/fonts.h"
#include "ui/kit/glass_chip.h"
#include "ui/kit/glass_pill.h"
#include "ui/kit/glowing_button.h"
#include "ui/kit/icons.h"
#include "ui/kit/glowing_field.h"
#include "ui/kit/motion.h"
#include "ui/kit/option_pill.h"
#include "ui/kit/pro_text_button.h"
#include "ui/kit/sheet_card.h"
#include "ui/kit/sheet_header.h"
#include "ui/kit/sheet_host.h"
#include "ui/kit/theme.h"
#include "ui/kit/video_glass_slider.h"

#include "kit_test_support.h"

#include <QDir>
#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace tovalen;

namespace {

// Delivers an enter event straight to the widget, so the hovered look needs no real pointer.
// sendEvent returns only after the event is handled, which is why the event can live on the stack.
// No leave event follows, so the widget stays hovered for the picture.
void hover(QWidget* w) {
  QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(w, &e);
}

// Only WindowText is changed, on a copy of the label's palette, so the white text set on the page
// does not reach captions. The label has no parent until a layout takes it in.
QLabel* caption(const QString& text) {
  auto* l = new QLabel(text);
  l->setFont(KitFont::style(TextStyle::Caption));
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, NamedColor::secondary());
  l->setPalette(pal);
  return l;
}

// Adds a caption and, below it, an empty horizontal layout for the caller to fill. The new layout
// belongs to the column at once, so widgets put into it become children of the page and are freed
// with it.
QHBoxLayout* row(QVBoxLayout* into, const QString& title) {
  into->addWidget(caption(title));
  auto* r = new QHBoxLayout;
  r->setSpacing(18);
  into->addLayout(r);
  return r;
}

// Every piece, each state side by side.
std::unique_ptr<QWidget> gallery() {
  auto page = std::make_unique<QWidget>();
  page->setAutoFillBackground(true);
  QPalette pal = page->palette();
  pal.setColor(QPalette::Window, Theme::sheetBackground());
  pal.setColor(QPalette::WindowText, Qt::white);
  pal.setColor(QPalette::Text, Qt::white);
  page->setPalette(pal);
  // Installing the column on the page before anything is added gives everything below an owner:
  // the returned unique_ptr frees the whole tree.
  auto* col = new QVBoxLayout(page.get());
  col->setContentsMargins(24, 24, 24, 24);
  col->setSpacing(10);

  auto* texts = row(col, QStringLiteral("Text buttons: plain, hovered, pressed, prominent, destructive, disabled"));
  auto* plainHover = new ProTextButton(QStringLiteral("1.0s"));
  auto* plainDown = new ProTextButton(QStringLiteral("2.0s"));
  auto* off = new ProTextButton(QStringLiteral("Off"));
  off->setEnabled(false);
  // The order follows the caption from left to right: the first flag gives the prominent button,
  // the second the destructive one. Buttons whose state is set separately are named above, the
  // others are made in place.
  for (QWidget* w : std::initializer_list<QWidget*>{new ProTextButton(QStringLiteral("0.5s")), plainHover, plainDown,
                                                   new ProTextButton(QStringLiteral("Export"), true),
                                                   new ProTextButton(QStringLiteral("Delete"), false, true), off}) {
    texts->addWidget(w);
  }
  hover(plainHover);
  plainDown->setDown(true);
  texts->addStretch();

  auto* glows = row(col, QStringLiteral("Glowing buttons: rest, hovered, pressed, disabled, wide, stretching with text"));
  // Kept in order because the index decides the state set below: 0 at rest, 1 hovered, 2 hovered
  // and pressed, 3 disabled.
  std::vector<ShadowButton*> shadows;
  for (const char* s : {"scissors", "play.fill", "arrow.uturn.backward", "sparkles"}) {
    shadows.push_back(new ShadowButton(NamedColor::cyan(), 14, true, {}, QString::fromLatin1(s), QString::fromLatin1(s)));
    glows->addWidget(shadows.back());
  }
  auto* wide = new ShadowButton(NamedColor::orange(), 14, false, {}, QStringLiteral("crop"), QStringLiteral("Crop"));
  glows->addWidget(wide);
  auto* stretch = new GlowingProButton(NamedColor::purple(), 0, 0, 13);
  stretch->setText(QStringLiteral("Stretches"));
  // With a stretch factor of 1 against 0 for its neighbours, this button takes the row's spare
  // width, so the row gets no trailing stretch.
  glows->addWidget(stretch, 1);
  hover(shadows[1]);
  hover(shadows[2]);
  shadows[2]->setDown(true);
  shadows[3]->setEnabled(false);

  auto* chips = row(col, QStringLiteral("Glass chip, chip button, option pills (selected, not), glass pill"));
  chips->addWidget(new GlassChip(new QLabel(QStringLiteral("Chip")), NamedColor::cyan()));
  chips->addWidget(new GlassChipButton(QStringLiteral("play.rectangle.fill"), QStringLiteral("Render & Publish"),
                                       KitFont::system(13, QFont::DemiBold), NamedColor::red()));
  auto* video = new OptionPill(QStringLiteral("Video (MP4)"), Theme::accent());
  auto* audio = new OptionPill(QStringLiteral("Audio Only (M4A)"), Theme::accent());
  video->setSelected(true);
  // The two pills share a widget of their own, without margins, to sit 8 apart instead of the
  // row's 18.
  auto* pills = new QWidget;
  auto* pillRow = new QHBoxLayout(pills);
  pillRow->setContentsMargins(0, 0, 0, 0);
  pillRow->setSpacing(8);
  pillRow->addWidget(video);
  pillRow->addWidget(audio);
  chips->addWidget(pills);
  auto* pillContent = new QLabel(QStringLiteral("Opacity  100%"));
  chips->addWidget(new GlassPill(pillContent));
  chips->addStretch();

  auto* fields = row(col, QStringLiteral("Dividers, sliders (rest, hovered, dragging), inspector field"));
  fields->addWidget(new VerticalGlowDivider(28));
  auto* sliders = new QWidget;
  auto* sliderCol = new QVBoxLayout(sliders);
  sliderCol->setSpacing(10);
  std::vector<VideoGlassSlider*> ss;
  // All three sliders start alike except for their value. The second and third get their states at
  // the end of the function.
  for (float v : {0.2f, 0.5f, 0.8f}) {
    ss.push_back(new VideoGlassSlider(v, 0, 1, NamedColor::blue()));
    ss.back()->setFixedWidth(160);
    sliderCol->addWidget(ss.back());
  }
  sliderCol->addWidget(new GlowDivider(1));
  fields->addWidget(sliders);
  fields->addWidget(new FlexibleVerticalGlowDivider(1));
  fields->addWidget(new GlowingInspectorField(new QLineEdit(QStringLiteral("00:00:05:12"))));
  fields->addStretch();

  auto* sheets = row(col, QStringLiteral("Sheet header and card"));
  auto* sheetCol = new QVBoxLayout;
  sheetCol->addWidget(new SheetHeader(QStringLiteral("Create Short (9:16)"), QStringLiteral("crop"), {}));
  sheetCol->addWidget(new GlowDivider(0.5));
  auto* card = new SheetCard(QStringLiteral("Export Settings"));
  card->addContent(new QLabel(QStringLiteral("Format, resolution and range")));
  sheetCol->addWidget(card);
  sheets->addLayout(sheetCol);
  auto* zone = new EmptyDropZoneView({});
  sheets->addWidget(zone);

  auto* icons = row(col, QStringLiteral("Symbols"));
  auto* grid = new QGridLayout;
  grid->setSpacing(8);
  QStringList names = Icons::symbolNames();
  names.sort();
  for (int i = 0; i < names.size(); ++i) grid->addWidget(new Icons::IconView(names[i], 18, Qt::white), i / 32, i % 32);
  icons->addLayout(grid);
  icons->addStretch();

  // Comes after all the content, since the size hint depends on it. The width is at least 1100,
  // while the height stays the hint's: 900 x 700 would become 1100 x 700.
  page->resize(page->sizeHint().expandedTo(QSize(1100, 0)));
  page->show();
  // The slider states are set by their own events once laid out.
  hover(ss[1]);
  hover(ss[2]);
  // A press without a release keeps the slider in mid-drag while the page is drawn.
  QTest::mousePress(ss[2], Qt::LeftButton, {}, QPoint(20, 10));
  return page;
}

// Blocks of 2 x 2 pixels that are not all one colour: zero for a picture enlarged from ratio 1.
int finerThanTwoByTwo(const QImage& image) {
  // The blocks start at even coordinates, so each one covers exactly one source pixel of a picture
  // doubled by repeating pixels. An odd last column or line is left out: a width of 5 gives blocks
  // at 0 and 2.
  int blocks = 0;
  for (int y = 0; y + 1 < image.height(); y += 2) {
    for (int x = 0; x + 1 < image.width(); x += 2) {
      const QRgb a = image.pixel(x, y);
      if (image.pixel(x + 1, y) != a || image.pixel(x, y + 1) != a || image.pixel(x + 1, y + 1) != a) ++blocks;
    }
  }
  return blocks;
}

}  // namespace

TEST(KitGalleryTest, DrawsEveryPieceSharpAtRatioTwo) {
  // Must come before gallery(), which sends the hover and press events: with animations off the
  // controls jump to their final look instead of being caught part-way.
  ButtonMotion::setAnimationsEnabled(false);
  auto page = gallery();
  QDir().mkpath(QStringLiteral(TOVALEN_KIT_PICTURES));
  for (double dpr : {1.0, 2.0}) {
    const QImage shot = kit_test::render(*page, dpr);
    ASSERT_EQ(shot.size(), page->size() * dpr);
    const QString file = QStringLiteral(TOVALEN_KIT_PICTURES "/kit_gallery@%1x.png").arg(int(dpr));
    EXPECT_TRUE(shot.save(file)) << file.toStdString();
  }
  // A symbol and a text drawn at ratio 2 carry detail at the device's own pixels.
  Icons::IconView icon(QStringLiteral("scissors"), 24, Qt::white);
  EXPECT_GT(finerThanTwoByTwo(kit_test::render(icon, 2)), 20);
  ProTextButton text(QStringLiteral("Export"));
  // No layout sizes this button, and render() draws a widget at its current size.
  text.resize(text.sizeHint());
  EXPECT_GT(finerThanTwoByTwo(kit_test::render(text, 2)), 20);
  ButtonMotion::setAnimationsEnabled(true);
}

TEST(KitGalleryTest, SheetOverItsWindow) {
  ButtonMotion::setAnimationsEnabled(false);
  QWidget window;
  window.setAutoFillBackground(true);
  QPalette pal = window.palette();
  pal.setColor(QPalette::Window, Theme::timelineBackground());
  window.setPalette(pal);
  window.resize(720, 460);
  auto* zone = new EmptyDropZoneView({}, &window);
  // Placed by hand in the middle of the 720 x 460 window: 110 is left free at each side and 20
  // above and below.
  zone->setGeometry(110, 20, 500, 420);
  window.show();

  auto* sheet = new QWidget;
  sheet->setFixedWidth(420);
  auto* col = new QVBoxLayout(sheet);
  col->setContentsMargins(0, 0, 0, 20);
  // The header's close action needs the host, which exists only once the finished sheet is
  // presented. The lambda captures this variable by reference and so reads the value assigned
  // later.
  SheetHost* host = nullptr;
  col->addWidget(new SheetHeader(QStringLiteral("Export"), QStringLiteral("square.and.arrow.up"), [&] { host->dismiss(); }));
  col->addWidget(new GlowDivider(0.5));
  auto* card = new SheetCard(QStringLiteral("Export Settings"));
  auto* pills = new QWidget;
  auto* pillRow = new QHBoxLayout(pills);
  pillRow->setContentsMargins(0, 0, 0, 0);
  auto* mp4 = new OptionPill(QStringLiteral("Video (MP4)"), Theme::accent());
  mp4->setSelected(true);
  pillRow->addWidget(mp4);
  pillRow->addWidget(new OptionPill(QStringLiteral("Audio Only (M4A)"), Theme::accent()));
  pillRow->addStretch();
  card->addContent(pills);
  // The header and divider run the sheet's full width, while this box insets the card by 20 on
  // each side.
  auto* cardBox = new QHBoxLayout;
  cardBox->setContentsMargins(20, 0, 20, 0);
  cardBox->addWidget(card);
  col->addLayout(cardBox);
  host = SheetHost::present(&window, sheet);

  // At ratio 1 a pixel's position equals its position in the window, so widget coordinates can be
  // used directly below.
  const QImage behind = kit_test::render(window, 1);
  // Outside the sheet the window is dimmed; the sheet's own background is the sheet colour.
  const QColor dimmed = behind.pixelColor(5, 450);
  // The sampled point lies left of the drop zone, which starts at 110, so it shows the bare window
  // background. Lightness is a whole number, so adding 1 means no lighter than the original.
  EXPECT_LT(dimmed.lightness(), Theme::timelineBackground().lightness() + 1);
  const QRect s = host->sheetGeometry();
  // Three pixels in from the left edge is still within the 20 margin beside the card, where the
  // sheet's own colour shows.
  EXPECT_TRUE(kit_test::sameColour(behind.pixelColor(s.left() + 3, s.center().y()), Theme::sheetBackground(), 2));
  QDir().mkpath(QStringLiteral(TOVALEN_KIT_PICTURES));
  for (double dpr : {1.0, 2.0}) {
    EXPECT_TRUE(kit_test::render(window, dpr).save(QStringLiteral(TOVALEN_KIT_PICTURES "/sheet_over_window@%1x.png").arg(int(dpr))));
  }
  ButtonMotion::setAnimationsEnabled(true);
}
