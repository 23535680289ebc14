/*
 * Builds the row of icon buttons and turns their clicks into the group's own signals, without
 * touching the project itself. The engine is read for one thing, whether it holds tracks: its
 * tracksChanged signal runs followTracks(), which enables or disables the buttons that need them.
 * The open button's availability and the inspector's tint are pushed in through the two setters,
 * so the group keeps no record of panels or of the inspector.
 */
#include "ui/editor/project_tool_group.h"

#include "engine/nolt_editor_engine.h"
#include "ui/editor/state/toolbar_group_style.h"
#include "ui/kit/dividers.h"
#include "ui/kit/glowing_button.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>

namespace tovalen {
namespace {

constexpr double kFontSize = 14;

// Colours the label like the tint. Export and the inspector toggle are made without this step and
// keep the label colour ShadowButton gives them.
ShadowButton* groupButton(const QColor& tint, const QString& symbol, const QString& help, QWidget* parent) {
  auto* button = new ShadowButton(tint, kFontSize, true, {}, symbol, help, parent);
  button->setLabelColour(tint);
  return button;
}

}  // namespace

ProjectToolGroup::ProjectToolGroup(NoltEditorEngine& engine, QWidget* parent) : QWidget(parent), engine_(engine) {
  setObjectName(QStringLiteral("projectToolGroup"));
  setAccessibleName(QStringLiteral("Project"));
  auto* row = new QHBoxLayout(this);
  ToolbarGroupStyle::apply(*row);
  row->setSpacing(8);

  close_ = groupButton(NamedColor::red(), QStringLiteral("xmark.circle"), QStringLiteral("Close Project"), this);
  open_ = groupButton(NamedColor::blue(), QStringLiteral("folder.badge.plus"), QStringLiteral("Open Project or Import Media"), this);
  save_ = groupButton(NamedColor::blue(), QStringLiteral("arrow.down.doc"), QStringLiteral("Save Project"), this);
  export_ = new ShadowButton(NamedColor::green(), kFontSize, true, {}, QStringLiteral("square.and.arrow.up"),
                             QStringLiteral("Export Video"), this);
  inspector_ = new ShadowButton(NamedColor::gray(), kFontSize, true, {}, QStringLiteral("sidebar.right"),
                                QStringLiteral("Toggle Inspector"), this);
  // Makes a new divider at each call, because one widget can hold only one place in the layout.
  const auto divider = [this] { return new VerticalGlowDivider(16, 0.8, this); };

  row->addWidget(close_);
  row->addWidget(divider());
  row->addWidget(open_);
  row->addWidget(save_);
  row->addWidget(divider());
  row->addWidget(export_);
  row->addWidget(divider());
  row->addWidget(inspector_);

  connect(close_, &QAbstractButton::clicked, this, &ProjectToolGroup::closeRequested);
  connect(open_, &QAbstractButton::clicked, this, &ProjectToolGroup::openRequested);
  connect(save_, &QAbstractButton::clicked, this, &ProjectToolGroup::saveRequested);
  connect(export_, &QAbstractButton::clicked, this, &ProjectToolGroup::exportRequested);
  connect(inspector_, &QAbstractButton::clicked, this, &ProjectToolGroup::inspectorToggleRequested);

  connect(&engine, &NoltEditorEngine::tracksChanged, this, &ProjectToolGroup::followTracks);
  // The signal reports later changes only, so the tracks present now are read once here, after the
  // buttons exist.
  followTracks();
  setInspectorVisible(false);
}

void ProjectToolGroup::followTracks() {
  const bool hasTracks = !engine_.tracks().isEmpty();
  // The open button is left out: it must stay usable with no tracks, and setOpenAvailable()
  // governs it.
  for (ShadowButton* button : {close_, save_, export_}) button->setEnabled(hasTracks);
}

void ProjectToolGroup::setOpenAvailable(bool available) { open_->setEnabled(available); }

// A click on the toggle changes no tint by itself; the colour follows only when this is called.
void ProjectToolGroup::setInspectorVisible(bool visible) {
  inspector_->setTintColor(visible ? NamedColor::cyan() : NamedColor::gray());
}

}  // namespace tovalen
