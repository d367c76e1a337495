// Turns the bytes of a text file into UTF-8, a chunk at a time: UTF-8 (checked), UTF-16 after its
// byte-order mark, or any encoding iconv knows.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Stream.h"

namespace tabulix {

class TTextDecoder {
 public:
  enum class TStep { Text, End, Invalid };

  // Reads from the stream's current position, which must be the start of the text. encoding: an iconv name,
  // empty for UTF-8; a byte-order mark at the start overrides it. Fails with error 172 for an encoding
  // iconv does not know. The stream must outlive the decoder.
  TTextDecoder(TStream& stream, const std::string& encoding);
  ~TTextDecoder();
  TTextDecoder(const TTextDecoder&) = delete;
  TTextDecoder& operator=(const TTextDecoder&) = delete;

  // Replaces text with the next piece of UTF-8 (at most about kChunkBytes). Text: more may follow; End: the
  // file ended (text may hold a last piece); Invalid: text holds what came before a byte sequence that is
  // not valid in the encoding, and nothing follows.
  TStep Next(std::string& text);
  // The encoding read, for messages: "UTF-8", "UTF-16LE", "UTF-16BE" or the name given.
  const std::string& EncodingName() const { return name_; }

  static constexpr size_t kChunkBytes = 1 << 18;

 private:
  enum class TKind { Utf8, Utf16Le, Utf16Be, Iconv };
  bool Fill();  // false at the end of the stream
  TStep DecodeUtf8(std::string& text);
  TStep DecodeUtf16(std::string& text);
  TStep DecodeIconv(std::string& text);

  TStream& stream_;
  TKind kind_ = TKind::Utf8;
  std::string name_;
  std::vector<char> bytes_;  // read but not yet decoded: bytes_[start_, end_)
  size_t start_ = 0;
  size_t end_ = 0;
  bool atEnd_ = false;
  bool firstChunk_ = true;
  void* iconv_ = nullptr;  // an iconv_t
};

}  // namespace tabulix
