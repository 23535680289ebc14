/*
 * Builds the help page once, in the constructor, from a static table of text. The version comes in
 * as an argument or from the bundle information and goes into the line under the brand title.
 * sections() supplies the guide, sectionView() turns each section into a heading with indented
 * entries, and bodyLabel() turns each description into a wrapped label. The finished page is
 * handed to the scroll area last, and a new guide entry needs only a new table row.
 */
#include "app/help_view.h"

#include "app/bundle_info.h"
#include "ui/editor/shell_look.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

#include <vector>

namespace tovalen {
namespace {

// Both texts are read as UTF-8; a newline in desc starts a new line on the page.
struct HelpItem {
  const char* title;
  const char* desc;
};

// The title carries its number as plain text: sections appear in table order, so moving one means
// renumbering by hand. The icon is the symbol name handed to look::symbolLabel.
struct HelpSection {
  const char* title;
  const char* icon;
  std::vector<HelpItem> items;
};

// The guide. Key names read the way this desktop writes them ("Ctrl+B").
const std::vector<HelpSection>& sections() {
  // Built on the first call and shared afterwards, so callers may hold the reference. Neighbouring
  // literals are joined with nothing between them, which is why a split sentence keeps its space
  // at the end of the first piece, as in "everything after " and "it to the left."
  static const std::vector<HelpSection> all = {
      {"1. Timeline & Basic Editing", "scissors",
       {{"Fluid Multi-Track Editing",
         "Stack unlimited video, audio, text, and image layers. Drag clips to move them, and drag the edges to trim."},
        {"Splitting Clips",
         "Position the playhead over a clip and click the Scissors icon (or press Ctrl+B) to split it into two segments."},
        {"Ripple Delete",
         "Select a clip and press Shift+Delete to remove it and automatically close the gap, shifting everything after "
         "it to the left."},
        {"Snap-to-Edge",
         "When dragging clips, the playhead automatically snaps to the nearest clip boundary so edits stay "
         "frame-perfect. Click the scope (\u2295) icon in the bottom-right corner of the timeline\u2014or press "
         "S\u2014to toggle snapping on and off."},
        {"Clip Context Menu",
         "Right-click any clip to access a full action menu: Split at Playhead, Join with Next, Duplicate, Mute Audio, "
         "Delete, Ripple Delete, and Insert Gap at Playhead."},
        {"Lane Labels & Controls",
         "Each timeline lane shows a smart label\u2014V (video), A (audio), T (title), O (image overlay)\u2014followed "
         "by relevant controls. Video lanes show an eye icon to hide/show. Audio lanes show a speaker icon to mute the "
         "entire lane. Use these to quickly audition or isolate parts of your edit."},
        {"Crash Recovery",
         "Tovalen auto-saves your progress in the background. If the app closes unexpectedly, you will be prompted to "
         "recover your unsaved changes on the next launch."}}},
      {"2. Canvas Titling & Layouts", "textformat",
       {{"PowerPoint-Style Text",
         "Click the Text icon to add a title. Drag the corners of the bounding box directly on the video canvas to "
         "resize and position it perfectly. Text automatically word-wraps."},
        {"Smart Layouts",
         "Select a video clip and use the floating layout bar to instantly apply Picture-in-Picture, Split-Screen, or "
         "a 4-Way Grid."},
        {"Hand-Drawn Reveals",
         "Import a PNG/JPG, go to Visual Effects, and enable 'Hand-Drawn Wipe' to animate a realistic hand sketching "
         "your image onto the screen."}}},
      {"3. Audio Mixing", "waveform",
       {{"Real-Time Adjustments",
         "Adjust track volumes and audio fades in the Inspector while the video is playing\u2014no pausing required."},
        {"Linked Audio",
         "When you import a video with sound, the audio is placed on its own linked A lane directly below the video. "
         "Splitting, moving, or deleting the video automatically affects the linked audio."},
        {"Lane Mute",
         "Click the speaker icon on any A lane header to mute every clip on that lane at once. Click again to "
         "restore. Individual clip muting is also available via right-click."}}},
      {"4. AI-Powered Features", "sparkles",
       {{"Privacy Auto-Masking",
         "Enable Auto-Masking in the Inspector to automatically detect human faces or on-screen text and apply a "
         "pixelated blur."},
        {"Smart Cutout",
         "Toggle 'Remove Background' in the AI Masking panel to automatically isolate subjects without a green "
         "screen."},
        {"Auto-Captions", "Select a video, choose a language, and generate highly accurate subtitles automatically."},
        {"AI Voice Generation",
         "Select a Text track, choose your voice settings, and generate a natural-sounding AI voiceover."},
        {"Object Tracking",
         "Click the Scope icon, place the yellow target over an object in your video, and click 'Motion Track' to "
         "generate an attached motion path."}}},
      {"5. Exporting & Publishing", "square.and.arrow.up",
       {{"Local Export",
         "Export your timeline to a high-quality H.264 MP4 file. The export size automatically matches your project's "
         "aspect ratio (16:9 or 9:16)."},
        {"Direct to YouTube",
         "Select 'Publish to YouTube' in the export window to securely log in and upload your video directly to your "
         "channel, complete with titles and privacy settings."}}},
      {"6. Keyboard Shortcuts & Navigation", "keyboard",
       {{"Timecode Jump",
         "Click the HH:MM:SS:FF timecode display in the top toolbar to activate a text field. Type a time in any of "
         "these formats and press Return to jump instantly:\n"
         "\u2022 30:12 \u2192 30 minutes 12 seconds\n"
         "\u2022 1:30:12 \u2192 1 hour 30 minutes 12 seconds\n"
         "\u2022 1:30:12:05 \u2192 add frame offset\n"
         "\u2022 003012 \u2192 FCP-style digits (HHMMSS)\n"
         "\u2022 +5 \u2192 forward 5 seconds from now\n"
         "\u2022 -2 \u2192 back 2 seconds from now\n"
         "\u2022 +1.5 \u2192 forward 1.5 seconds\n"
         "Press Escape to cancel without moving the playhead."},
        {"J / K / L Transport",
         "Industry-standard shuttle controls:\n"
         "\u2022 L \u2014 Play forward. Press again to double speed (up to 8\u00D7).\n"
         "\u2022 K \u2014 Pause and reset to normal speed.\n"
         "\u2022 J \u2014 When paused: step back one frame. When playing: halve speed. At 1\u00D7 speed: pause."},
        {"Editing Shortcuts",
         "\u2022 Ctrl+B \u2014 Split clip at playhead\n"
         "\u2022 \u2190 / \u2192 \u2014 Step one frame backward / forward\n"
         "\u2022 Shift+Delete \u2014 Ripple delete selected clip\n"
         "\u2022 Ctrl+Z / Ctrl+Shift+Z \u2014 Undo / Redo\n"
         "\u2022 S \u2014 Toggle snap-to-edge on/off\n"
         "\u2022 Ctrl++ / Ctrl+\u2013 \u2014 Zoom timeline in / out\n"
         "\u2022 Shift+Z \u2014 Zoom to fit entire timeline in view"},
        {"Timeline Zoom & Pan",
         "Use the zoom slider in the bottom-right corner of the timeline, or Ctrl+Plus/Minus. Scroll horizontally "
         "with a trackpad two-finger swipe. Pinch on a trackpad to zoom. Middle-click and drag to pan."}}},
  };
  return all;
}

// A body of one or more lines, 4 points between lines, wrapped to the page.
QLabel* bodyLabel(const QString& text, QWidget* parent) {
  // Split first, then escaped, then joined: escaping the joined text would turn the break tags
  // into visible characters. The "Timecode Jump" entry holds 8 newlines, so it gives 9 lines with
  // 8 breaks between them.
  QStringList lines;
  for (const QString& line : text.split(QLatin1Char('\n')))
    lines << line.toHtmlEscaped();
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::RichText);  // escaped above: the line spacing needs a paragraph style
  label->setText(QStringLiteral("<div style=\"line-height: 130%;\">") + lines.join(QStringLiteral("<br>")) +
                 QStringLiteral("</div>"));
  // Assistive tools get the plain text, without the escapes and markup set above.
  label->setAccessibleName(text);
  label->setFont(look::textFont(look::TextStyle::body));
  look::setTextColor(label, look::secondaryText());
  label->setWordWrap(true);
  return label;
}

// The labels are children of box and the inner layouts belong to its column, so deleting box frees
// the whole section.
QWidget* sectionView(const HelpSection& section, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  // The 8 above and below add to the page column's spacing of 32: two neighbouring sections stand
  // 8 + 32 + 8 = 48 apart.
  column->setContentsMargins(0, 8, 0, 8);
  column->setSpacing(16);

  auto* heading = new QHBoxLayout();
  heading->setSpacing(8);
  QLabel* icon = look::symbolLabel(QString::fromLatin1(section.icon), 22, look::appAccent(), box);
  icon->setAccessibleName(QString::fromLatin1(section.icon));
  heading->addWidget(icon, 0, Qt::AlignVCenter);
  QLabel* title = look::textLabel(QString::fromUtf8(section.title), look::textFont(look::TextStyle::title2, QFont::Bold),
                            Qt::white, box);
  title->setAccessibleName(title->text());
  heading->addWidget(title, 0, Qt::AlignVCenter);
  heading->addStretch(1);
  column->addLayout(heading);

  auto* entries = new QVBoxLayout();
  // The icon's size of 22 and the gap of 8 make 30, so an indent of 32 sets the entries roughly
  // under the title, not under the icon.
  entries->setContentsMargins(32, 0, 0, 0);
  entries->setSpacing(12);
  for (const HelpItem& item : section.items) {
    auto* entry = new QVBoxLayout();
    entry->setSpacing(4);
    // With the spacing of 12, this bottom margin of 8 leaves 20 between one entry and the next,
    // while title and body inside an entry stay 4 apart.
    entry->setContentsMargins(0, 0, 0, 8);
    entry->addWidget(look::textLabel(QString::fromUtf8(item.title), look::textFont(look::TextStyle::headline), Qt::white, box));
    entry->addWidget(bodyLabel(QString::fromUtf8(item.desc), box));
    entries->addLayout(entry);
  }
  column->addLayout(entries);
  return box;
}

}  // namespace

QString TovalenHelpView::versionLine(const std::optional<QString>& version) {
  // Only a missing version is replaced by the dash; a present one is put in unchanged, so "2.1"
  // gives "Version 2.1" before the bullet.
  return QStringLiteral("Version ") + version.value_or(QStringLiteral("\u2014")) +
         QStringLiteral(" \u2022 User Guide & Documentation");
}

// A missing or malformed resource is no error here: string() returns nullopt, which versionLine()
// shows as a dash.
TovalenHelpView::TovalenHelpView(QWidget* parent)
    : TovalenHelpView(BundleInfo::string(QStringLiteral("CFBundleShortVersionString")), parent) {}

TovalenHelpView::TovalenHelpView(std::optional<QString> version, QWidget* parent) : QScrollArea(parent) {
  setObjectName(QStringLiteral("helpView"));
  setAccessibleName(QStringLiteral("Tovalen Video Help"));
  setMinimumSize(kMinimumSize);
  // The page follows the viewport's width, which the wrapped bodies need; with the horizontal bar
  // off, anything wider could not be reached by dragging a bar.
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  // A bar that is there from the start keeps the viewport's width the same whether or not the page
  // fits, so lines do not wrap anew when it would appear.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  black.setColor(QPalette::Base, Qt::black);
  setPalette(black);
  setAutoFillBackground(true);

  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("helpPage"));
  page->setPalette(black);
  page->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(page);
  // At the least width of 700, these margins leave 700 - 80 = 620 for the sections, less the
  // scroll bar; the entries' indent takes another 32.
  column->setContentsMargins(40, 40, 40, 40);
  column->setSpacing(32);

  auto* header = new QVBoxLayout();
  header->setSpacing(8);
  // The 16 here, 32 of column spacing and the first section's 8 put 56 between the version line
  // and the first heading.
  header->setContentsMargins(0, 0, 0, 16);
  auto* brandRow = new QHBoxLayout();
  brandRow->addWidget(look::brandTitle(48, QStringLiteral("Video"), look::systemFont(24, QFont::Black), 4, page));
  brandRow->addStretch(1);
  header->addLayout(brandRow);
  QLabel* versionLabel = look::textLabel(versionLine(version), look::textFont(look::TextStyle::title3), look::secondaryText(), page);
  versionLabel->setObjectName(QStringLiteral("helpVersionLine"));
  header->addWidget(versionLabel);
  column->addLayout(header);

  for (const HelpSection& section : sections()) column->addWidget(sectionView(section, page));
  // In a window taller than the guide, the extra height goes to the end instead of being spread
  // between the sections.
  column->addStretch(1);
  // Called once the layout is in place, as Qt requires for the page to show; the scroll area then
  // owns the page, which was made without a parent.
  setWidget(page);
}

}  // namespace tovalen
