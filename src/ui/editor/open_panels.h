// The editor window's two open panels, as Qt's own (non-native) file dialogs so that they look
// and behave the same on every desktop and under a virtual screen. Both take several files (no
// folders), filter by file name extension and are shown with open(): the window keeps running,
// and the completion runs once when the panel closes, with the chosen files in the panel's order,
// or nothing when it was cancelled.
#pragma once

#include <QList>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QFileDialog;
class QWidget;

namespace tovalen::OpenPanels {

using Completion = std::function<void(std::optional<QList<QUrl>> chosen)>;

/// Extensions of the media the import panel offers: the pictures, movies and sound files the
/// program opens (import_file_kinds.h, the table the router of chosen files goes by).
QStringList mediaExtensions();
/// The media extensions, then those of projects and subtitles.
QStringList projectOrMediaExtensions();

/// The import-media panel over WINDOW.
QFileDialog* showImportMediaPanel(QWidget* window, Completion completion);
/// The panel "Open a project file, or select media files to import" over WINDOW.
QFileDialog* showOpenOrImportPanel(QWidget* window, Completion completion);

}  // namespace tovalen::OpenPanels
