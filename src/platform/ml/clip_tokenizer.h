// ClipTokenizer: the byte-level BPE tokenizer of CLIP text encoders, read from a "vocab.json"
// (token -> id) and a "merges.txt" (one merge per line, by rank; a "#version" line is skipped).
// Text is cleaned (whitespace collapsed, lower-cased), split as CLIP splits it, mapped to
// CLIP's byte alphabet, merged, and framed by the start and end tokens in 77 places.
#pragma once

#include <QHash>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace tovalen::ml {

class ClipTokenizer {
 public:
  static constexpr int kContextLength = 77;

  /// Reads the two files. False with ERROR set when either is missing, too large or malformed,
  /// or the vocabulary lacks the start or end token.
  bool load(const QString& vocabPath, const QString& mergesPath, QString* error);

  /// The ids of TEXT: start token, at most 75 text tokens, end token, then PAD up to 77.
  std::vector<std::int64_t> encode(const QString& text, std::int64_t pad) const;

  /// The id of TOKEN in the vocabulary, or -1.
  std::int64_t idOf(const QString& token) const { return vocab_.value(token, -1); }
  std::int64_t startId() const { return start_; }
  std::int64_t endId() const { return end_; }

  /// CLIP's reversible map from bytes to printable code points: the printable Latin-1 bytes
  /// stand for themselves, the rest are moved to 256 and up, in byte order.
  static const std::array<char32_t, 256>& byteAlphabet();

  /// The BPE pieces of one word already in CLIP's byte alphabet (the last carries "</w>").
  QStringList bpe(const QString& word) const;

 private:
  QHash<QString, std::int64_t> vocab_;
  QHash<QString, int> mergeRanks_;  // "left right" -> rank
  std::int64_t start_ = -1;
  std::int64_t end_ = -1;
};

}  // namespace tovalen::ml
