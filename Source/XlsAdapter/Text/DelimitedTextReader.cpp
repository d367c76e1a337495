#include "DelimitedTextReader.h"

#include "Exceptions.h"
#include "TextDecoder.h"
#include "TextErrors.h"

namespace tabulix {

namespace {

// Fields as cells: each non-empty field one inline string cell of the default format.
class TCellFields final : public IDelimitedFields {
 public:
  TCellFields(ICellSink& sink, TSST& sharedStrings) : sink_(sink), sharedStrings_(sharedStrings) {}
  void Field(int record, int field, std::string_view text) override {
    if (text.empty()) return;
    if (!sink_.WantsRow(record)) {
      sink_.SkipCellOfRow(record);
      return;
    }
    sink_.AddInlineString(record, field, 0, text, noRuns_, false, sharedStrings_);
  }

 private:
  ICellSink& sink_;
  TSST& sharedStrings_;
  const std::vector<TStoredRun> noRuns_;
};

[[noreturn]] void InvalidBytes(const TDelimitedParser& parser, const TTextDecoder& decoder) {
  throw XlsError(texterr::kInvalidBytes, parser.Line(), decoder.EncodingName());
}

}  // namespace

TDelimitedTextReader::TDelimitedTextReader(TStream& stream, const TTextOptions& options)
    : stream_(stream), start_(stream.Position()), encoding_(options.Encoding) {
  TTextDecoder decoder(stream_, encoding_);
  std::string sample, chunk;
  TTextDecoder::TStep step = TTextDecoder::TStep::Text;
  while (sample.size() < kSampleBytes && step == TTextDecoder::TStep::Text) {
    step = decoder.Next(chunk);
    sample += chunk;
  }
  // Invalid bytes are reported, with their line, by the reading of the cells.
  const bool whole = step == TTextDecoder::TStep::End;
  dialect_ = SniffDialect(sample, whole, options.Delimiter, ',');
}

void TDelimitedTextReader::ReadCells(ICellSink& sink, TSST& sharedStrings) {
  stream_.Seek(start_);
  TTextDecoder decoder(stream_, encoding_);
  TCellFields fields(sink, sharedStrings);
  TDelimitedParser parser(dialect_, fields);
  std::string chunk;
  for (;;) {
    const TTextDecoder::TStep step = decoder.Next(chunk);
    parser.Feed(chunk);
    if (step == TTextDecoder::TStep::Invalid) InvalidBytes(parser, decoder);
    if (step == TTextDecoder::TStep::End) break;
  }
  parser.Finish();
}

}  // namespace tabulix
