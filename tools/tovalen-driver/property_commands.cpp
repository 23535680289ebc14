// Property edits, new overlays and overlay content edits of the driver, one command per engine
// member, named after it in kebab-case and taking its arguments in order: ids as text, times in
// seconds, flags as true/false, lanes as whole numbers, choices by their stored names ("B&W Noir",
// "Particle Burst", "Pulse", "ellipse", "actualSize", "pen"; quote names with blanks), files as
// paths (relative to the script), and an absent optional value as `none`.
//
//   detach-audio ID | toggle-mute ID | clear-keyframes ID
//   apply-lut ID PATH|none
//   change-speed ID RATE
//   toggle-layer-visibility LANE | toggle-layer-mute LANE
//   set-track-volume ID UPDATELINKED VOLUME
//   update-fades ID FADEIN|none FADEOUT|none UPDATELINKED
//   change-style ID STYLE
//   set-grading ID NAME VALUE                    NAME one of brightness, contrast, saturation,
//                                                temperature, tint, vignette: one "Update Grading"
//                                                step, as a slider of the inspector's look; prints
//                                                {"trackID", the six values}, or {"trackID": null}
//                                                when no clip has ID
//   update-crop-scale ID REBUILD SCALE
//   add-keyframe SECONDS X Y RECORDUNDO          (on the selected clip)
//   add-text TEXT SECONDS [LENGTH|none]          each addition waits for its rebuild and prints
//   add-image-overlay PATH SECONDS               {"trackID": the new track, or null} (a picture
//                                                that cannot be drawn is refused: null, and the
//                                                reason in the banner, "compositionError")
//   add-shape TYPE SECONDS
//   add-drawing-layer SECONDS
//   add-effect TYPE SECONDS [LENGTH|none]
//   add-emoji EMOJI ANIMATION SECONDS [LENGTH|none]
//   copy-image ID | remove-stroke ID | clear-drawing ID
//   replace-image ID PATH                        waits for the picture's check
//   set-image-fit MODE ID
//   update-emoji-style ID ANIMATION|none EMOJI|none
//   update-animation ID ANIMATION
//   draw-stroke ID TOOL R,G,B,A WIDTH X,Y [X,Y...]
//   update-image ID HANDDRAWN|none PATH|none
//
// The lookup-table panel (importLUT) has no command: the driver's open panel always cancels.
#include "driver.h"

#include "engine/nolt_editor_engine.h"
#include "model/json_coding.h"
#include "platform/system/number_format.h"

namespace {

using namespace tovalen;
using namespace tovalen::driver;
using Json = nlohmann::ordered_json;

bool isNone(const QString& text) { return text == QStringLiteral("none"); }

template <typename E>
E parseChoice(const QString& text) {
  const std::optional<E> value = enumFromRawValue<E>(text);
  if (!value) throw CommandError{QStringLiteral("not a known choice: ") + text};
  return *value;
}

template <typename E>
std::optional<E> parseOptionalChoice(const QString& text) {
  return isNone(text) ? std::nullopt : std::optional<E>(parseChoice<E>(text));
}

std::optional<double> parseOptionalNumber(const QString& text) {
  return isNone(text) ? std::nullopt : std::optional<double>(parseNumber(text));
}

// The optional LENGTH at ARGS[INDEX].
std::optional<MediaTime> parseOptionalLength(const QStringList& args, qsizetype index) {
  if (args.size() <= index || isNone(args[index])) return std::nullopt;
  return parseTime(args[index]);
}

QUrl parseFile(const QString& text) { return QUrl::fromLocalFile(resolvePath(text)); }

int64_t parseLane(const QString& text) {
  const std::optional<int64_t> lane = parseInt64(text);
  if (!lane) throw CommandError{QStringLiteral("expected a lane number, got ") + text};
  return *lane;
}

// COUNT numbers separated by commas ("0.1,0.5").
QList<double> parseNumbers(const QString& text, qsizetype count) {
  const QStringList parts = text.split(QLatin1Char(','));
  if (parts.size() != count) throw CommandError{QStringLiteral("expected %1 numbers joined by commas, got ").arg(count) + text};
  QList<double> numbers;
  for (const QString& part : parts) numbers.append(parseNumber(part));
  return numbers;
}

void printTrackID(const std::optional<QUuid>& id) {
  printJson(Json{{"trackID", id ? Json(uuidText(*id).toStdString()) : Json(nullptr)}});
}

// Runs ADD with a completion, waits for the rebuild it starts and prints the new track's id.
void runAddition(const std::function<std::optional<QUuid>(NoltEditorEngine::Completion)>& add) {
  bool done = false;
  const std::optional<QUuid> id = add([&done] { done = true; });
  waitFor(done, "the rebuild");
  printTrackID(id);
}

// --- Track properties ----------------------------------------------------------------------------

Command detachAudio("detach-audio", "ID", 1, 1, [](const QStringList& args) { engine().detachAudio(parseTrackID(args[0])); });

Command applyLUT("apply-lut", "ID PATH|none", 2, 2, [](const QStringList& args) {
  engine().applyLUT(parseTrackID(args[0]), isNone(args[1]) ? std::nullopt : std::optional<QUrl>(parseFile(args[1])));
});

Command changeSpeed("change-speed", "ID RATE", 2, 2, [](const QStringList& args) {
  engine().changeSpeed(parseTrackID(args[0]), float(parseNumber(args[1])));
});

Command toggleLayerVisibility("toggle-layer-visibility", "LANE", 1, 1,
                              [](const QStringList& args) { engine().toggleLayerVisibility(parseLane(args[0])); });

Command toggleLayerMute("toggle-layer-mute", "LANE", 1, 1,
                        [](const QStringList& args) { engine().toggleLayerMute(parseLane(args[0])); });

Command setTrackVolume("set-track-volume", "ID UPDATELINKED VOLUME", 3, 3, [](const QStringList& args) {
  engine().setTrackVolume(parseTrackID(args[0]), parseFlag(args[1]), float(parseNumber(args[2])));
});

Command toggleMute("toggle-mute", "ID", 1, 1, [](const QStringList& args) { engine().toggleMute(parseTrackID(args[0])); });

Command updateFades("update-fades", "ID FADEIN|none FADEOUT|none UPDATELINKED", 4, 4, [](const QStringList& args) {
  engine().updateFades(parseTrackID(args[0]), parseOptionalNumber(args[1]), parseOptionalNumber(args[2]), parseFlag(args[3]));
});

Command changeStyle("change-style", "ID STYLE", 2, 2, [](const QStringList& args) {
  engine().changeStyle(parseTrackID(args[0]), parseChoice<TrackStyle>(args[1]));
});

Command setGrading("set-grading", "ID NAME VALUE", 3, 3, [](const QStringList& args) {
  const QUuid id = parseTrackID(args[0]);
  const GradingValue which = parseChoice<GradingValue>(args[1]);
  const auto amount = float(parseNumber(args[2]));
  NoltEditorEngine& e = engine();
  e.beginEditGesture(QStringLiteral("Update Grading"));
  const bool found = e.gestureUpdateTrack(id, [which, amount](EditorTrack& t) { t.grading(which) = amount; });
  e.endEditGesture();
  if (!found) {
    printJson(Json{{"trackID", nullptr}});
    return;
  }
  Json out{{"trackID", uuidText(id).toStdString()}};
  for (const EditorTrack& t : e.tracks()) {
    if (t.id() != id) continue;
    for (const auto& [field, name] : EnumTraits<GradingValue>::cases) out[std::string(name)] = t.grading(field);
    break;
  }
  printJson(out);
});

Command updateCropScale("update-crop-scale", "ID REBUILD SCALE", 3, 3, [](const QStringList& args) {
  engine().updateCropScale(parseTrackID(args[0]), parseFlag(args[1]), float(parseNumber(args[2])));
});

Command addKeyframe("add-keyframe", "SECONDS X Y RECORDUNDO", 4, 4, [](const QStringList& args) {
  engine().addKeyframe(parseTime(args[0]), QPointF(parseNumber(args[1]), parseNumber(args[2])), parseFlag(args[3]));
});

Command clearKeyframes("clear-keyframes", "ID", 1, 1,
                       [](const QStringList& args) { engine().clearKeyframes(parseTrackID(args[0])); });

// --- New overlays --------------------------------------------------------------------------------

Command addText("add-text", "TEXT SECONDS [LENGTH|none]", 2, 3, [](const QStringList& args) {
  runAddition([&](auto done) { return engine().addText(args[0], parseTime(args[1]), parseOptionalLength(args, 2), done); });
});

Command addImageOverlay("add-image-overlay", "PATH SECONDS", 2, 2, [](const QStringList& args) {
  bool done = false;
  std::optional<QUuid> id;
  engine().addImageOverlay(parseFile(args[0]), parseTime(args[1]), [&](std::optional<QUuid> added) {
    id = added;
    done = true;
  });
  waitFor(done, "the picture's check and the rebuild");
  printTrackID(id);
});

Command addShape("add-shape", "TYPE SECONDS", 2, 2, [](const QStringList& args) {
  runAddition([&](auto done) { return engine().addShape(parseChoice<ShapeType>(args[0]), parseTime(args[1]), done); });
});

Command addDrawingLayer("add-drawing-layer", "SECONDS", 1, 1, [](const QStringList& args) {
  runAddition([&](auto done) { return engine().addDrawingLayer(parseTime(args[0]), done); });
});

Command addEffect("add-effect", "TYPE SECONDS [LENGTH|none]", 2, 3, [](const QStringList& args) {
  runAddition([&](auto done) {
    return engine().addEffect(parseChoice<EffectType>(args[0]), parseTime(args[1]), parseOptionalLength(args, 2), done);
  });
});

Command addEmoji("add-emoji", "EMOJI ANIMATION SECONDS [LENGTH|none]", 3, 4, [](const QStringList& args) {
  runAddition([&](auto done) {
    return engine().addEmoji(args[0], parseChoice<TrackAnimation>(args[1]), parseTime(args[2]),
                             parseOptionalLength(args, 3), done);
  });
});

// --- Overlay content -----------------------------------------------------------------------------

Command copyImage("copy-image", "ID", 1, 1, [](const QStringList& args) { engine().copyImage(parseTrackID(args[0])); });

Command replaceImage("replace-image", "ID PATH", 2, 2, [](const QStringList& args) {
  bool done = false;
  engine().replaceImage(parseTrackID(args[0]), parseFile(args[1]), [&done] { done = true; });
  waitFor(done, "the picture's check");
});

Command setImageFit("set-image-fit", "MODE ID", 2, 2, [](const QStringList& args) {
  engine().setImageFit(parseChoice<ImageFitMode>(args[0]), parseTrackID(args[1]));
});

Command updateEmojiStyle("update-emoji-style", "ID ANIMATION|none EMOJI|none", 3, 3, [](const QStringList& args) {
  engine().updateEmojiStyle(parseTrackID(args[0]), parseOptionalChoice<TrackAnimation>(args[1]),
                            isNone(args[2]) ? std::nullopt : std::optional<QString>(args[2]));
});

Command updateAnimation("update-animation", "ID ANIMATION", 2, 2, [](const QStringList& args) {
  engine().updateAnimation(parseTrackID(args[0]), parseChoice<TrackAnimation>(args[1]));
});

Command drawStroke("draw-stroke", "ID TOOL R,G,B,A WIDTH X,Y [X,Y...]", 5, -1, [](const QStringList& args) {
  const QList<double> c = parseNumbers(args[2], 4);
  DrawingStroke stroke(parseChoice<DrawingTool>(args[1]), RGBColor{c[0], c[1], c[2], c[3]}, parseNumber(args[3]));
  for (const QString& point : args.mid(4)) {
    const QList<double> xy = parseNumbers(point, 2);
    stroke.addPoint(QPointF(xy[0], xy[1]));
  }
  engine().drawStroke(parseTrackID(args[0]), stroke);
});

Command removeStroke("remove-stroke", "ID", 1, 1, [](const QStringList& args) { engine().removeStroke(parseTrackID(args[0])); });

Command clearDrawing("clear-drawing", "ID", 1, 1, [](const QStringList& args) { engine().clearDrawing(parseTrackID(args[0])); });

Command updateImage("update-image", "ID HANDDRAWN|none PATH|none", 3, 3, [](const QStringList& args) {
  engine().updateImage(parseTrackID(args[0]), isNone(args[1]) ? std::nullopt : std::optional<bool>(parseFlag(args[1])),
                       isNone(args[2]) ? std::nullopt : std::optional<QUrl>(parseFile(args[2])));
});

}  // namespace
