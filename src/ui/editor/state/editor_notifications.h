// Names of the notifications the program's views post to each other through the
// NotificationCenter, and the keys of their user info.
#pragma once

namespace tovalen {

/// Names of the notifications posted inside the program.
namespace Notifications {
inline constexpr const char* TriggerImportMedia = "TriggerImportMedia";
inline constexpr const char* TriggerExport = "TriggerExport";
inline constexpr const char* TriggerAIImage = "TriggerAIImage";
inline constexpr const char* TriggerAIBatch = "TriggerAIBatch";
inline constexpr const char* TriggerAIBatchFromTranscript = "TriggerAIBatchFromTranscript";
inline constexpr const char* ShowAboutSheet = "ShowAboutSheet";
/// User-info key of TriggerAIBatchFromTranscript: the lane index, an integer.
inline constexpr const char* LayerIndexKey = "layerIndex";
}  // namespace Notifications

}  // namespace tovalen
