/*
 * Maps a storyboard scene to and from a JSON object, and writes a list of scenes as one array
 * through that same mapping.
 */
#include "ai/scene_prompt.h"

#include "model/json_coding.h"

namespace tovalen {

ai::ScenePrompt JsonCoding<ai::ScenePrompt>::decode(const JsonReader& in) {
  in.expectObject();
  ai::ScenePrompt scene;
  // Replaces the random id the default initializer just made, so a scene keeps its identity when
  // read back.
  scene.id = in.get<QUuid>("id");
  scene.text = in.get<QString>("text");
  scene.prompt = in.get<QString>("prompt");
  scene.startTime = in.get<double>("startTime");
  scene.endTime = in.get<double>("endTime");
  return scene;
}

void JsonCoding<ai::ScenePrompt>::encode(const ai::ScenePrompt& scene, JsonWriter& out) {
  out.beginObject();
  out.putUuid("id", scene.id);
  out.putString("text", scene.text);
  out.putString("prompt", scene.prompt);
  out.putDouble("startTime", scene.startTime);
  out.putDouble("endTime", scene.endTime);
  out.endObject();
}

}  // namespace tovalen

namespace tovalen::ai {

// The brackets are written outside the loop, so an empty list still gives an array.
std::string encodeScenePrompts(const QList<ScenePrompt>& scenes) {
  std::string out;
  JsonWriter writer(out);
  writer.beginArray();
  for (const ScenePrompt& scene : scenes) writer.value(scene);
  writer.endArray();
  return out;
}

}  // namespace tovalen::ai
