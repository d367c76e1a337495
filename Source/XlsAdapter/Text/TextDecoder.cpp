#include "TextDecoder.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Exceptions.h"
#include "TextErrors.h"
#include "Utf8.h"

namespace tabulix {

namespace {

bool IsUtf8Name(const std::string& name) {
  std::string plain;
  for (char c : name)
    if (c != '-' && c != '_') plain += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return plain.empty() || plain == "UTF8";
}

// The length of the valid UTF-8 prefix of [text, text + size) that ends on a whole character; incomplete
// is set when the rest is only the start of a character that may be completed by more bytes.
size_t ValidUtf8Prefix(const unsigned char* text, size_t size, bool& incomplete) {
  incomplete = false;
  size_t i = 0;
  while (i < size) {
    // Eight ASCII bytes at a time: most text is ASCII.
    while (i + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, text + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= size) break;
    const unsigned char c = text[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;   // no overlong forms
      if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
      return i;
    }
    for (size_t k = 1; k < length; ++k) {
      if (i + k >= size) {
        incomplete = true;
        return i;
      }
      const unsigned char next = text[i + k];
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return i;
    }
    i += length;
  }
  return i;
}

}  // namespace

TTextDecoder::TTextDecoder(TStream& stream, const std::string& encoding) : stream_(stream) {
  bytes_.resize(kChunkBytes + 8);
  Fill();
  const auto* head = reinterpret_cast<const unsigned char*>(bytes_.data());
  const size_t have = end_ - start_;
  if (have >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
    start_ += 3;
    kind_ = TKind::Utf8;
  } else if (have >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
    start_ += 2;
    kind_ = TKind::Utf16Le;
  } else if (have >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
    start_ += 2;
    kind_ = TKind::Utf16Be;
  } else if (!IsUtf8Name(encoding)) {
    kind_ = TKind::Iconv;
  }
  switch (kind_) {
    case TKind::Utf8:
      name_ = "UTF-8";
      break;
    case TKind::Utf16Le:
      name_ = "UTF-16LE";
      break;
    case TKind::Utf16Be:
      name_ = "UTF-16BE";
      break;
    case TKind::Iconv: {
      name_ = encoding;
      const iconv_t handle = iconv_open("UTF-8", encoding.c_str());
      if (handle == reinterpret_cast<iconv_t>(-1)) throw XlsError(texterr::kUnknownEncoding, encoding);
      iconv_ = handle;
      break;
    }
  }
}

TTextDecoder::~TTextDecoder() {
  if (iconv_) iconv_close(static_cast<iconv_t>(iconv_));
}

bool TTextDecoder::Fill() {
  if (atEnd_) return false;
  // Keep the undecoded tail (at most a few bytes of a character) at the front.
  const size_t kept = end_ - start_;
  std::memmove(bytes_.data(), bytes_.data() + start_, kept);
  start_ = 0;
  end_ = kept;
  while (end_ < kChunkBytes) {
    const size_t got = stream_.Read(bytes_.data() + end_, kChunkBytes - end_);
    if (got == 0) {
      atEnd_ = true;
      break;
    }
    end_ += got;
  }
  return end_ > kept;
}

TTextDecoder::TStep TTextDecoder::Next(std::string& text) {
  text.clear();
  if (!firstChunk_) {
    if (end_ - start_ < kChunkBytes / 2) Fill();
    if (start_ == end_) return TStep::End;
  }
  firstChunk_ = false;
  switch (kind_) {
    case TKind::Utf8:
      return DecodeUtf8(text);
    case TKind::Utf16Le:
    case TKind::Utf16Be:
      return DecodeUtf16(text);
    case TKind::Iconv:
      return DecodeIconv(text);
  }
  return TStep::End;
}

TTextDecoder::TStep TTextDecoder::DecodeUtf8(std::string& text) {
  const auto* begin = reinterpret_cast<const unsigned char*>(bytes_.data() + start_);
  bool incomplete = false;
  const size_t valid = ValidUtf8Prefix(begin, end_ - start_, incomplete);
  text.assign(bytes_.data() + start_, valid);
  start_ += valid;
  if (start_ == end_) return atEnd_ ? TStep::End : TStep::Text;
  if (incomplete && !atEnd_) return TStep::Text;  // the character ends in the next chunk
  return TStep::Invalid;
}

TTextDecoder::TStep TTextDecoder::DecodeUtf16(std::string& text) {
  const bool little = kind_ == TKind::Utf16Le;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes_.data());
  auto unit = [&](size_t at) -> uint32_t {
    return little ? b[at] | (b[at + 1] << 8) : (b[at] << 8) | b[at + 1];
  };
  text.reserve((end_ - start_) * 3 / 2);
  while (end_ - start_ >= 2) {
    const uint32_t first = unit(start_);
    if (first < 0xD800 || first > 0xDFFF) {
      AppendUtf8(text, first);
      start_ += 2;
      continue;
    }
    if (first > 0xDBFF) return TStep::Invalid;  // a low surrogate without its high one
    if (end_ - start_ < 4) break;
    const uint32_t second = unit(start_ + 2);
    if (second < 0xDC00 || second > 0xDFFF) return TStep::Invalid;
    AppendUtf8(text, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
    start_ += 4;
  }
  if (start_ == end_) return atEnd_ ? TStep::End : TStep::Text;
  return atEnd_ ? TStep::Invalid : TStep::Text;  // an odd byte or half a pair: complete in the next chunk
}

TTextDecoder::TStep TTextDecoder::DecodeIconv(std::string& text) {
  const auto handle = static_cast<iconv_t>(iconv_);
  size_t outSize = std::max<size_t>((end_ - start_) * 2, 64);
  text.resize(outSize);
  char* in = bytes_.data() + start_;
  size_t inLeft = end_ - start_;
  size_t written = 0;
  TStep step = TStep::Text;
  while (inLeft > 0) {
    char* out = text.data() + written;
    size_t outLeft = outSize - written;
    const size_t result = iconv(handle, &in, &inLeft, &out, &outLeft);
    written = static_cast<size_t>(out - text.data());
    if (result != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      outSize *= 2;
      text.resize(outSize);
    } else if (errno == EINVAL && !atEnd_) {
      break;  // a character that ends in the next chunk
    } else {
      step = TStep::Invalid;
      break;
    }
  }
  text.resize(written);
  start_ = static_cast<size_t>(in - bytes_.data());
  if (step == TStep::Invalid) return step;
  if (start_ == end_ && atEnd_) {
    // Encodings with shift states end in the initial state.
    char tail[16];
    char* out = tail;
    size_t outLeft = sizeof tail;
    if (iconv(handle, nullptr, nullptr, &out, &outLeft) != static_cast<size_t>(-1))
      text.append(tail, static_cast<size_t>(out - tail));
    return TStep::End;
  }
  return TStep::Text;
}

}  // namespace tabulix
